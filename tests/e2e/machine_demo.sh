#!/usr/bin/env bash
# The machine demo (build/machine_demo) in a real terminal (tmux): the screen is drawn, a typed key and a function
# key arrive, q ends it with exit code 0, and the terminal is left as it was found: the same
# modes, the last screen still showing, the prompt below it. Then the same for the ways out
# by signal.
set -euo pipefail

build=$(cd "${1:?usage: machine_demo.sh BUILD_DIR}" && pwd)
korva="$build/machine_demo"
[ -x "$korva" ] || { echo "no $korva" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }

work=$(mktemp -d)
cd "$work"
socket="korva-e2e-$$"
tmx() { tmux -L "$socket" "$@"; }
cleanup() {
  tmx kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
  cd /
  rm -rf "$work" 2>/dev/null || { sleep 0.2; rm -rf "$work"; }
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "---- pane ----" >&2
  tmx capture-pane -p >&2 || true
  exit 1
}

pane() { tmx capture-pane -p; }

# Waits until the pane shows the text (a fixed string), at most 10 seconds.
wait_for() {
  for _ in $(seq 100); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed \"$1\""
}

# The same for an extended regular expression.
wait_for_re() {
  for _ in $(seq 100); do
    pane | grep -qE -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never matched /$1/"
}

type_line() { tmx send-keys -l "$1"; tmx send-keys Enter; }

tmx -f /dev/null new-session -d -x 80 -y 25 \
  "env -i PATH=\"$PATH\" HOME=\"$work\" TERM=screen PS1='PROMPT\$ ' bash --norc --noprofile -i"
wait_for 'PROMPT$'
type_line "ulimit -c 0; cd '$work'; stty -g > before"

# One run: the program's pid is kept for the signals, and a shell of its own reports the exit
# code (an interactive shell would drop the rest of the line after a death by SIGINT).
cat > run.sh <<'RUN'
bash -c 'echo $$ > pid; exec "$0"' "$1"
echo EXIT=$?
stty -g > after
RUN
run() {
  rm -f after pid
  type_line "clear; bash run.sh '$korva'"
  # Once the pid is there the screen has been cleared: what shows from now on is this run's.
  for _ in $(seq 100); do [ -s pid ] && return 0; sleep 0.1; done
  fail "the program did not start"
}

# A whole run, ended by q.
run
wait_for 'the virtual PC at work'
wait_for 'BIOS tick count'
tmx send-keys x
wait_for 'Key: x'
tmx send-keys F1
wait_for 'scan code 59 (F1)'
# A smaller terminal shows the screen's top left corner, cut at its edge; back at full size the
# whole screen is drawn again.
tmx resize-window -x 40 -y 10
wait_for_re 'KORVA .{1,3} the virtual PC at wo$'
pane | grep -qF 'at work' && fail "the screen was not cut at 40 columns"
tmx resize-window -x 80 -y 25
wait_for 'the virtual PC at work'
wait_for 'scan code 59 (F1)'
# A paste brings more keys at once than the BIOS buffer holds: none of them is lost.
tmx send-keys -l 'abcdefghijklmnoprstuvwxyz0123'
wait_for 'Key: 3'
pane | grep -qF 'Key: v' || fail "keys of the paste were lost"
tmx send-keys q
wait_for 'EXIT=0'
for _ in $(seq 50); do [ -s after ] && break; sleep 0.1; done
screen=$(pane)
grep -qF 'the virtual PC at work' <<<"$screen" || fail "the last screen is gone after the end"
grep -qF 'Key: 3' <<<"$screen" || fail "the last screen is gone after the end"
# The prompt comes back on a line of its own below the screen.
grep -A1 -F 'EXIT=0' <<<"$screen" | tail -1 | grep -qF 'PROMPT$' || fail "no prompt below the screen"
cmp -s before after || fail "terminal modes changed: $(cat before) -> $(cat after)"

# The ways out by signal: the terminal is restored every time. A crash signal keeps its own
# effect, which under a sanitizer is the sanitizer's report and its exit code.
for case in TERM:143 HUP:129 INT:130 USR1:138 PIPE:141 ALRM:142 SEGV:any; do
  sig=${case%%:*}
  want=${case##*:}
  run
  wait_for 'BIOS tick count'
  kill "-$sig" "$(cat "$work/pid")"
  if [ "$want" = any ]; then wait_for "EXIT="; else wait_for "EXIT=$want"; fi
  for _ in $(seq 50); do [ -s after ] && break; sleep 0.1; done
  pane | grep -q 'EXIT=0$' && fail "SIG$sig was reported as success"
  cmp -s before after || fail "SIG$sig left the terminal changed: $(cat before) -> $(cat after)"
done

echo "machine demo: ok"
