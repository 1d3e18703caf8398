# What the end-to-end scripts share, sourced by each under `set -euo pipefail`: the build
# directory, a work directory and a tmux server of their own (both gone at the end), waiting
# on what a terminal shows, and the installed KORVA of the demo layout.

# e2e_setup NAME BUILD_DIR PROGRAM...: build is the build directory, each program built in it;
# work is a fresh directory and socket the name of this run's own tmux server.
e2e_setup() {
  local name=$1 dir=${2:-} program
  [ -n "$dir" ] || { echo "usage: $(basename "$0") BUILD_DIR" >&2; exit 1; }
  build=$(cd "$dir" && pwd)
  shift 2
  for program; do
    [ -x "$build/$program" ] || { echo "no $build/$program" >&2; exit 1; }
  done
  work=$(cd "$(mktemp -d "/tmp/korva-$name-XXXXXX")" && pwd -P)
  socket="korva-$name-$$"
  # Headless nodes offer their watch sockets here, not in the user's own run directory.
  export KORVA_RUNDIR="$work/run"
  trap e2e_cleanup EXIT
}

need_tmux() { command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }; }

tmx() { tmux -L "$socket" "$@"; }

e2e_cleanup() {
  tmx kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
  cd /
  rm -rf "$work" 2>/dev/null || { sleep 0.2; rm -rf "$work"; }
}

# Ends the test with the message and what every terminal shows.
fail() {
  local session
  echo "FAIL: $*" >&2
  for session in $(tmx list-sessions -F '#{session_name}' 2>/dev/null); do
    echo "---- $session ----" >&2
    tmx capture-pane -p -t "$session" >&2 2>/dev/null || true
  done
  exit 1
}

# retry N COMMAND...: runs the command every tenth of a second until it succeeds, N times at most.
retry() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

pane() { tmx capture-pane -p "$@"; }
pane_grep() { pane | grep -q "$1" -- "$2"; }

# Waits until the pane shows the text (a fixed string), at most 10 seconds.
wait_for() { retry 100 pane_grep -F "$1" || fail "the pane never showed \"$1\""; }
# The same for an extended regular expression.
wait_for_re() { retry 100 pane_grep -E "$1" || fail "the pane never matched /$1/"; }

# new_terminal SESSION COMMAND: an 80 x 25 terminal running the command in a clean environment.
new_terminal() {
  tmx -f /dev/null new-session -d -s "$1" -x 80 -y 25 \
    "env -i PATH=\"$PATH\" HOME=\"$work\" TERM=screen $2"
}

type_line() { tmx send-keys -l "$1"; tmx send-keys Enter; }

# An interactive shell in a terminal, in the work directory, with the terminal modes it found
# in $work/before and run.sh to start programs from it (see start_program).
start_shell() {
  # A shell of its own reports the exit code: an interactive shell would drop the rest of the
  # line after a death by SIGINT.
  cat > "$work/run.sh" <<'RUN'
bash -c 'echo $$ > pid; exec "$@"' run "$@"
echo EXIT=$?
stty -g > after
RUN
  new_terminal main "PS1='PROMPT\$ ' bash --norc --noprofile -i"
  wait_for 'PROMPT$'
  type_line "ulimit -c 0; cd '$work'; stty -g > before"
}

# start_program PROGRAM ARG...: runs it from the shell on a cleared screen. Its pid is kept in
# $work/pid, "EXIT=code" shows once it ends, and the terminal modes then go to $work/after.
start_program() {
  rm -f "$work/after" "$work/pid"
  type_line "clear; bash run.sh$(printf " '%s'" "$@")"
  # Once the pid is there the screen has been cleared: what shows from now on is this run's.
  retry 100 test -s "$work/pid" || fail "$1 did not start"
}

# modes_kept WHAT: the terminal modes after the run are those it found.
modes_kept() {
  retry 50 test -s "$work/after" || true
  cmp -s "$work/before" "$work/after" ||
    fail "$1: terminal modes changed: $(cat "$work/before") -> $(cat "$work/after" 2>&1)"
}

# lay_out NODES: the demo layout in $work/d with a drop file for each node; d, lord and korva
# are its directories, drive D: is d.
lay_out() {
  d="$work/d"
  lord="$d/lord"
  korva="$d/korva"
  bash "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/demo/layout.sh" "$build" "$d" "$1"
  export KORVA_DRIVES="C=/;D=$d"
}

