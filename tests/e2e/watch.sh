#!/usr/bin/env bash
# Watching a headless node with korva-watch while a telnet caller plays: the list of running
# nodes with their callers, the node's screen in the sysop's terminal (tmux), two watchers
# seeing the same screen, F7 from a watcher adding two minutes and F2 chatting with the
# caller, a detach and a watcher killed mid-screen both leaving the node and the caller
# alone, the caller's bytes the same with a watcher as without, the watcher following the
# node through the batch loop and naming the IGM it runs meanwhile (in a terminal of 25 rows
# too), stale sockets swept, two boards on one run directory told apart by their LORD
# directories and their shared node number refused, and run directories that others could
# open refused.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup watch "${1:-}" korva dosrun korva-watch tools/caller
need_tmux
caller="$build/tools/caller"
watch="$build/korva-watch"
lay_out 1
(cd "$korva" && KORVA_CONSOLE=none "$build/dosrun" KORVA.EXE INSTALL 'D:\LORD' >/dev/null) ||
  fail "the install ended with $?"
export KORVA_CONSOLE=none
run="$work/run"
export KORVA_RUNDIR="$run"
export KORVA_CLOCK=2026-03-14T15:09:26

# drop_file NODE PORT: Gwen on that node with 30 minutes, on COM PORT (0: local).
drop_file() {
  printf '%s\r\n' 0 3 'RIP NO' 'FAIRY NO' 30 'Gwen' 'Gwen the Bard' 'Level 5' "$2" 0 0 INTERNAL \
    'HOST STATUS OFF' 'CLEAN MODE OFF' >"$lord/INFO.$1"
}
minutes_left() { sed -n '5p' "$lord/INFO.$1" | tr -d '\r'; }

