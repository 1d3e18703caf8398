#!/usr/bin/env bash
# Every way a board hands KORVA its caller, with the test playing the BBS: the caller's socket
# inherited by dosrun (telnet-fd), the caller bridged to standard input and output through a
# pseudo-terminal (stdio), a serial device (tty, on a pseudo-terminal), and the door script
# that a Linux BBS runs with the node and the socket's number (and its arguments refused when
# they are no plain numbers), and two nodes through it at once on one LORD directory. Each time
# LORD's entry runs through dosrun: the caller reaches the menu, plays an IGM on the same line,
# comes back, leaves with Q, and the node's drop file is written back.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup ways "${1:-}" korva dosrun tools/caller
caller="$build/tools/caller"
door="$(cd "$(dirname "$0")/../../scripts" && pwd)/korva-door"
lay_out 1
(cd "$korva" && KORVA_CONSOLE=none "$build/dosrun" KORVA.EXE INSTALL 'D:\LORD' >/dev/null) ||
  fail "the install ended with $?"
entry=$(head -n 1 "$lord/3RDPARTY.DAT" | tr -d '\r')
cd "$work"

# drop_files NODE...: the drop file LORD writes for each node's caller on COM1, 30 minutes left.
drop_files() {
  local node
  remote_drop_file INTERNAL
  cp "$lord/INFO.1" info.before
  for node; do cp info.before "$lord/INFO.$node"; done
}

# written_back WAY NODE: the node's INFO.N holds the same lines, the minutes left no more than
# there were.
written_back() {
  local i info="$lord/INFO.$2"
  mapfile -t before <info.before
  mapfile -t after <"$info"
  [ "${#after[@]}" -eq 14 ] || fail "$1: INFO.$2 has ${#after[@]} lines"
  for i in $(seq 0 13); do
    [ "$i" -eq 4 ] || [ "${after[i]}" = "${before[i]}" ] ||
      fail "$1: INFO.$2 line $((i + 1)) is: ${after[i]}"
  done
  [[ ${after[4]} =~ ^([0-9]+)$'\r'$ ]] && [ "${BASH_REMATCH[1]}" -le 30 ] ||
    fail "$1: INFO.$2 minutes left: $(printf %s "${after[4]}" | cat -A)"
  [ ! -e "$lord/KV$2.BAT" ] || fail "$1: KV$2.BAT left behind"
}

# visit NODE: what the caller does on every way: the menu, the Tavern and back, Q.
visit() {
  printf '%s\n' 'expect Where would you like to go, Gwen?' 'send 3' \
    'expect TAVERN, a demo IGM of the KORVA demo' "expect Node number  : $1" \
    'expect Press Enter to go back' 'send \r' 'expect Where would you like to go, Gwen?' 'send Q'
}

# board_ended WAY PID: the BBS's door command ended with exit code 0.
board_ended() {
  local code=0
  wait "$2" || code=$?
  [ "$code" = 0 ] || fail "$1: the door ended with $code: $(cat "$1.err")"
}

# ---- The socket inherited: the BBS holds the caller's TCP connection (which side dialled
# does not matter to the door) and runs LORD's entry through dosrun with it as descriptor 5.
# start_telnet WAY NODE COMMAND...: the node's caller, and the command run with the connection
# on descriptor 5, both in the background (their pids in callers[WAY] and boards[WAY]).
declare -A callers boards
start_telnet() {
  local way=$1 node=$2
  shift 2
  rm -f "$way.port"
  { visit "$node"; echo expect-hangup; } | "$caller" listen "$way.port" >"$way.caller" &
  callers[$way]=$!
  retry 100 test -s "$way.port" || fail "$way: the caller never listened"
  exec 5<>"/dev/tcp/127.0.0.1/$(cat "$way.port")"
  (cd "$lord" && exec "$@") 2>"$way.err" &
  boards[$way]=$!
  exec 5>&- # the door's now: it hangs up by closing it
}
# finish_telnet WAY NODE: the caller did all it meant to, the door ended, INFO.N written back.
finish_telnet() {
  wait "${callers[$1]}" || fail "$1: the caller failed: $(cat "$1.caller")"
  board_ended "$1" "${boards[$1]}"
  written_back "$1" "$2"
}
telnet_way() {
  drop_files 1
  start_telnet "$@"
  finish_telnet "$1" "$2"
}
telnet_way telnet-fd 1 env KORVA_COM1=telnet-fd:5 KORVA_CONSOLE=none "$build/dosrun" "${entry//\*/1}"

# ---- The door script, as the BBS runs it: node 1, the socket on descriptor 5, LORD's directory.
telnet_way door-script 1 env PATH="$build:$PATH" "$door" 1 5 "$lord"

