#!/usr/bin/env bash
# A telnet caller and the sysop at the door's own terminal (tmux), through the UART driver and
# through the FOSSIL driver: F2 chats both ways, ended by the caller's Escape and then by the
# sysop's, the caller back at the menu each time; then the usage list of the logs menu, longer
# than a page, paged by the caller's keys: Continue, then Stop.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup chat-telnet "${1:-}" korva tools/caller
caller="$build/tools/caller"
need_tmux
lay_out 1
install_korva_for_callers

# The usage list a door run wrote: 40 lines.
for i in $(seq -w 1 40); do printf 'usage row %s\r\n' "$i"; done > "$korva/LOG1.KRV"
cp "$korva/LOG1.KRV" "$work/usage.krv"

header='With a blinding FLASH! A higher power appears before you!'
sysop_no_longer_sees() { ! pane_grep -F "$1"; }

# sysop_types AFTER TEXT: the sysop types the text at the door's terminal, key by key as a
# person does, each key's echo awaited on the chat line after AFTER. (Keys that arrive
# together stand for one another, as on the door's keyboard.)
sysop_types() {
  local shown=$1 i
  for ((i = 0; i < ${#2}; i++)); do
    tmx send-keys -t "$session" -l "${2:i:1}"
    shown+=${2:i:1}
    # The terminal's rows end without their trailing blanks.
    wait_for "${shown%"${shown##*[! ]}"}"
  done
}

visit() {
  local driver=$1 port
  remote_drop_file "$driver"
  cp "$work/usage.krv" "$korva/LOG1.KRV"
  rm -f "$work/door.err" "$work/code"
  local previous=${session:-}
  session="door-$driver"
  cat > "$work/door.sh" <<RUN
cd '$korva'
code=0
KORVA_DRIVES='$KORVA_DRIVES' KORVA_COM1=telnet-listen::0 ./KORVA.EXE 1 'D:\\LORD\\' 2>'$work/door.err' || code=\$?
echo "\$code" > '$work/code'
RUN
  new_terminal "$session" "bash --norc --noprofile '$work/door.sh'; sleep 60"
  # The terminal of the visit before goes once this one is there: the panes read are this one's.
  [ -z "$previous" ] || tmx kill-session -t "$previous"
  retry 100 grep -qs 'waiting for a caller on' "$work/door.err" ||
    fail "$driver: no listener: $(cat "$work/door.err" 2>&1)"
  port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/door.err")

  # The caller's script is written as the sysop's side gets on, so each step of the one waits
  # for the other.
  rm -f "$work/script"
  mkfifo "$work/script"
  "$caller" connect 127.0.0.1 "$port" < "$work/script" > "$work/caller.out" 2>&1 &
  local calling=$!
  exec 3> "$work/script"
  say() { printf '%s\n' "$@" >&3; }

  # The first chat: the caller's typing shows on the sysop's screen, the sysop's on the
  # caller's; the caller's Escape ends it, and the menu takes the caller's next key.
  say 'expect Where would you like to go, Gwen?'
  wait_for 'Where would you like to go, Gwen?'
  tmx send-keys -t "$session" F2
  wait_for '[ESC] to exit.'
  say "expect $header" 'send hello sysop'
  wait_for 'hello sysop'
  sysop_types 'hello sysop' 'hi caller'
  say 'expect hi caller' 'send \e'
  retry 100 sysop_no_longer_sees '[ESC] to exit.' || fail "$driver: the caller's Escape did not end the chat"
  say 'send I' 'expect What would you like to do, Gwen?' 'expect-not A higher power'
  wait_for 'What would you like to do, Gwen?'
  say 'send r' 'expect Where would you like to go, Gwen?'
  retry 100 sysop_no_longer_sees 'What would you like to do' || fail "$driver: R did not leave the logs menu"
  wait_for 'Where would you like to go, Gwen?'

  # The second: ended by the sysop's Escape.
  tmx send-keys -t "$session" F2
  wait_for '[ESC] to exit.'
  say "expect $header"
  sysop_types "$(printf '\xc2\xbb')" 'bye now'
  say 'expect bye now'
  tmx send-keys -t "$session" Escape
  retry 100 sysop_no_longer_sees '[ESC] to exit.' || fail "$driver: the sysop's Escape did not end the chat"

  # The usage list, 40 lines: the caller continues at the prompt after line 22, and the next
  # time stops there.
  say 'send I' 'expect What would you like to do, Gwen?' 'expect-not A higher power' \
    'send 2' 'expect [C]ontinue, <S>top, <N>on-Stop ?' 'expect usage row 22' \
    'expect-not usage row 23' 'send C' 'expect usage row 40' 'expect Press any key to continue.' \
    'send x' 'expect R Return to Main menu' \
    'send 2' 'expect [C]ontinue, <S>top, <N>on-Stop ?' 'send s' \
    'expect Press any key to continue.' 'expect-not usage row 23' \
    'send x' 'expect R Return to Main menu' 'send r' 'expect Where would you like to go, Gwen?' \
    'send q' 'expect-hangup'
  exec 3>&-
  wait "$calling" || fail "$driver: the caller failed: $(cat "$work/caller.out")"
  retry 100 test -s "$work/code" || fail "$driver: the door did not end"
  [ "$(cat "$work/code")" = 0 ] || fail "$driver: the door ended with $(cat "$work/code")"
}

visit INTERNAL
visit FOSSIL

echo "sysop chat over telnet: ok"
