#!/usr/bin/env bash
# A caller over telnet on loopback, seen through a terminal emulator: the banner frame, the
# menu in its colours and the launch screen, through the UART driver on every chip and through
# the FOSSIL driver; the caller hanging up at the menu; a caller who stops reading while
# screens are sent (held, nothing lost, and the door still leaves when the caller hangs up);
# and the batch loop through dosrun, the caller launching an IGM and coming back on the same
# connection.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup door_telnet "${1:-}" korva dosrun tools/caller
caller="$build/tools/caller"
lay_out 1
install_korva_for_callers
export KORVA_CONSOLE=none

# start_board NAME COMMAND...: in the background from KORVA's directory, stderr to NAME.err,
# the listener on a free port of loopback; $board is its pid and $port the port.
start_board() {
  local name=$1
  shift
  (cd "$korva" && exec env KORVA_COM1=telnet-listen::0 "$@") 2>"$work/$name.err" &
  board=$!
  retry 100 grep -q 'waiting for a caller on' "$work/$name.err" ||
    fail "$name never listened: $(cat "$work/$name.err")"
  port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$name.err")
}

# ended NAME CODE: the board ended with this exit code.
ended() {
  local code=0
  wait "$board" || code=$?
  [ "$code" = "$2" ] || fail "$1 ended with $code, not $2: $(cat "$work/$1.err")"
}

# What the caller sees of the door, up to the launch of the first IGM. Colours are the
# terminal's (ANSI) numbers: the PC's red 4 is its 1, brown 6 its 3.
visit() {
  "$caller" connect 127.0.0.1 "$port" <<'SCRIPT'
offers 5
expect ┌─────────────────────────────────┐
expect │         Compiled using          │
expect └─────────────────────────────────┘
expect Where would you like to go, Gwen?
colour <1> 2 0
colour The Dark Cave 1 0
colour The Arena 15 0
colour The Tavern 3 0
expect <I> IGM Information
send 1
expect Getting information to fire up
expect-hangup
SCRIPT
}

for setup in INTERNAL:8250B INTERNAL:16450 INTERNAL:16550 INTERNAL:16550A FOSSIL:16550A FOSSIL:8250B; do
  driver=${setup%%:*}
  chip=${setup##*:}
  remote_drop_file "$driver"
  start_board "visit-$driver-$chip" env KORVA_UART="$chip" ./KORVA.EXE 1 'D:\LORD\'
  visit || fail "the caller through $driver on a $chip"
  ended "visit-$driver-$chip" 1  # the launch of an IGM
done

# The caller hangs up at the menu: the door notices the carrier and ends.
for driver in INTERNAL FOSSIL; do
  remote_drop_file "$driver"
  start_board "lost-$driver" ./KORVA.EXE 1 'D:\LORD\'
  printf '%s\n' 'expect Where would you like to go' 'hangup' | "$caller" connect 127.0.0.1 "$port" ||
    fail "the caller who hangs up ($driver)"
  ended "lost-$driver" 0
done

# A caller who stops reading while the menu is drawn over and over: the output waits for the
# caller, and every screen arrives whole once the caller reads again.
keys=400
for driver in INTERNAL FOSSIL; do
  remote_drop_file "$driver"
  start_board "stalled-$driver" ./KORVA.EXE 1 'D:\LORD\'
  {
    echo 'expect Where would you like to go'
    echo 'stop-reading'
    for _ in $(seq $keys); do echo 'send M'; done
    echo 'sleep 2000'
    echo 'start-reading'
    echo 'sleep 500'
    echo 'send 2'
    echo 'expect Getting information to fire up'
    echo "save $work/stalled.got"
    echo 'expect-hangup'
  } | CALLER_TIMEOUT_MS=60000 "$caller" connect 127.0.0.1 "$port" ||
    fail "the caller who stopped reading ($driver)"  # 400 screens: slow under the sanitizers
  ended "stalled-$driver" 1
  menus=$(grep -c 'Where would you like to go' "$work/stalled.got" || true)
  [ "$menus" = $((keys + 1)) ] || fail "$driver: $menus menus arrived of $((keys + 1))"
done

# The same caller hangs up while the door waits for it to read: the door still leaves.
remote_drop_file INTERNAL
start_board stalled-lost ./KORVA.EXE 1 'D:\LORD\'
{
  echo 'expect Where would you like to go'
  echo 'stop-reading'
  for _ in $(seq $keys); do echo 'send M'; done
  echo 'sleep 1000'
  echo 'hangup'
} | "$caller" connect 127.0.0.1 "$port" || fail "the caller who stopped reading and hung up"
ended stalled-lost 0

# The batch loop through dosrun: one caller, KORVA, an IGM and KORVA again on one connection.
remote_drop_file INTERNAL
start_board batch bash -c "cd '$lord' && exec '$build/dosrun' '${entry//\*/1}'"
"$caller" connect 127.0.0.1 "$port" <<'SCRIPT' || fail "the caller of the batch loop"
offers 5
expect Where would you like to go, Gwen?
send 3
expect TAVERN, a demo IGM of the KORVA demo
expect Press Enter to go back
send \r
expect Where would you like to go, Gwen?
offers 5
send Q
expect-hangup
SCRIPT
ended batch 0

echo "door over telnet: ok"
