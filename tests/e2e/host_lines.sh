#!/usr/bin/env bash
# The host lines for real, under the line probe: a telnet caller over TCP on loopback (the
# listener on a free port, closed once the caller is in; a board that connects out), a serial
# device on a pseudo-terminal, a byte stream on stdio and on an inherited descriptor, and
# dosrun holding one telnet caller for two programs in turn.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup lines "${1:-}" dosrun tools/line_probe tools/caller
probe="$build/tools/line_probe"
caller="$build/tools/caller"
cd "$work"

# start_probe NAME COMMAND...: runs it in the background, stderr to NAME.err; its pid is $probe_pid.
start_probe() {
  local name=$1
  shift
  "$@" 2>"$work/$name.err" &
  probe_pid=$!
}

# listen_port NAME: the port that NAME announced it waits on.
listen_port() {
  retry 100 grep -q 'waiting for a caller on' "$work/$1.err" || fail "$1 never listened: $(cat "$work/$1.err")"
  sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$1.err"
}

# ended NAME CODE: the background probe ended with this exit code.
ended() {
  local code=0
  wait "$probe_pid" || code=$?
  [ "$code" = "$2" ] || fail "$1 ended with $code, not $2: $(cat "$work/$1.err")"
}

# tty_speed_is DEVICE SPEED
tty_speed_is() { [ "$(stty -F "$1" speed 2>/dev/null)" = "$2" ]; }

# ---- telnet-listen: the options offered, IAC and Enter, a screen that a caller who stops
# reading still gets whole, the listener gone once the caller is in, DTR dropped hangs up.
start_probe listen env KORVA_COM1=telnet-listen::0 "$probe" A
port=$(listen_port listen)
"$caller" connect 127.0.0.1 "$port" <<'SCRIPT' || fail "the telnet caller failed"
offers 5
expect probe A ready
send a\xFFb\r\0
expect got 61 FF 62
send x\r\n
expect got 78
stop-reading
send big 300000\r\n
sleep 1000
start-reading
expect end of big
save big.got
send modem\r
expect dcd=1 cts=1 dsr=1
send hangup\r
expect-hangup
SCRIPT
ended listen 0
{ printf 'probe A ready\r\ngot 61 FF 62\r\ngot 78\r\n'; "$probe" --print-big 300000; printf 'end of big\r\n'; } |
  cmp -s - big.got || fail "the big screen did not arrive whole: $(wc -c <big.got) bytes"

# The listener closes once the caller is in: a second caller finds nobody.
start_probe single env KORVA_COM1=telnet-listen::0 "$probe" B
port=$(listen_port single)
mkfifo first.script
"$caller" connect 127.0.0.1 "$port" <first.script >first.screen &
first=$!
exec 8>first.script
printf '%s\n' 'expect probe B ready' 'screen' >&8
retry 100 grep -q 'probe B ready' first.screen || fail "the first caller was not served"
if "$caller" connect 127.0.0.1 "$port" </dev/null 2>/dev/null; then fail "a second caller got in"; fi
printf '%s\n' 'send quit\r' 'expect bye' >&8
exec 8>&-
wait "$first" || fail "the first caller failed"
ended single 0

# ---- carrier loss: the caller hangs up.
start_probe lost env KORVA_COM1=telnet-listen:127.0.0.1:0 "$probe" C
port=$(listen_port lost)
printf 'expect probe C ready\nhangup\n' | "$caller" connect 127.0.0.1 "$port" || fail "caller C failed"
ended lost 3
grep -q 'carrier lost' lost.err || fail "no carrier loss: $(cat lost.err)"

# A listener whose address is taken is a one-line error and exit code 2 before anything runs.
start_probe busy env KORVA_COM1=telnet-listen::0 "$probe" D
port=$(listen_port busy)
code=0
KORVA_COM1="telnet-listen::$port" "$probe" E 2>busy2.err || code=$?
[ "$code" = 2 ] || fail "a taken address ended with $code"
grep -q "^line_probe: KORVA_COM1: \"telnet-listen:127.0.0.1:$port\": " busy2.err || fail "$(cat busy2.err)"
printf 'expect probe D ready\nsend quit\\r\nexpect bye\n' | "$caller" connect 127.0.0.1 "$port"
ended busy 0

# ---- telnet-connect: the board calls out.
rm -f port
"$caller" listen port <<'SCRIPT' &
offers 5
expect probe F ready
send quit\r\n
expect bye
expect-hangup
SCRIPT
caller_pid=$!
retry 100 test -s port || fail "the caller never listened"
KORVA_COM1="telnet-connect:127.0.0.1:$(cat port)" "$probe" F 2>connect.err || fail "connect: $(cat connect.err)"
wait "$caller_pid" || fail "the called caller failed"

# ---- a serial device: a pseudo-terminal, raw, the UART's speed on the device, DTR dropped.
rm -f pty
mkfifo script
"$caller" pty pty <script &
caller_pid=$!
exec 7>script
retry 100 test -s pty || fail "no pseudo-terminal"
dev=$(cat pty)
start_probe tty env KORVA_COM1="tty:$dev,baud=9600" "$probe" G
echo 'expect probe G ready' >&7
retry 100 tty_speed_is "$dev" 9600 ||
  fail "the device is not at 9600: $(stty -F "$dev" 2>&1)"
printf '%s\n' 'send a\x03\x11\x13b\r' 'expect got 61 03 11 13 62' 'send baud 2400\r' 'expect baud set' >&7
retry 100 tty_speed_is "$dev" 2400 ||
  fail "the UART's speed did not reach the device: $(stty -F "$dev" 2>&1)"
printf '%s\n' 'send hangup\r' >&7
ended tty 0
# The same device as an inherited descriptor: a raw stream both ways on one descriptor. The
# tty line left the device as it found it; whoever hands it over sets it up.
stty -F "$dev" raw -echo
start_probe fd env KORVA_COM1=fd:5 bash -c "exec \"$probe\" H 5<>\"$dev\""
printf '%s\n' 'expect probe H ready' 'send \xFF\xFB\x01\r' 'expect got FF FB 01' 'send quit\r' 'expect bye' >&7
ended fd 0
exec 7>&-
wait "$caller_pid" || fail "the pseudo-terminal caller failed"

# ---- stdio: what comes in on standard input, answered on standard output; its end is the
# carrier's.
code=0
out=$(printf 'hi\r' | KORVA_COM1=stdio "$probe" I 2>stdio.err) || code=$?
[ "$code" = 3 ] || fail "stdio ended with $code"
[ "$out" = $'probe I ready\r\ngot 68 69\r' ] || fail "stdio said: $(printf '%q' "$out")"

# ---- dosrun holds the line: one caller, two programs in turn on the same connection, the
# options offered once.
ln -s "$probe" PROBE
printf '@ECHO OFF\r\nPROBE J\r\nPROBE K\r\n' >TWO.BAT
export KORVA_DRIVES="C=/"
start_probe dosrun env KORVA_COM1=telnet-listen::0 "$build/dosrun" TWO.BAT
port=$(listen_port dosrun)
"$caller" connect 127.0.0.1 "$port" <<'SCRIPT' || fail "the caller of dosrun failed"
expect probe J ready
send quit\r\n
expect bye
expect probe K ready
offers 5
send again\r\n
expect got 61 67 61 69 6E
send quit\r\n
expect-hangup
SCRIPT
ended dosrun 0

echo "host lines: ok"