# start_board NAME: node 1 for a telnet caller on a free port of loopback, in the background;
# $board is its pid and $port the port.
start_board() {
  drop_file 1 1
  (cd "$korva" && exec env KORVA_COM1=telnet-listen::0 ./KORVA.EXE 1 'D:\LORD\') 2>"$work/$1.err" &
  board=$!
  retry 100 grep -q 'waiting for a caller on' "$work/$1.err" ||
    fail "$1 never listened: $(cat "$work/$1.err")"
  port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$1.err")
}

# start_caller NAME: the telnet caller in the background, its script fed line by line (say).
start_caller() {
  rm -f "$work/$1.script"
  mkfifo "$work/$1.script"
  "$caller" connect 127.0.0.1 "$port" <"$work/$1.script" >"$work/$1.screen" 2>&1 &
  caller_pid=$!
  exec 8>"$work/$1.script"
}
say() { printf '%s\n' "$@" >&8; }
caller_done() {
  exec 8>&-
  wait "$caller_pid" || fail "the caller failed: $(cat "$work/$1.screen")"
}

ended() {
  local code=0
  wait "$board" || code=$?
  [ "$code" = "$2" ] || fail "$1 ended with $code, not $2: $(cat "$work/$1.err")"
}

# A watcher in a terminal of its own, 80 x 26 (the screen and korva-watch's line under it)
# unless the rows are given;
# its pid in $work/SESSION.pid, "WATCH-EXIT=code" once it ends.
start_watcher() {
  tmx -f /dev/null new-session -d -s "$1" -x 80 -y "${2:-26}" \
    "env -i PATH=\"$PATH\" TERM=screen KORVA_RUNDIR='$run' bash -c 'echo \$\$ > \"$work/$1.pid\"; exec \"$watch\" 1'; echo WATCH-EXIT=\$?; sleep 600" 8>&-  # the caller's script is not tmux's
  retry 100 test -s "$work/$1.pid" || fail "watcher $1 did not start"
}
shows() { tmx capture-pane -p -t "$1" | grep -qF -- "$2"; }
wait_shows() { retry 100 shows "$1" "$2" || fail "watcher $1 never showed \"$2\""; }
screen_of() { tmx capture-pane -p -t "$1" -S 0 -E 24; }
alive() { kill -0 "$board" 2>/dev/null; }
# Node 1 answers on its socket with Gwen on it (a watcher started before then finds no node).
listed_any() { "$watch" | grep -qE "^1 +Gwen +[0-9]+ +$lord\$"; }

# ---- Run directories that others could open are refused, by the node (for its watch socket
# only: one line, and the caller is served without it) and by the watcher.
# refused_node NAME DIR REASON: node 1 in run directory DIR serves a caller to the end and says
# once why it offers no watch socket.
refused_node() {
  drop_file 1 1
  (cd "$korva" &&
    exec env KORVA_RUNDIR="$2" KORVA_COM1=telnet-listen::0 timeout 60 ./KORVA.EXE 1 'D:\LORD\') \
    2>"$work/$1.err" &
  board=$!
  retry 100 grep -q 'waiting for a caller on' "$work/$1.err" ||
    fail "$1 never listened: $(cat "$work/$1.err")"
  port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$1.err")
  printf '%s\n' 'expect Where would you like to go, Gwen?' 'send Q' 'expect-hangup' |
    "$caller" connect 127.0.0.1 "$port" >"$work/$1.screen" ||
    fail "$1: the caller failed: $(cat "$work/$1.screen")"
  ended "$1" 0
  [ "$(grep -c KORVA_RUNDIR "$work/$1.err")" = 1 ] &&
    grep -qF "KORVA_RUNDIR: \"$2\": $3" "$work/$1.err" &&
    grep -qF 'no watch socket for this run' "$work/$1.err" ||
    fail "$1: the refusal said: $(cat "$work/$1.err")"
}
mkdir -m 755 "$work/open"
refused_node open "$work/open" 'open to other users'
code=0
KORVA_RUNDIR="$work/open" "$watch" >"$work/open.out" 2>&1 || code=$?
[ "$code" = 1 ] && grep -qF 'open to other users' "$work/open.out" ||
  fail "korva-watch took an open run directory ($code): $(cat "$work/open.out")"
if [ "$(id -u)" = 0 ]; then
  mkdir -m 700 "$work/theirs"
  chown 65534:65534 "$work/theirs"
  refused_node theirs "$work/theirs" 'owned by another user'
fi
[ -z "$(ls -A "$work/open")" ] || fail "a socket was made in the refused directory"

# ---- Nothing runs yet.
"$watch" >"$work/list.out" || fail "the empty list failed"
grep -qF 'No node is running' "$work/list.out" || fail "the empty list: $(cat "$work/list.out")"

# ---- A caller plays on node 1; two sysops watch.
start_board played
start_caller played
say 'offers 5' 'expect Where would you like to go, Gwen?'
retry 100 test -S "$run/$board.sock" || fail "node 1 offers no watch socket"
[ "$(stat -c %a "$run")" = 700 ] || fail "the run directory is $(stat -c %a "$run")"
[ "$(stat -c %a "$run/$board.sock")" = 600 ] || fail "the socket is $(stat -c %a "$run/$board.sock")"
listed() { "$watch" | grep -qE "^1 +Gwen +$board +$lord\$"; }
retry 100 listed || fail "the list: $("$watch")"

start_watcher one
wait_shows one 'Where would you like to go, Gwen?'
wait_shows one "node 1, Gwen (pid $board)  Ctrl-] detaches"
start_watcher two
wait_shows two 'Where would you like to go, Gwen?'
same_screens() { [ "$(screen_of one)" = "$(screen_of two)" ]; }
retry 100 same_screens || fail "the watchers see different screens"

# F7 from a watcher gives the caller two more minutes (the status line shows it at once).
clock_of() { screen_of "$1" | sed -n '25p' | grep -oE '[0-9]+:[0-9]{2} *$' | tr -d ' '; }
before=$(clock_of one)
tmx send-keys -t one F7
more_time() { [ "${before%%:*}" -lt "$(clock_of two | cut -d: -f1)" ]; }
retry 100 more_time || fail "F7 did not add time: $before, then $(clock_of two)"

# A terminal without room for the line under the screen shows it before the screen.
start_watcher small 25
wait_shows small "node 1, Gwen (pid $board)  Ctrl-] detaches"
wait_shows small 'Where would you like to go, Gwen?'
tmx send-keys -t small 'C-]'
wait_shows small 'WATCH-EXIT=0'

# F2 from a watcher: a chat with the caller, typed key by key (each echo awaited), ended by
# the watcher's Escape.
tmx send-keys -t one F2
wait_shows one '[ESC] to exit.'
typed=''
for key in h i ' ' c a l l e r; do
  tmx send-keys -t one -l "$key"
  typed+=$key
  wait_shows one "»${typed% }"  # the chat's own row: a bare "h" is on the screen already
done
say 'expect hi caller'
tmx send-keys -t one Escape
no_chat() { ! shows one '[ESC] to exit.'; }
retry 100 no_chat || fail "the watcher's Escape did not end the chat"

# A detach leaves the node running, and the caller goes on.
tmx send-keys -t one 'C-]'
wait_shows one 'detached from node 1'
wait_shows one 'WATCH-EXIT=0'
alive || fail "the node ended when a watcher detached"
say 'send M' 'expect Where would you like to go, Gwen?'

# A watcher killed while screens pour out leaves the node running too.
for _ in $(seq 40); do say 'send M'; done
kill -KILL "$(cat "$work/two.pid")"
say 'sleep 500' 'expect Where would you like to go, Gwen?'
alive || fail "the node ended when a watcher was killed"
retry 100 listed || fail "the node left the list: $("$watch")"

# A watcher attached again sees the screen; the caller leaves, and the watcher is told.
start_watcher three
wait_shows three 'Where would you like to go, Gwen?'
say 'send Q' 'expect-hangup'
caller_done played
ended played 0
# The sysop's changes of the time stay in this run; LORD gets back what its own time left.
[ "$(minutes_left 1)" = 29 ] || fail "INFO.1 has $(minutes_left 1) minutes, not 29"
wait_shows three 'node 1 ended; waiting for it to start again'
[ ! -e "$run/$board.sock" ] || fail "the node's socket outlived it"
tmx send-keys -t three 'C-]'
wait_shows three 'WATCH-EXIT=0'

# ---- The caller's bytes are the same with a watcher as without one.
visit() {
  start_board "$1"
  start_caller "$1"
  say 'offers 5' 'expect Where would you like to go, Gwen?'
  if [ "$2" = watched ]; then
    retry 100 listed_any || fail "node 1 never listed: $("$watch")"
    start_watcher "w$1"
    wait_shows "w$1" 'Where would you like to go, Gwen?'
    tmx send-keys -t "w$1" F1  # the sysop's own key changes only the local screen
  fi
  # A pause first, so the key finds the door waiting for it in both runs.
  say 'sleep 500' 'send 2' 'expect Getting information to fire up' 'expect-hangup' \
    "save $work/$1.got"
  caller_done "$1"
  ended "$1" 1
}
visit plain alone
visit seen watched
tmx send-keys -t wseen 'C-]'
wait_shows wseen 'WATCH-EXIT=0'
cmp -s "$work/plain.got" "$work/seen.got" ||
  fail "the caller got other bytes with a watcher: $(wc -c <"$work/plain.got") and $(wc -c <"$work/seen.got") bytes"

# ---- Through the batch loop on one connection: the watcher waits while the IGM runs and
# follows the node into KORVA's next run.
drop_file 1 1
entry=$(head -n 1 "$lord/3RDPARTY.DAT" | tr -d '\r')
(cd "$lord" && exec env KORVA_COM1=telnet-listen::0 "$build/dosrun" "${entry//\*/1}") 2>"$work/loop.err" &
board=$!
retry 100 grep -q 'waiting for a caller on' "$work/loop.err" || fail "the loop never listened"
port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/loop.err")
start_caller loop
say 'offers 5' 'expect Where would you like to go, Gwen?'
retry 100 listed_any || fail "the loop's node never listed: $("$watch")"
start_watcher wloop
wait_shows wloop 'Where would you like to go, Gwen?'
# A terminal of the screen's own size has no line under it: the IGM is named on the screen.
start_watcher wsmall 25
wait_shows wsmall 'Where would you like to go, Gwen?'
say 'send 3' 'expect Press Enter to go back'
wait_shows wloop 'node 1 runs an IGM (The Tavern); waiting for it to come back'
wait_shows wsmall 'node 1 runs an IGM (The Tavern); waiting for it to come back'
tmx send-keys -t wsmall 'C-]'
wait_shows wsmall 'WATCH-EXIT=0'
tmx send-keys -t wloop M  # nobody to take it: dropped, not held for the next run
say 'send \r' 'expect Where would you like to go, Gwen?'
wait_shows wloop 'node 1, Gwen (pid'
wait_shows wloop 'Where would you like to go, Gwen?'
tmx send-keys -t wloop F10  # the sysop's key reaches the new run: the caller is sent off
say 'expect-hangup'
caller_done loop
ended loop 0
tmx send-keys -t wloop 'C-]'
wait_shows wloop 'WATCH-EXIT=0'

# ---- A node killed outright leaves its socket; the next list sweeps it.
drop_file 2 0
(cd "$korva" && exec ./KORVA.EXE 2 'D:\LORD\') 2>"$work/killed.err" &
killed=$!
listed2() { "$watch" | grep -qE "^2 +Gwen +$killed +$lord\$"; }
retry 100 listed2 || fail "node 2 never listed: $("$watch")"
kill -KILL "$killed"
wait "$killed" 2>/dev/null || true
[ -S "$run/$killed.sock" ] || fail "the killed node's socket is not there to sweep"
"$watch" >"$work/swept.out"
grep -qF 'No node is running' "$work/swept.out" || fail "after the kill: $(cat "$work/swept.out")"
[ ! -e "$run/$killed.sock" ] || fail "the stale socket was not swept"

# ---- Two boards sharing one run directory, each with a node 1: the list tells them apart by
# their LORD directories, and korva-watch 1 is refused with the list instead of a guess.
bash "$(dirname "$0")/../../scripts/demo/layout.sh" "$build" "$work/d2" 1
lord2="$work/d2/lord"
drop_file 1 0
(cd "$korva" && exec ./KORVA.EXE 1 'D:\LORD\') 2>"$work/first.err" &
first=$!
(cd "$work/d2/korva" && KORVA_DRIVES="C=/;E=$work/d2" exec ./KORVA.EXE 1 'E:\LORD\') 2>"$work/second.err" &
second=$!
both() { [ "$("$watch" | grep -cE "^1 +Gwen +($first +$lord|$second +$lord2)\$")" = 2 ]; }
retry 100 both || fail "the two boards' nodes: $("$watch")"
code=0
"$watch" 1 >/dev/null 2>"$work/two.err" || code=$?
[ "$code" = 1 ] && grep -qF "node 1 runs more than once in $run (boards that share it); give each board a KORVA_RUNDIR of its own" "$work/two.err" &&
  grep -qE "^1 +Gwen +$first +$lord\$" "$work/two.err" && grep -qE "^1 +Gwen +$second +$lord2\$" "$work/two.err" ||
  fail "korva-watch 1 on two boards: $code $(cat "$work/two.err")"
kill -TERM "$first" "$second"
wait "$first" "$second" 2>/dev/null || true

# A node that is not running cannot be watched.
code=0
"$watch" 7 2>"$work/none.err" || code=$?
[ "$code" = 1 ] && grep -qF 'node 7 is not running' "$work/none.err" ||
  fail "watching a node that is not there: $code $(cat "$work/none.err")"

echo "watch: ok"
