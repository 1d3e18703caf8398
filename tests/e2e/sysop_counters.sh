#!/usr/bin/env bash
# The sysop's counters for real, in a terminal (tmux): EDIT pages to the second IGM and sets its
# count, the next LOGS writes the lists with that count, and a door run shows them from the
# logs menu of key I.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup counters "${1:-}" korva dosrun
need_tmux
lay_out 1
{ record '' 0; record 'The Arena' 2; record 'The Dark Cave' 1; } > "$korva/LOGGER.DAT"

# run_in DIR COMMAND...: the command through dosrun in that directory, in a fresh terminal; its
# exit code goes to $work/code.
run_in() {
  local dir=$1
  shift
  rm -f "$work/code"
  runs=$((runs + 1))
  cat > "$work/run.sh" <<RUN
cd '$dir'
code=0
'$build/dosrun' $(printf '%q ' "$@")|| code=\$?
echo "\$code" > '$work/code'
RUN
  new_terminal "run$runs" "KORVA_DRIVES=\"$KORVA_DRIVES\" bash --norc --noprofile '$work/run.sh'; sleep 60"
  # The terminal of the run before goes once this one is there, so the panes read are this one's.
  [ "$runs" -eq 1 ] || tmx kill-session -t "run$((runs - 1))"
}
runs=0
ended() {
  retry 100 test -s "$work/code" || fail "$1 did not end"
  [ "$(cat "$work/code")" = 0 ] || fail "$1 ended with $(cat "$work/code")"
}

# EDIT: record 1, then the right arrow to record 2, whose count becomes 41.
run_in "$korva" KORVA.EXE EDIT
wait_for 'KORVA LOGGER.DAT Editor'
wait_for '<1> IGM Name : The Arena'
tmx send-keys Right
wait_for '<1> IGM Name : The Dark Cave'
tmx send-keys 2
tmx send-keys -l 41
tmx send-keys Enter
wait_for '<2> IGM Uses : 41'
tmx send-keys Escape
ended EDIT
logger_holds <(record '' 0; record 'The Arena' 2; record 'The Dark Cave' 41)

# LOGS: the usage list and the Top Ten with the new count, the Dark Cave now first.
run_in "$korva" KORVA.EXE LOGS
ended LOGS
grep -qE '^ +41 +The Dark Cave'$'\r''$' "$korva/LOG1.ASC" ||
  fail "LOG1.ASC is: $(cat -A "$korva/LOG1.ASC" 2>&1)"
grep -qE '^ 1\. +41 The Dark Cave'$'\r''$' "$korva/LOG2.ASC" ||
  fail "LOG2.ASC is: $(cat -A "$korva/LOG2.ASC" 2>&1)"

# A door run: key I, then 1 shows the Top Ten screen that the runs write, a key ends the pause,
# R goes back to the menu and q leaves. The first run writes the screens at its end; the second
# shows them.
run_in "$korva" KORVA.EXE 1 'D:\LORD'
wait_for 'Where would you like to go, Gwen?'
tmx send-keys q
ended "the first door run"
grep -qE '41 The Dark Cave' "$korva/LOG2.KRV" || fail "LOG2.KRV is: $(cat -A "$korva/LOG2.KRV" 2>&1)"
run_in "$korva" KORVA.EXE 1 'D:\LORD'
wait_for 'Where would you like to go, Gwen?'
tmx send-keys i
wait_for 'What would you like to do, Gwen?'
tmx send-keys 1
wait_for "KORVA's Top Ten IGMs."
wait_for_re '1\. +41 The Dark Cave'
wait_for 'Press any key to continue.'
tmx send-keys x
wait_for 'R Return to Main menu'
tmx send-keys r
wait_for 'Where would you like to go, Gwen?'
tmx send-keys q
ended "the second door run"

echo "sysop counters: ok"
