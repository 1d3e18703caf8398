#!/usr/bin/env bash
# The door on a host serial device: a pseudo-terminal pair, the caller on the master side
# seen through a terminal emulator, the door on the device through the UART driver and the
# FOSSIL driver: the banner, the menu, the launch screen, the device at the board's speed, and
# the caller's side going away as carrier loss; and one run's trace of the UART at work.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup door_serial "${1:-}" korva dosrun tools/caller
caller="$build/tools/caller"
lay_out 1
install_korva_for_callers
export KORVA_CONSOLE=none

at_speed() { [ "$(stty -F "$1" speed 2>/dev/null)" = "$2" ]; }

for driver in INTERNAL FOSSIL; do
  remote_drop_file "$driver"
  for ending in launch hangup; do
    rm -f "$work/pty" "$work/script"
    mkfifo "$work/script"
    "$caller" pty "$work/pty" <"$work/script" &
    caller_pid=$!
    exec 7>"$work/script"
    retry 100 test -s "$work/pty" || fail "no pseudo-terminal"
    dev=$(cat "$work/pty")
    # One run traced: the UART driver's register sequence, its interrupts and EOIs, in a file.
    trace=KORVA_TRACE=off
    [ "$driver$ending" = INTERNALlaunch ] && trace=KORVA_TRACE=io
    (cd "$korva" && exec env KORVA_COM1="tty:$dev,baud=19200" "$trace" \
      KORVA_TRACE_FILE="$work/io.trace" ./KORVA.EXE 1 'D:\LORD\') 2>"$work/door.err" 7>&- &
    door=$!
    printf '%s\n' 'expect Compiled using' 'expect Where would you like to go, Gwen?' \
      'colour <1> 2 0' >&7
    retry 100 at_speed "$dev" 19200 ||
      fail "$driver: the device is at $(stty -F "$dev" speed), not the board's 19200"
    want=1
    if [ $ending = launch ]; then
      printf '%s\n' 'send 1' 'expect Getting information to fire up' >&7
    else
      want=0
    fi
    exec 7>&-  # the end of the script: the caller leaves
    wait "$caller_pid" || fail "$driver, $ending: the caller failed"
    code=0
    wait "$door" || code=$?
    [ "$code" = $want ] || fail "$driver, $ending: the door ended with $code: $(cat "$work/door.err")"
  done
done
# The driver set the divisor latch, took interrupts on IRQ 4 and ended each with an EOI; the
# runs without the trace wrote nothing.
traced=$(cut -d: -f1 "$work/io.trace" | sort -u)
[ "$(printf '%s\n' "$traced" | wc -l)" = 1 ] || fail "more than one run traced: $traced"
for line in "out 03FB 8" "irq 4 vector 0C" "eoi irq 4" "in  03FA "; do
  grep -q "^$traced: $line" "$work/io.trace" || fail "the trace has no \"$line\""
done
echo "door on a serial device: ok"
