#!/usr/bin/env bash
# A telnet caller through dosrun's batch loop, ended at moments of the run: the caller hangs up
# at the banner, at the menu, a little after a key, while an IGM runs; dosrun gets a TERM at
# the menu or while an IGM runs, and its process group a HUP (the BBS's terminal going away).
# After each: dosrun has ended, INFO.1 is written back whole, no launch file is left to run
# (an IGM's own launch file is removed by the next run before anything else), no process of
# the run is left and no temporary file either.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup ends "${1:-}" korva dosrun tools/caller
caller="$build/tools/caller"
lay_out 1
(cd "$korva" && KORVA_CONSOLE=none "$build/dosrun" KORVA.EXE INSTALL 'D:\LORD' >/dev/null) ||
  fail "the install ended with $?"
entry=$(head -n 1 "$lord/3RDPARTY.DAT" | tr -d '\r')
entry=${entry//\*/1}
cd "$work"
remote_drop_file INTERNAL
cp "$lord/INFO.1" info.before
menu='expect Where would you like to go, Gwen?'

# start NAME SCRIPT: the caller follows the script; dosrun runs LORD's entry in a session of
# its own with the connection on descriptor 5 (its pid, the group's too, in board).
start() {
  local name=$1
  rm -f "$name.port" "$name.mark"
  cp info.before "$lord/INFO.1"
  touch -d '-2 seconds' "$lord/INFO.1"
  touch "$name.started"
  printf '%s\n' "$2" | CALLER_TIMEOUT_MS=20000 "$caller" listen "$name.port" >"$name.caller" &
  callerPid=$!
  retry 100 test -s "$name.port" || fail "$name: the caller never listened"
  exec 5<>"/dev/tcp/127.0.0.1/$(cat "$name.port")"
  (cd "$lord" && exec setsid env KORVA_COM1=telnet-fd:5 KORVA_CONSOLE=none \
    "$build/dosrun" "$entry") 2>"$name.err" &
  board=$!
  exec 5>&-
}

# finish NAME: dosrun ends within 30 seconds, and the run left everything in order.
finish() {
  local name=$1 i
  for _ in $(seq 300); do
    kill -0 "$board" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$board" 2>/dev/null && fail "$name: dosrun did not end: $(cat "$name.err")"
  wait "$board" || true
  wait "$callerPid" || true
  [ "$lord/INFO.1" -nt "$name.started" ] || fail "$name: INFO.1 was not written back"
  mapfile -t before <info.before
  mapfile -t after <"$lord/INFO.1"
  [ "${#after[@]}" -eq 14 ] || fail "$name: INFO.1 has ${#after[@]} lines"
  for i in $(seq 0 13); do
    [ "$i" -eq 4 ] || [ "${after[i]}" = "${before[i]}" ] ||
      fail "$name: INFO.1 line $((i + 1)) is: ${after[i]}"
  done
  [[ ${after[4]} =~ ^([0-9]+)$'\r'$ ]] && [ "${BASH_REMATCH[1]}" -le 30 ] ||
    fail "$name: INFO.1 minutes left: $(printf %s "${after[4]}" | cat -A)"
  if [ -e "$lord/KV1.BAT" ]; then
    [ "${2:-}" = igm ] || fail "$name: KV1.BAT left behind"
    # The next run removes it before its menu, and ends at the hang-up.
    start "$name-next" 'expect Where would you like to go, Gwen?'
    finish "$name-next"
  fi
  local left
  left=$(pgrep -f -- "$d/" || true)
  [ -z "$left" ] || fail "$name: processes left: $(ps -o pid,args -p "${left//$'\n'/,}")"
  left=$(find "$d" -name '*.~*')
  [ -z "$left" ] || fail "$name: temporary files left: $left"
}

# mark NAME: waits until the caller's script has come to its save command.
mark() { retry 200 test -e "$1.mark" || fail "$1: the caller never came to its mark"; }

# Carrier lost at moments of the run.
start banner 'sleep 30
hangup'
finish banner
start menu "$menu
hangup"
finish menu
for pause in 0 40 120 250; do
  start "key-$pause" "$menu
send m
sleep $pause
hangup"
  finish "key-$pause"
done
start igm "$menu
send 3
expect TAVERN, a demo IGM of the KORVA demo
hangup"
finish igm igm

# TERM to dosrun at the menu, while an IGM runs, and HUP to its whole process group.
start term-menu "$menu
save term-menu.mark
expect-hangup"
mark term-menu
kill -TERM "$board"
finish term-menu
start term-igm "$menu
send 3
expect Press Enter to go back
save term-igm.mark
expect-hangup"
mark term-igm
kill -TERM "$board"
finish term-igm igm
start hup-group "$menu
save hup-group.mark
expect-hangup"
mark hup-group
kill -HUP -- "-$board"
finish hup-group

echo "ends at any moment: ok"
