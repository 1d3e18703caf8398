#!/usr/bin/env bash
# LORD's entry run through dosrun when the host side goes wrong or is told to stop: a run
# directory that cannot be had, the default one (which no other user can make first), a
# pseudo-terminal that vanishes under the batch loop, a console that cannot be had, TERM and
# HUP on a listener and on stdio behind a pseudo-terminal, and a second TERM while the output
# waits for a caller who stopped reading. No case may trap the batch loop; each is bounded by
# its own time limit.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup hostile-runs "${1:-}" korva dosrun tools/caller
caller="$build/tools/caller"
lay_out 1
install_korva_for_callers
entry=${entry//\*/1}
prompt='Where would you like to go, Gwen?'
cd "$work"
export KORVA_CONSOLE=none

# minutes_left: what INFO.1 says now.
minutes_left() { sed -n '5p' "$lord/INFO.1" | tr -d '\r'; }

# A launch file left from an earlier run, which the loop must never run again.
stale_launch() { printf 'D:\\LORD\\IGMS\\ARENA.EXE 1\r\n' >"$lord/KV1.BAT"; }

# start_listening NAME [ENV...]: the entry through dosrun on a telnet listener of its own, in
# the background under a time limit; pid (the time limit's) and port are set.
start_listening() {
  local name=$1
  shift
  remote_drop_file INTERNAL
  (cd "$lord" && exec env "$@" KORVA_COM1=telnet-listen::0 timeout 60 "$build/dosrun" "$entry") \
    >"$name.out" 2>"$name.err" &
  pid=$!
  retry 100 grep -q 'waiting for a caller on' "$name.err" ||
    fail "$name: no listener: $(cat "$name.err")"
  port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$name.err")
}

# ended NAME CODE: the run ended with that exit code.
ended() {
  local code=0
  wait "$pid" 2>/dev/null || code=$?
  [ "$code" = "$2" ] || fail "$1: dosrun ended with $code, not $2: $(cat "$1.err")"
}

# served NAME [ENV...]: a caller takes the menu and leaves with Q; the run ends with 0 and
# leaves no launch file.
served() {
  local name=$1
  start_listening "$@"
  printf '%s\n' "expect $prompt" 'send Q' 'expect-hangup' |
    timeout 30 "$caller" connect 127.0.0.1 "$port" >"$name.caller" ||
    fail "$name: the caller failed: $(cat "$name.caller")"
  ended "$name" 0
  [ ! -e "$lord/KV1.BAT" ] || fail "$name: KV1.BAT left"
}

# refused_once NAME TEXT: standard error says once why there is no watch socket.
refused_once() {
  [ "$(grep -c 'no watch socket for this run' "$1.err")" = 1 ] && grep -qF -- "$2" "$1.err" ||
    fail "$1: the refusal said: $(cat "$1.err")"
}

# ---- A run directory that cannot be had costs the watch socket only.
long="$work/$(printf 'r%.0s' $(seq 120))"
stale_launch
served long-rundir KORVA_RUNDIR="$long"
refused_once long-rundir "the socket's path $long/"
mkdir -m 755 open
stale_launch
served open-rundir KORVA_RUNDIR="$work/open"
refused_once open-rundir 'open to other users'
if [ "$(id -u)" = 0 ]; then
  mkdir -m 700 theirs
  chown 65534:65534 theirs
  stale_launch
  served their-rundir KORVA_RUNDIR="$work/theirs"
  refused_once their-rundir 'owned by another user'
fi

# ---- The default run directory is the user's own state directory, which no one else can make
# first; /tmp/korva-UID, which any user could, is not looked at. (Not squatted here: /tmp is
# the machine's, not this test's.)
mkdir home
remote_drop_file INTERNAL
start_listening default-rundir -u KORVA_RUNDIR -u XDG_RUNTIME_DIR -u XDG_STATE_HOME HOME="$work/home"
mkfifo default.script
timeout 30 "$caller" connect 127.0.0.1 "$port" <default.script >default.caller &
callerPid=$!
exec 7>default.script
printf '%s\n' "expect $prompt" 'save default.ready' >&7
retry 100 test -e default.ready || fail "default-rundir: no menu: $(cat default.caller)"
state="$work/home/.local/state/korva"
retry 50 eval 'ls "$state"/*.sock >/dev/null 2>&1' || fail "default-rundir: no socket in $state"
[ "$(stat -c %a "$state")" = 700 ] || fail "default-rundir: $state is $(stat -c %a "$state")"
sock=$(basename "$(ls "$state"/*.sock)")
[ ! -e "/tmp/korva-$(id -u)/$sock" ] || fail "default-rundir: a socket in /tmp/korva-$(id -u)"
printf '%s\n' 'send Q' 'expect-hangup' >&7
exec 7>&-
wait "$callerPid" || fail "default-rundir: the caller failed: $(cat default.caller)"
ended default-rundir 0

# ---- A pseudo-terminal that vanishes while an IGM runs: the door started again finds its
# caller gone (the device held by dosrun), and the loop ends.
remote_drop_file INTERNAL
rm -f pty
printf '%s\n' "expect $prompt" 'send 3' 'expect TAVERN, a demo IGM of the KORVA demo' |
  timeout 30 "$caller" pty pty >vanished.caller &
callerPid=$!
retry 100 test -s pty || fail "vanished: no pseudo-terminal"
dev=$(cat pty)
(cd "$lord" && exec env KORVA_COM1="tty:$dev" timeout 20 "$build/dosrun" "$entry") \
  </dev/null >vanished.out 2>vanished.err &
pid=$!
wait "$callerPid" || fail "vanished: the caller failed: $(cat vanished.caller)"
ended vanished 0

# ---- A console that cannot be had: dosrun refuses at once, one line, nothing run.
stale_launch
code=0
(cd "$lord" && KORVA_CONSOLE=tty timeout 20 setsid "$build/dosrun" "$entry") \
  </dev/null >console.out 2>console.err || code=$?
[ "$code" = 2 ] && [ "$(wc -l <console.err)" = 1 ] &&
  grep -q '^dosrun: KORVA_CONSOLE: "tty": no controlling terminal' console.err ||
  fail "a console that cannot be had: $code: $(cat console.err)"
[ ! -s console.out ] && [ -e "$lord/KV1.BAT" ] || fail "a refused run ran: $(cat console.out)"
rm -f "$lord/KV1.BAT"
# The door by itself: a door run ends with 0 after its line, a sysop mode with 2.
for args in "1 D:\\LORD\\=0" "LOGS=2"; do
  code=0
  (cd "$korva" && KORVA_CONSOLE=tty timeout 20 setsid ./KORVA.EXE ${args%=*}) </dev/null \
    >/dev/null 2>door.err || code=$?
  [ "$code" = "${args##*=}" ] && grep -q '^korva: KORVA_CONSOLE: ' door.err ||
    fail "KORVA.EXE ${args%=*} without its console: $code: $(cat door.err)"
done

# ---- TERM and HUP to dosrun with the caller on its own listener: the door ends in its order
# (INFO.1 written back, the caller hung up) and dosrun by the same signal.
for signal in TERM HUP; do
  start_listening "$signal-listener"
  mkfifo "$signal.script"
  CALLER_TIMEOUT_MS=5000 timeout 30 "$caller" connect 127.0.0.1 "$port" <"$signal.script" \
    >"$signal.caller" &
  callerPid=$!
  exec 7>"$signal.script"
  printf '%s\n' "expect $prompt" "save $signal.ready" >&7
  retry 100 test -e "$signal.ready" || fail "$signal-listener: no menu: $(cat "$signal.caller")"
  kill -"$signal" "$(pgrep -P "$pid" -x dosrun)"
  echo expect-hangup >&7
  exec 7>&-
  ended "$signal-listener" $((128 + $(kill -l "$signal")))
  wait "$callerPid" || fail "$signal-listener: the caller was not hung up: $(cat "$signal.caller")"
  [ "$(minutes_left)" = 29 ] || fail "$signal-listener: INFO.1 says $(minutes_left) minutes left"
done

# ---- TERM and HUP to dosrun with the caller on standard input and output, a pseudo-terminal:
# its modes are put back as they were.
for signal in TERM HUP; do
  remote_drop_file INTERNAL
  rm -f pty
  mkfifo "$signal-stdio.script"
  timeout 30 "$caller" pty pty <"$signal-stdio.script" >"$signal-stdio.caller" &
  callerPid=$!
  exec 7>"$signal-stdio.script"
  retry 100 test -s pty || fail "$signal-stdio: no pseudo-terminal"
  dev=$(cat pty)
  modes=$(stty -g -F "$dev")
  (cd "$lord" && exec env KORVA_COM1=stdio timeout 60 "$build/dosrun" "$entry") <"$dev" >"$dev" \
    2>"$signal-stdio.err" &
  pid=$!
  printf '%s\n' "expect $prompt" "save $signal-stdio.ready" >&7
  retry 100 test -e "$signal-stdio.ready" || fail "$signal-stdio: no menu: $(cat "$signal-stdio.caller")"
  kill -"$signal" "$(pgrep -P "$pid" -x dosrun)"
  ended "$signal-stdio" $((128 + $(kill -l "$signal")))
  [ "$(stty -g -F "$dev" 2>&1)" = "$modes" ] ||
    fail "$signal-stdio: the terminal's modes: $modes -> $(stty -g -F "$dev" 2>&1)"
  exec 7>&-
  wait "$callerPid" || true
  [ "$(minutes_left)" = 29 ] || fail "$signal-stdio: INFO.1 says $(minutes_left) minutes left"
done

# ---- A second TERM while the output waits for a caller who stopped reading ends the run at
# once, not when the wait for the caller gives up.
start_listening second-term
mkfifo second.script
timeout 30 "$caller" connect 127.0.0.1 "$port" <second.script >second.caller &
callerPid=$!
exec 7>second.script
printf '%s\n' "expect $prompt" 'save second.ready' 'stop-reading' "send $(printf 'm%.0s' $(seq 2000))" \
  >&7
retry 100 test -e second.ready || fail "second-term: no menu: $(cat second.caller)"
# output_stuck: the door's side of the connection holds more than the caller took.
output_stuck() {
  local _ local_address _ state queues _
  while read -r _ local_address _ state queues _; do
    [[ $local_address == *:$(printf '%04X' "$port") && $state == 01 ]] || continue
    [ $((16#${queues%:*})) -gt 30000 ] && return 0
  done < <(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  return 1
}
retry 100 output_stuck || fail "second-term: the output never waited for the caller"
sleep 0.5
door=$(pgrep -P "$pid" -x dosrun)
kill -TERM "$door"
sleep 0.3
start=$(date +%s%N)
# The first TERM may have ended the run already (a fast end of the wait): that is no fault.
kill -TERM "$door" 2>/dev/null || true
ended second-term 143
took=$((($(date +%s%N) - start) / 1000000))
[ "$took" -lt 2500 ] || fail "second-term: the run ended $took ms after the second TERM"
exec 7>&-
wait "$callerPid" || true

echo "hostile runs: ok"
