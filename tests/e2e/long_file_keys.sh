#!/usr/bin/env bash
# A telnet caller at a 40 MB screen shown non-stop, through the UART driver and through the
# FOSSIL driver: Ctrl-C stops it and Ctrl-S holds it within a few screens of output, and a
# caller who types now and then while it runs is not taken for an idle one by the keyboard
# time-out.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup long-file-keys "${1:-}" korva tools/caller
caller="$build/tools/caller"
lay_out 1
install_korva_for_callers
export KORVA_CONSOLE=none

# The Top Ten screen of the logs menu: 40 MB of numbered lines, which a caller reading as fast
# as it can takes well over the typist's 2.4 s to read.
seq -f '%075g line of a very long screen' 1 504000 | sed 's/$/\r/' > "$work/long.txt"
[ "$(stat -c %s "$work/long.txt")" -gt 40000000 ] || fail "the long screen is too short"

# Everything that may still be on its way when the door takes the key: the port's buffer, what
# the line holds for a caller who reads slowly, and the sockets' buffers on both sides.
in_flight=300000

# start_board NAME SWITCH...: the door in the background on a free port of loopback.
start_board() {
  local name=$1
  shift
  cp "$work/long.txt" "$korva/LOG2.KRV"
  (cd "$korva" && exec env KORVA_COM1=telnet-listen::0 ./KORVA.EXE 1 'D:\LORD\' "$@") \
    2>"$work/$name.err" &
  board=$!
  retry 100 grep -q 'waiting for a caller on' "$work/$name.err" ||
    fail "$name never listened: $(cat "$work/$name.err")"
  port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$name.err")
}

ended() {
  local code=0
  wait "$board" || code=$?
  [ "$code" = "$2" ] || fail "$1 ended with $code, not $2: $(cat "$work/$1.err")"
}

# The caller's way to the long screen, answering its first page with N (non-stop).
to_the_long_screen() {
  cat <<'SCRIPT'
offers 5
expect Where would you like to go, Gwen?
send I
expect What would you like to do, Gwen?
send 1
expect [C]ontinue, <S>top, <N>on-Stop ?
send N
mark
SCRIPT
}
# ... and well into it.
into_the_long_screen() {
  to_the_long_screen
  echo 'expect-bytes 300000'
}

for driver in INTERNAL FOSSIL; do
  remote_drop_file "$driver"
  start_board "stop-$driver"
  {
    into_the_long_screen
    echo 'send \x03'
    echo 'mark'
    echo 'expect Press any key to continue.'
    echo "at-most $in_flight"
    echo 'send x'
    echo 'expect What would you like to do, Gwen?'
    echo 'send R'
    echo 'expect Where would you like to go, Gwen?'
    echo 'send Q'
    echo 'expect-hangup'
  } | "$caller" connect 127.0.0.1 "$port" || fail "Ctrl-C through $driver"
  ended "stop-$driver" 0

  remote_drop_file "$driver"
  start_board "hold-$driver"
  {
    into_the_long_screen
    echo 'send \x13'
    echo 'sleep 1500'  # what was on its way arrives
    echo 'mark'
    echo 'sleep 1500'
    echo 'at-most 0'
    echo 'mark'
    echo "at-most $in_flight"
    echo 'send \x03'  # the key that ends the hold aborts at once
    echo 'expect Press any key to continue.'
    echo "at-most $in_flight"
    echo 'send x'
    echo 'send R'
    echo 'send Q'
    echo 'expect-hangup'
  } | "$caller" connect 127.0.0.1 "$port" || fail "Ctrl-S through $driver"
  ended "hold-$driver" 0

  # With /K2 the keyboard time-out is two seconds; a key every 0.3 s from the start of the
  # screen on keeps the caller on past it. 2.4 s of keys: the screen must still be going when
  # the Ctrl-C comes, and it takes only a few seconds.
  remote_drop_file "$driver"
  start_board "typist-$driver" /K2
  {
    to_the_long_screen
    for _ in $(seq 8); do echo 'send x'; echo 'sleep 300'; done
    echo 'send \x03'
    echo 'expect Press any key to continue.'
    echo 'send x'
    echo 'expect What would you like to do, Gwen?'
    echo 'send R'
    echo 'send Q'
    echo 'expect-hangup'
  } | "$caller" connect 127.0.0.1 "$port" || fail "the typist through $driver"
  ended "typist-$driver" 0
done

echo "long file keys: ok"
