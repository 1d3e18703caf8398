#!/usr/bin/env bash
# A door run against hostile callers and watchers: a subnegotiation far longer than any telnet
# client sends, keys typed ahead in one segment, a watcher that floods keys and goes, one that
# pastes more than the node takes and is killed, and more watchers than a low descriptor limit
# allows. Each case is bounded by its own time limit.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup hostile-lines "${1:-}" korva tools/caller
caller="$build/tools/caller"
cd "$work"

mkdir -p lord prog "$KORVA_RUNDIR"
chmod 700 "$KORVA_RUNDIR"
cp "$build/korva" prog/korva
head -c 472 /dev/zero > lord/PLAYER.DAT
printf '\x0a' | dd of=lord/PLAYER.DAT bs=1 seek=72 conv=notrunc 2>/dev/null
printf '%s\r\n' 'KORVA.BAT *' '`%Many Other Places' > lord/3RDPARTY.DAT
printf '%s\r\n' 'ARENA.BAT *' '`2The Arena' > prog/3RDPARTY.KRV

# drop_lines MINUTES ACCESS: INFO.1 for port 1, FOSSIL or INTERNAL access.
drop_lines() {
  printf '%s\r\n' 0 3 'RIP NO' 'FAIRY NO' "$1" 'Tester' 'Top Dog' 'Level 12' 1 0 7 \
    "$2" 'HOST STATUS OFF' 'CLEAN MODE OFF'
}

prompt='Where would you like to go, Tester?'

# start_node NAME ACCESS [LIMIT]: node 1 on a telnet listener, headless (its watch socket in
# the run directory), under a descriptor limit when one is given; pid (of its time limit) and
# port are set.
start_node() {
  local name=$1 access=$2 limit=${3:-}
  drop_lines 20 "$access" > lord/INFO.1
  (
    [ -z "$limit" ] || ulimit -n "$limit"
    exec env KORVA_COM1=telnet-listen::0 KORVA_CONSOLE=none timeout 60 prog/korva 1 "$work/lord"
  ) >"$name.out" 2>"$name.err" &
  pid=$!
  retry 100 grep -q 'waiting for a caller on' "$name.err" || fail "$name: no listener: $(cat "$name.err")"
  port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$name.err")
}

# node_ends NAME ACCESS: the door ended with 0 and wrote INFO.1 back with a minute used.
node_ends() {
  local code=0
  wait "$pid" || code=$?
  [ "$code" = 0 ] || fail "$1: korva ended with $code: $(cat "$1.err")"
  drop_lines 19 "$2" | cmp -s - lord/INFO.1 || fail "$1: INFO.1 written back as: $(cat -A lord/INFO.1)"
}

# menus FILE: how many times the caller was shown the prompt.
menus() { grep -o "$prompt" "$1" | wc -l; }

# ---- A subnegotiation of 17,000 bytes of 'm' at the menu: none of it is a key.
for access in FOSSIL INTERNAL; do
  start_node "sub-$access" "$access"
  long=$(head -c 17000 /dev/zero | tr '\0' m)
  printf '%s\n' "expect $prompt" "send-raw \\xFF\\xFA\\x18\\x00$long\\xFF\\xF0" 'sleep 500' 'send q' \
    'expect-hangup' "save sub-$access.got" |
    CALLER_TIMEOUT_MS=10000 timeout 30 "$caller" connect 127.0.0.1 "$port" >"sub-$access.caller" ||
    fail "sub-$access: the caller failed: $(cat "sub-$access.caller")"
  node_ends "sub-$access" "$access"
  [ "$(menus "sub-$access.got")" = 1 ] ||
    fail "sub-$access: the subnegotiation gave $(($(menus "sub-$access.got") - 1)) extra menus"
done

# ---- 300 keys and a q typed ahead in one segment: taken as fast through the UART driver as
# through the FOSSIL driver, none of them waiting for the clock. (The time of each is taken in
# the same run, so a busy machine slows both.)
declare -A ahead
for access in FOSSIL INTERNAL; do
  start_node "ahead-$access" "$access"
  mkfifo "ahead-$access.script"
  CALLER_TIMEOUT_MS=10000 timeout 30 "$caller" connect 127.0.0.1 "$port" <"ahead-$access.script" \
    >"ahead-$access.caller" &
  callerPid=$!
  exec 7>"ahead-$access.script"
  printf '%s\n' "expect $prompt" "save ahead-$access.ready" >&7
  retry 100 test -e "ahead-$access.ready" || fail "ahead-$access: no menu: $(cat "ahead-$access.caller")"
  start=$(date +%s%N)
  printf '%s\n' "send $(head -c 300 /dev/zero | tr '\0' x)q" 'expect-hangup' >&7
  exec 7>&-
  wait "$callerPid" || fail "ahead-$access: the caller failed: $(cat "ahead-$access.caller")"
  ahead[$access]=$((($(date +%s%N) - start) / 1000000))
  node_ends "ahead-$access" "$access"
done
[ "${ahead[INTERNAL]}" -lt $((ahead[FOSSIL] + 1000)) ] ||
  fail "300 keys typed ahead took ${ahead[INTERNAL]} ms with the UART driver, ${ahead[FOSSIL]} ms with FOSSIL"

