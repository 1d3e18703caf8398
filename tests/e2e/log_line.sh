#!/usr/bin/env bash
# The BBS's log line that ends every door run, as a BBS gets it from the door command: a
# caller who leaves, one who plays an IGM and comes back, one who hangs up at the menu, one who
# sits idle past the keyboard time-out, and a TERM from the BBS. Each run of the door ends with
# exactly one "korva: node N: CALLER: REASON; M minutes left" on standard error, and the door
# command with 0 (by the signal after the TERM).
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup log_line "${1:-}" korva dosrun tools/caller
door="$(cd "$(dirname "$0")/../../scripts" && pwd)/korva-door"
export PATH="$build:$PATH"
lay_out 1
rm "$korva/KORVA.EXE"
"$door" install "$lord" "$korva" >/dev/null || fail "the install ended with $?"
# A keyboard time-out of five seconds, on KORVA's line of KORVA.BAT.
sed -i 's/^ KORVA.EXE %1 %2\r$/ KORVA.EXE %1 %2 \/K5\r/' "$korva/KORVA.BAT"
cd "$work"

# run_door NAME: the door command for a telnet caller whose script comes on standard input;
# its standard error in NAME.err.
run_door() {
  local code=0
  remote_drop_file INTERNAL
  rm -f port
  "$build/tools/caller" listen port >"$1.caller" &
  local caller=$!
  retry 100 test -s port || fail "$1: the caller never listened"
  exec 5<>"/dev/tcp/127.0.0.1/$(cat port)"
  "$door" 1 5 "$lord" 2>"$1.err" </dev/null || code=$?
  exec 5>&-
  wait "$caller" || fail "$1: the caller: $(cat "$1.caller")"
  [ "$code" = 0 ] || fail "$1: the door command ended with $code: $(cat "$1.err")"
}

# logged NAME REASON...: the log lines of the run, in order, with any minutes up to 30.
logged() {
  local name=$1 line i=0
  shift
  mapfile -t lines <"$name.err"
  [ "${#lines[@]}" = $# ] || fail "$name: standard error was: $(cat "$name.err")"
  for reason; do
    line=${lines[i++]}
    [[ $line =~ ^korva:\ node\ 1:\ Gwen:\ (.*)\;\ ([0-9]+)\ minutes\ left$ ]] &&
      [ "${BASH_REMATCH[1]}" = "$reason" ] && [ "${BASH_REMATCH[2]}" -le 30 ] ||
      fail "$name: log line $i is: $line"
  done
}

printf '%s\n' 'expect Where would you like to go, Gwen?' 'send Q' expect-hangup | run_door quit
logged quit quit

printf '%s\n' 'expect Where would you like to go, Gwen?' 'send 3' 'expect Press Enter to go back' \
  'send \r' 'expect Where would you like to go, Gwen?' 'send \r' expect-hangup | run_door launch
logged launch "launched The Tavern" quit

printf '%s\n' 'expect Where would you like to go, Gwen?' hangup | run_door hangup
logged hangup "carrier lost"

# The caller's first key starts the time-out (the message is the sysop's screen's only).
printf '%s\n' 'expect Where would you like to go, Gwen?' 'send x' expect-hangup | run_door idle
logged idle "keyboard time-out"

# A TERM from the BBS while the caller is at the menu (the caller says so by saving its screen).
remote_drop_file INTERNAL
rm -f port at-menu
printf '%s\n' 'expect Where would you like to go, Gwen?' "save $work/at-menu" expect-hangup |
  "$build/tools/caller" listen port >term.caller &
caller=$!
retry 100 test -s port || fail "term: the caller never listened"
exec 5<>"/dev/tcp/127.0.0.1/$(cat port)"
"$door" 1 5 "$lord" 2>term.err </dev/null &
board=$!
exec 5>&-
retry 150 test -e at-menu || fail "term: the caller never reached the menu"
kill -TERM "$board"
code=0
wait "$board" || code=$?
[ "$code" = 143 ] || fail "term: the door command ended with $code: $(cat term.err)"
wait "$caller" || fail "term: the caller: $(cat term.caller)"
logged term signal

echo "log line: ok"
