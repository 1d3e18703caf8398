#!/usr/bin/env bash
# The door in a real terminal (tmux), run locally (drop file port 0) for a living player: the
# banner, the status line with its running clock on row 25, F1 switching its layout, and the
# ends by q, by F10 and by SIGTERM, each writing INFO.1 back and leaving the terminal as found.
set -euo pipefail

build=$(cd "${1:?usage: door_local.sh BUILD_DIR}" && pwd)
[ -x "$build/korva" ] || { echo "no $build/korva" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }

work=$(cd "$(mktemp -d /tmp/korva-door-XXXXXX)" && pwd -P)
socket="korva-door-$$"
tmx() { tmux -L "$socket" "$@"; }
cleanup() {
  tmx kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
  cd /
  rm -rf "$work" 2>/dev/null || { sleep 0.2; rm -rf "$work"; }
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "---- pane ----" >&2
  tmx capture-pane -p >&2 || true
  exit 1
}

pane() { tmx capture-pane -p; }
row25() { tmx capture-pane -p -S 24 -E 24; }

wait_for() {
  for _ in $(seq 100); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed \"$1\""
}

type_line() { tmx send-keys -l "$1"; tmx send-keys Enter; }

# LORD's directory with the caller's drop file and a living player (record 0: 236 bytes, the
# 16-bit value at 72 above 0, byte 154 not 5), and the program in a directory of its own.
mkdir -p "$work/lord" "$work/prog"
cp "$build/korva" "$work/prog/korva"
drop_lines() {
  printf '%s\r\n' 0 3 'RIP NO' 'FAIRY NO' "$1" 'Tester' 'Top Dog' 'Level 12' 0 0 7 \
    INTERNAL 'HOST STATUS OFF' 'CLEAN MODE OFF'
}
head -c 472 /dev/zero > "$work/lord/PLAYER.DAT"
printf '\x0a' | dd of="$work/lord/PLAYER.DAT" bs=1 seek=72 conv=notrunc 2>/dev/null
cp "$work/lord/PLAYER.DAT" "$work/player.before"
printf '%s\r\n' 'KORVA.BAT *' '`%Many Other Places' > "$work/lord/3RDPARTY.DAT"
printf '%s\r\n' 'ARENA.BAT *' '`2The Arena' > "$work/prog/3RDPARTY.KRV"

tmx -f /dev/null new-session -d -x 80 -y 25 \
  "env -i PATH=\"$PATH\" HOME=\"$work\" TERM=screen PS1='PROMPT\$ ' bash --norc --noprofile -i"
wait_for 'PROMPT$'
type_line "ulimit -c 0; cd '$work'; stty -g > before"
tmx pipe-pane -o "cat >> '$work/terminal.log'"

cat > run.sh <<'RUN'
bash -c 'echo $$ > pid; exec "$0" 1 "$1"' "$1" "$2"
echo EXIT=$?
stty -g > after
RUN
mv run.sh "$work/run.sh"

# One run on a fresh drop file with 20 minutes left.
run() {
  rm -f "$work/after" "$work/pid"
  drop_lines 20 > "$work/lord/INFO.1"
  : > "$work/terminal.log"
  type_line "clear; bash run.sh '$work/prog/korva' '$work/lord'"
  for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.1; done
  [ -s "$work/pid" ] || fail "the door did not start"
  for _ in $(seq 100); do
    row25 | grep -qE 'Node 1 Local +[0-9]+:[0-9]{2} *$' && return 0
    sleep 0.1
  done
  fail "no status line with its clock on row 25"
}

# Ended: exit code 0, INFO.1 back with the minutes left, the player untouched, the terminal
# in its modes again.
ended() {
  wait_for 'EXIT=0'
  for _ in $(seq 50); do [ -s "$work/after" ] && break; sleep 0.1; done
  cmp -s "$work/before" "$work/after" || fail "$1: terminal modes changed"
  drop_lines 19 | cmp -s - "$work/lord/INFO.1" || fail "$1: INFO.1 written back as: $(cat -A "$work/lord/INFO.1")"
  cmp -s "$work/player.before" "$work/lord/PLAYER.DAT" || fail "$1: PLAYER.DAT changed"
}

# Ended by q, after a look at the banner, the clock and both layouts.
run
grep -qF 'Compiled using' "$work/terminal.log" || fail "the banner was never drawn"
grep -qF 'FENNOdriver IGM' "$work/terminal.log" || fail "the banner was never drawn"
row25 | grep -qF 'Top Dog Level 12' || fail "layout 1 lacks the drop file's status texts"
clock=$(row25 | grep -oE '[0-9]+:[0-9]{2} *$') || fail "no clock on row 25"
for _ in $(seq 50); do
  now=$(row25 | grep -oE '[0-9]+:[0-9]{2} *$' || true)
  [ -n "$now" ] && [ "$now" != "$clock" ] && break
  sleep 0.1
done
[ "$now" != "$clock" ] || fail "the clock stands still at $clock"
tmx send-keys F1
for _ in $(seq 50); do row25 | grep -qF 'F10 Kick Off' && break; sleep 0.1; done
row25 | grep -qF 'F10 Kick Off' || fail "F1 did not switch the status line"
tmx send-keys q
ended "q"

# Ended by the sysop's F10.
run
tmx send-keys F10
ended "F10"

# Ended by SIGTERM, as by F10.
run
kill -TERM "$(cat "$work/pid")"
ended "SIGTERM"

echo "door local: ok"