# ---- Watchers.
# watchers SOCKET COUNT SECONDS [KEYS]: COUNT connections to the node's watch socket, held for
# SECONDS; with KEYS, the first one writes that many key messages ('x') first and then closes.
cat > watchers.pl <<'PERL'
use IO::Socket::UNIX;
my ($path, $count, $seconds, $keys) = @ARGV;
my @held;
for (1 .. $count) {
  my $s = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => $path) or last;
  push @held, $s;
}
if ($keys) {
  my $s = shift @held;
  my $chunk = "K\x02\x00x\x2d" x 10000;
  for (1 .. $keys / 10000) { print $s $chunk or last; }
  close $s;
}
sleep $seconds;
PERL
watchers() { perl watchers.pl "$@"; }

# node_socket: the running node's watch socket, in sock.
node_socket() {
  sock=$(ls "$KORVA_RUNDIR"/*.sock 2>/dev/null | head -n 1)
  [ -S "$sock" ]
}

# cpu_ticks PID: the process's user and system time so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# A raw watcher writes 1.3 million key messages and closes: the caller's key is answered at once.
start_node flood INTERNAL
mkfifo flood.script
CALLER_TIMEOUT_MS=5000 timeout 40 "$caller" connect 127.0.0.1 "$port" <flood.script >flood.caller &
callerPid=$!
exec 7>flood.script
printf '%s\n' "expect $prompt" "save flood.ready" >&7
retry 100 test -e flood.ready || fail "flood: the caller saw no menu: $(cat flood.caller)"
retry 100 node_socket || fail "flood: no watch socket"
timeout 30 perl watchers.pl "$sock" 1 0 1300000 || fail "flood: the watcher could not write"
printf '%s\n' 'send m' "expect $prompt" 'send q' 'expect-hangup' >&7
exec 7>&-
wait "$callerPid" || fail "flood: the caller's key after the flood: $(cat flood.caller)"
node_ends flood INTERNAL

# A watcher pastes more keys than the node takes and is killed: what it sent waits only as far
# as the keyboard buffer holds it, and the rest goes with it.
cat > paste.pl <<'PERL'
use IO::Socket::UNIX;
use Fcntl;
my $s = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => $ARGV[0]) or die "no socket";
$s->blocking(0);
my $key = "K\x02\x00m\x32" x 1000;
my $sent = 0;
while ($sent < 1_000_000) {
  my $n = syswrite($s, $key);
  last unless defined $n && $n > 0;
  $sent += $n;
}
print "pasted $sent\n";
STDOUT->flush();
sleep 60;
PERL
start_node paste INTERNAL
mkfifo paste.script
CALLER_TIMEOUT_MS=10000 timeout 40 "$caller" connect 127.0.0.1 "$port" <paste.script >paste.caller &
callerPid=$!
exec 7>paste.script
printf '%s\n' "expect $prompt" "save paste.ready" >&7
retry 100 test -e paste.ready || fail "paste: the caller saw no menu: $(cat paste.caller)"
retry 100 node_socket || fail "paste: no watch socket"
perl paste.pl "$sock" >paste.out &  # it ends by itself within a minute
pastePid=$!
retry 100 grep -q pasted paste.out || fail "paste: the watcher could not write"
kill -KILL "$pastePid"
wait "$pastePid" 2>/dev/null || true
printf '%s\n' 'send q' 'expect-hangup' 'save paste.got' >&7
exec 7>&-
wait "$callerPid" || fail "paste: the caller's key after the paste: $(cat paste.caller)"
node_ends paste INTERNAL
[ "$(menus paste.got)" -lt 1000 ] ||
  fail "paste: $(menus paste.got) menus for a watcher that was gone ($(cat paste.out))"

# 68 watchers at a node with 64 descriptors: a few are served, the rest refused; the node
# answers its caller, does not spin, and at q writes INFO.1 back.
start_node limit FOSSIL 64
mkfifo limit.script
CALLER_TIMEOUT_MS=5000 timeout 40 "$caller" connect 127.0.0.1 "$port" <limit.script >limit.caller &
callerPid=$!
exec 7>limit.script
printf '%s\n' "expect $prompt" "save limit.ready" >&7
retry 100 test -e limit.ready || fail "limit: the caller saw no menu: $(cat limit.caller)"
retry 100 node_socket || fail "limit: no watch socket"
watchers "$sock" 68 4 &
watchersPid=$!
sleep 1
node=$(basename "$sock" .sock)
before=$(cpu_ticks "$node")
sleep 2
spent=$(($(cpu_ticks "$node") - before))
[ "$spent" -lt 50 ] || fail "limit: the node spent $spent ticks in 2 seconds with 68 watchers"
printf '%s\n' 'send m' "expect $prompt" 'send q' 'expect-hangup' >&7
exec 7>&-
wait "$callerPid" || fail "limit: the caller with 68 watchers: $(cat limit.caller)"
node_ends limit FOSSIL
wait "$watchersPid" || true

echo "hostile lines: ok"
