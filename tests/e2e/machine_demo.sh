#!/usr/bin/env bash
# The machine demo (build/machine_demo) in a real terminal (tmux): the screen is drawn, a typed key and a function
# key arrive, q ends it with exit code 0, and the terminal is left as it was found: the same
# modes, the last screen still showing, the prompt below it. Then the same for the ways out
# by signal.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup demo "${1:-}" machine_demo
need_tmux
start_shell

# A whole run, ended by q.
start_program "$build/machine_demo"
wait_for 'the virtual PC at work'
wait_for 'BIOS tick count'
tmx send-keys x
wait_for 'Key: x'
tmx send-keys F1
wait_for 'scan code 59 (F1)'
# A smaller terminal shows the screen's top left corner, cut at its edge; back at full size the
# whole screen is drawn again.
tmx resize-window -x 40 -y 10
wait_for_re 'KORVA .{1,3} the virtual PC at wo$'
pane | grep -qF 'at work' && fail "the screen was not cut at 40 columns"
tmx resize-window -x 80 -y 25
wait_for 'the virtual PC at work'
wait_for 'scan code 59 (F1)'
# A paste brings more keys at once than the BIOS buffer holds: none of them is lost.
tmx send-keys -l 'abcdefghijklmnoprstuvwxyz0123'
wait_for 'Key: 3'
pane | grep -qF 'Key: v' || fail "keys of the paste were lost"
tmx send-keys q
wait_for 'EXIT=0'
modes_kept q
screen=$(pane)
grep -qF 'the virtual PC at work' <<<"$screen" || fail "the last screen is gone after the end"
grep -qF 'Key: 3' <<<"$screen" || fail "the last screen is gone after the end"
# The prompt comes back on a line of its own below the screen.
grep -A1 -F 'EXIT=0' <<<"$screen" | tail -1 | grep -qF 'PROMPT$' || fail "no prompt below the screen"

# The ways out by signal: the terminal is restored every time. A crash signal keeps its own
# effect, which under a sanitizer is the sanitizer's report and its exit code.
for case in TERM:143 HUP:129 INT:130 USR1:138 PIPE:141 ALRM:142 SEGV:any; do
  sig=${case%%:*}
  want=${case##*:}
  start_program "$build/machine_demo"
  wait_for 'BIOS tick count'
  kill "-$sig" "$(cat "$work/pid")"
  if [ "$want" = any ]; then wait_for "EXIT="; else wait_for "EXIT=$want"; fi
  modes_kept "SIG$sig"
  pane | grep -q 'EXIT=0$' && fail "SIG$sig was reported as success"
done

echo "machine demo: ok"
