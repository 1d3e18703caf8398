#!/usr/bin/env bash
# The door in a real terminal (tmux), run locally (drop file port 0) for a living player: the
# banner, the status line with its running clock on row 25, F1 switching its layout, the ends
# by q, by F10 and by SIGTERM, each writing INFO.1 back and leaving the terminal as found, and
# a stop by SIGTSTP that gives the terminal back until SIGCONT.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup door "${1:-}" korva
need_tmux

row25() { pane -S 24 -E 24; }
row25_has() { row25 | grep -qF -- "$1"; }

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

start_shell
tmx pipe-pane -o "cat >> '$work/terminal.log'"

status_clock() { row25 | grep -qE 'Node 1 Local +[0-9]+:[0-9]{2} *$'; }

# One run on a fresh drop file with 20 minutes left.
run() {
  drop_lines 20 > "$work/lord/INFO.1"
  : > "$work/terminal.log"
  start_program "$work/prog/korva" 1 "$work/lord"
  retry 100 status_clock || fail "no status line with its clock on row 25"
}

# Ended: exit code 0, INFO.1 back with the minutes left, the player untouched, the terminal
# in its modes again.
ended() {
  wait_for 'EXIT=0'
  modes_kept "$1"
  drop_lines 19 | cmp -s - "$work/lord/INFO.1" || fail "$1: INFO.1 written back as: $(cat -A "$work/lord/INFO.1")"
  cmp -s "$work/player.before" "$work/lord/PLAYER.DAT" || fail "$1: PLAYER.DAT changed"
}

# Ended by q, after a look at the banner, the clock and both layouts.
run
grep -qF 'Compiled using' "$work/terminal.log" || fail "the banner was never drawn"
grep -qF 'FENNOdriver IGM' "$work/terminal.log" || fail "the banner was never drawn"
row25_has 'Top Dog Level 12' || fail "layout 1 lacks the drop file's status texts"
clock=$(row25 | grep -oE '[0-9]+:[0-9]{2} *$') || fail "no clock on row 25"
clock_moved() {
  now=$(row25 | grep -oE '[0-9]+:[0-9]{2} *$' || true)
  [ -n "$now" ] && [ "$now" != "$clock" ]
}
retry 50 clock_moved || fail "the clock stands still at $clock"
tmx send-keys F1
retry 50 row25_has 'F10 Kick Off' || fail "F1 did not switch the status line"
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

# Stopped by SIGTSTP: the terminal is in its own modes while the door stands still; SIGCONT
# takes it again and draws the whole screen anew (here over a screen cleared meanwhile).
run
tty=$(tmx display -p '#{pane_tty}')
door=$(cat "$work/pid")
stopped() { [ "$(ps -o stat= -p "$door" | cut -c1)" = T ]; }
kill -TSTP "$door"
retry 100 stopped || fail "SIGTSTP did not stop the door"
[ "$(stty -g < "$tty")" = "$(cat "$work/before")" ] ||
  fail "the door stopped with the terminal in its modes: $(stty -g < "$tty")"
printf '\033[2J' > "$tty"
cleared() { ! row25_has 'Top Dog'; }
retry 50 cleared || fail "the screen could not be cleared meanwhile"
kill -CONT "$door"
retry 100 row25_has 'Top Dog Level 12' || fail "SIGCONT did not draw the screen again"
[ "$(stty -g < "$tty")" != "$(cat "$work/before")" ] || fail "SIGCONT left the terminal in its own modes"
tmx send-keys q
ended "SIGTSTP and SIGCONT"

echo "door local: ok"