# Its arguments are plain numbers or nothing runs: each of these ends with exit code 2 and one
# line, the drop file untouched. A semicolon, a path or a space would reach a file name or the
# DOS command line.
drop_files 1
for args in '1;X 5 LORD' '../1 5 LORD' '0 5 LORD' '256 5 LORD' '01 5 LORD' '1 5;X LORD' \
  '1 -1 LORD' '1 5/.. LORD' '1 0x5 LORD' '1 5' '1 5 LORD X' "1 5 $work/nowhere"; do
  read -ra words <<<"${args//LORD/$lord}"
  code=0
  env PATH="$build:$PATH" "$door" "${words[@]}" 2>refused.err </dev/null >/dev/null || code=$?
  [ "$code" = 2 ] || fail "korva-door $args ended with $code"
  [ "$(wc -l <refused.err)" = 1 ] && grep -q '^korva-door: ' refused.err ||
    fail "korva-door $args said: $(cat refused.err)"
done
code=0
env PATH="$build:$PATH" "$door" 2 5 "$lord" 2>refused.err </dev/null || code=$?
[ "$code" = 2 ] && grep -q 'no drop file for node 2' refused.err || fail "node 2 without INFO.2: $code $(cat refused.err)"
cmp -s info.before "$lord/INFO.1" || fail "a refused door run changed INFO.1"
# LORD's files in another case are found as DOS finds them: the run gets as far as the line.
mkdir lower
head -n 1 "$lord/3RDPARTY.DAT" >lower/3rdparty.dat
cp info.before lower/info.1
code=0
env PATH="$build:$PATH" "$door" 1 5 "$work/lower" 2>refused.err </dev/null 5</dev/null || code=$?
[ "$code" = 2 ] && grep -q '^dosrun: KORVA_COM1: "telnet-fd:5": descriptor is no open socket$' refused.err ||
  fail "korva-door with lower-case names: $code $(cat refused.err)"

# ---- A serial device and the stdio bridge, both on a pseudo-terminal whose master side is the
# caller. The caller's script comes through a pipe, so it is ended only once the door is done.
# pty_way WAY HOW COMMAND...: the command run with the pseudo-terminal as its device (HOW
# device), or on its standard input and output: as a fresh pseudo-terminal is, line editing
# and echo on (stdio), or raw, as a bridge may hand it over (stdio-raw). The device's modes
# are the same after the run.
pty_way() {
  local way=$1 how=$2 pid
  shift 2
  drop_files 1
  rm -f pty "$way.script"
  mkfifo "$way.script"
  "$caller" pty pty <"$way.script" >"$way.caller" &
  local caller_pid=$!
  exec 7>"$way.script"
  retry 100 test -s pty || fail "$way: no pseudo-terminal"
  dev=$(cat pty)
  [ "$how" != stdio-raw ] || stty -F "$dev" raw -echo
  modes=$(stty -g -F "$dev")
  if [ "$how" = device ]; then
    (cd "$lord" && exec "$@" </dev/null >/dev/null) 2>"$way.err" &
  else
    (cd "$lord" && exec "$@" <"$dev" >"$dev") 2>"$way.err" &
  fi
  pid=$!
  visit 1 >&7
  board_ended "$way" "$pid"
  [ "$(stty -g -F "$dev" 2>&1)" = "$modes" ] ||
    fail "$way: the device's modes changed: $modes -> $(stty -g -F "$dev" 2>&1)"
  exec 7>&-
  wait "$caller_pid" || fail "$way: the caller failed: $(cat "$way.caller")"
  written_back "$way" 1
}
pty_way stdio stdio env KORVA_COM1=stdio "$build/dosrun" "${entry//\*/1}"
pty_way stdio-raw stdio-raw env KORVA_COM1=stdio "$build/dosrun" "${entry//\*/1}"
# The device is known only once the pseudo-terminal is there: the command reads its name then.
pty_way tty device bash -c 'KORVA_COM1="tty:$(cat "$0"),baud=38400" KORVA_CONSOLE=none exec "$1" "$2"' \
  "$work/pty" "$build/dosrun" "${entry//\*/1}"

# ---- Two nodes on the same LORD and KORVA directories at once, each through the door script
# with its own caller: both are served, each drop file is written back, and the counter holds
# every launch of the ways above and of both nodes.
drop_files 1 2
start_telnet node1 1 env PATH="$build:$PATH" "$door" 1 5 "$lord"
start_telnet node2 2 env PATH="$build:$PATH" "$door" 2 5 "$lord"
finish_telnet node1 1
finish_telnet node2 2
logger_holds <(record '' 0; record 'The Tavern' 7)

echo "every way in: ok"
