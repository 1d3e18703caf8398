#!/usr/bin/env bash
# make demo-telnet's script: it prints the command to connect, and a telnet caller who follows
# it goes through the door, an IGM and back, and leaves; the demo then ends and shows INFO.1.
# With no terminal it prints the command that shows the node's screen; run in a terminal, that
# terminal shows the node's local screen while the caller is in.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup demo_telnet "${1:-}" korva dosrun tools/caller
need_tmux
# The demo lays out its board in the build directory it is given: a copy of the programs
# keeps this run's board out of the real build directory.
mkdir -p "$work/build"
cp "$build/korva" "$build/dosrun" "$work/build/"
script=$(cd "$(dirname "$0")/../../scripts" && pwd)/demo_telnet.sh
bash "$script" "$work/build" >"$work/demo.out" 2>&1 </dev/null &
demo=$!
retry 150 grep -q '^     telnet 127\.0\.0\.1 [0-9]*$' "$work/demo.out" ||
  fail "no command to connect: $(cat "$work/demo.out")"
# Headless here (no terminal): the demo says how the sysop sees the node's screen.
retry 50 grep -qxF "     KORVA_RUNDIR=$work/build/demo-telnet/run $work/build/korva-watch 1" "$work/demo.out" ||
  fail "no korva-watch command: $(cat "$work/demo.out")"
port=$(sed -n 's/^     telnet 127\.0\.0\.1 \([0-9]*\)$/\1/p' "$work/demo.out")
"$build/tools/caller" connect 127.0.0.1 "$port" <<'SCRIPT' || fail "the caller of the demo"
expect Where would you like to go, Gwen?
send 2
expect ARENA, a demo IGM of the KORVA demo
send \r
expect Where would you like to go, Gwen?
send Q
expect-hangup
SCRIPT
code=0
wait "$demo" || code=$?
[ "$code" = 0 ] || fail "the demo ended with $code: $(cat "$work/demo.out")"
grep -q 'The call is over (dosrun ended with 0)' "$work/demo.out" || fail "$(cat "$work/demo.out")"

# In a terminal: the node's local screen shows there, the menu as the caller has it.
new_terminal main "bash -c \"bash $script $work/build; echo DEMO-ENDED; sleep 600\""
wait_for_re 'telnet 127\.0\.0\.1 [0-9]+'
port=$(pane | sed -n 's/^     telnet 127\.0\.0\.1 \([0-9]*\)$/\1/p')
printf '%s\n' 'expect Where would you like to go, Gwen?' 'sleep 3000' 'send Q' expect-hangup |
  "$build/tools/caller" connect 127.0.0.1 "$port" >caller.out &
caller=$!
retry 100 pane_grep -F 'Where would you like to go, Gwen?' || fail "the terminal never showed the node's screen"
wait "$caller" || fail "the caller in a terminal: $(cat caller.out)"
wait_for 'The call is over (dosrun ended with 0)'
echo "demo-telnet: ok"