# KORVA installed into LORD by its own INSTALL, its program line made to run locally (/L);
# entry is LORD's line for it, * standing for the node.
install_korva() {
  (cd "$korva" && KORVA_CONSOLE=none "$build/dosrun" KORVA.EXE INSTALL 'D:\LORD' >/dev/null) ||
    fail "the install ended with $?"
  grep -q $'^ KORVA.EXE %1 %2\r$' "$korva/KORVA.BAT" || fail "KORVA.BAT has no program line"
  sed -i 's/^ KORVA.EXE %1 %2\r$/ KORVA.EXE %1 %2 \/L\r/' "$korva/KORVA.BAT"
  entry=$(head -n 1 "$lord/3RDPARTY.DAT" | tr -d '\r')
  [ "$entry" = 'CALL D:\KORVA\KORVA.BAT * D:\LORD\' ] || fail "LORD's entry is: $entry"
}

# KORVA installed into LORD by its own INSTALL, for a caller on a line as LORD would run it;
# entry is LORD's line for it, * standing for the node.
install_korva_for_callers() {
  (cd "$korva" && KORVA_CONSOLE=none "$build/dosrun" KORVA.EXE INSTALL 'D:\LORD' >/dev/null) ||
    fail "the install ended with $?"
  entry=$(head -n 1 "$lord/3RDPARTY.DAT" | tr -d '\r')
}

# remote_drop_file DRIVER: node 1's drop file for a caller on COM1, through INTERNAL (the UART
# driver) or FOSSIL.
remote_drop_file() {
  printf '%s\r\n' 0 3 'RIP NO' 'FAIRY NO' 30 'Gwen' 'Gwen the Bard' 'Level 5' 1 0 0 "$1" \
    'HOST STATUS OFF' 'CLEAN MODE OFF' >"$lord/INFO.1"
}

# record NAME USES: one record of LOGGER.DAT.
record() {
  printf "\\x$(printf %02x ${#1})%s" "$1"
  head -c $((80 - ${#1})) /dev/zero
  printf "\\x$(printf %02x $(($2 & 255)))\\x$(printf %02x $(($2 >> 8)))"
}

# The records of a LOGGER.DAT as "name=uses", for a failure message.
records() {
  local size n bytes
  size=$(stat -c %s "$1") || return 0
  for ((n = 0; n * 83 < size; n++)); do
    read -ra bytes <<< "$(od -An -tu1 -v -j $((n * 83)) -N 83 "$1" | tr '\n' ' ')"
    printf '%s=%s ' "$(dd if="$1" bs=1 skip=$((n * 83 + 1)) count="${bytes[0]}" 2>/dev/null)" \
      "$((${bytes[81]:-0} + 256 * ${bytes[82]:-0}))"
  done
  [ $((size % 83)) -eq 0 ] || printf '(%d bytes over)' $((size % 83))
}

# logger_holds FILE: LOGGER.DAT holds the records in the file.
logger_holds() {
  cmp -s "$1" "$korva/LOGGER.DAT" || fail "LOGGER.DAT holds: $(records "$korva/LOGGER.DAT")"
}

# The names of KORVA.LOG's launches, in order, into logged: every line a whole launch line, the
# last one ended by CR LF.
read_log() {
  local line re=$'^On [0-9]{2}/[0-9]{2}/[0-9]{4} at [0-9]{2}:[0-9]{2}:[0-9]{2}, Gwen entered (.*)\r$'
  logged=()
  while IFS= read -r line; do
    [[ $line =~ $re ]] || fail "KORVA.LOG line: $(printf %s "$line" | cat -A)"
    logged+=("${BASH_REMATCH[1]}")
  done < "$korva/KORVA.LOG"
  tail -c 2 "$korva/KORVA.LOG" | cmp -s - <(printf '\r\n') || fail "KORVA.LOG does not end with CR LF"
}

rule='-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-'

# usage_screen ROW...: LOG1.KRV is the usage screen with these rows.
usage_screen() {
  printf '%s\r\n' "\`3 KORVA's IGMs usage." "\`0$rule" '`3   Use  IGM' '' "$@" |
    cmp -s - "$korva/LOG1.KRV" || fail "LOG1.KRV is: $(cat -A "$korva/LOG1.KRV" 2>&1)"
}
