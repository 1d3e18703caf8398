#!/usr/bin/env bash
# The installed batch loop run for real: LORD's entry through dosrun in a terminal (tmux), an
# IGM launched, the caller back at the menu, launched again, then another IGM, then q. Checks
# the launch file while the IGM runs and, at the end, the counters, the launch log, both
# statistics screens, the drop file written back and the terminal left as found.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup loop "${1:-}" korva dosrun
need_tmux
lay_out 1
install_korva
entry=${entry//\*/1}
cp "$lord/INFO.1" "$work/info.before"

# What LORD does: runs the entry in its own directory; the exit code and the terminal modes
# before and after are kept for the checks.
cat > "$work/run.sh" <<RUN
stty -g > '$work/before'
cd '$lord'
code=0
'$build/dosrun' '$entry' || code=\$?
stty -g > '$work/after'
echo "\$code" > '$work/code'
RUN
new_terminal main "KORVA_DRIVES=\"$KORVA_DRIVES\" bash --norc --noprofile '$work/run.sh'; sleep 60"

prompt='Where would you like to go, Gwen?'
wait_for 'Many Other Places'
wait_for "$prompt"

# Key, IGM file name, display name: the IGM must run with the node number, with KV1.BAT
# holding its command line; Enter brings the caller back to a fresh menu, which has removed
# KV1.BAT again.
launch() {
  tmx send-keys "$1"
  wait_for "$2, a demo IGM of the KORVA demo"
  wait_for "Started as   : $lord/igms/$2.EXE 1"
  wait_for "Node number  : 1"
  printf 'D:\\LORD\\IGMS\\%s.EXE 1\r\n' "$2" | cmp -s - "$lord/KV1.BAT" ||
    fail "KV1.BAT for $3 holds: $(cat -A "$lord/KV1.BAT" 2>&1)"
  tmx send-keys Enter
  wait_for "$prompt"
  [ ! -e "$lord/KV1.BAT" ] || fail "KV1.BAT still there after coming back from $3"
}
launch 2 ARENA 'The Arena'
launch 2 ARENA 'The Arena'
launch 1 CAVE 'The Dark Cave'
tmx send-keys q
retry 100 test -s "$work/code" || fail "the batch loop did not end after q"
[ "$(cat "$work/code")" = 0 ] || fail "dosrun ended with $(cat "$work/code")"
modes_kept "the batch loop"
[ ! -e "$lord/KV1.BAT" ] || fail "KV1.BAT left behind"

# LOGGER.DAT: the placeholder, then each name in the order first launched, with its uses.
logger_holds <(record '' 0; record 'The Arena' 2; record 'The Dark Cave' 1)

# KORVA.LOG: one line per launch, in order.
read_log
[ "${logged[*]}" = 'The Arena The Arena The Dark Cave' ] || fail "KORVA.LOG names: ${logged[*]}"

# The statistics screens as the last run left them.
usage_screen '`4     2  The Arena' '`1     1  The Dark Cave'
printf '%s\r\n' "\`3 KORVA's Top Ten IGMs." "\`0$rule" '`3 #     Use IGM' '' \
  '`4 1.      2 The Arena' '`1 2.      1 The Dark Cave' | cmp -s - "$korva/LOG2.KRV" ||
  fail "LOG2.KRV is: $(cat -A "$korva/LOG2.KRV" 2>&1)"

# INFO.1 as LORD reads it back: the same lines, the minutes left no more than it had.
mapfile -t before < "$work/info.before"
mapfile -t after < "$lord/INFO.1"
[ "${#after[@]}" -eq 14 ] || fail "INFO.1 has ${#after[@]} lines"
for i in $(seq 0 13); do
  [ "$i" -eq 4 ] && continue
  [ "${after[i]}" = "${before[i]}" ] || fail "INFO.1 line $((i + 1)) is: ${after[i]}"
done
[[ ${after[4]} =~ ^([0-9]+)$'\r'$ ]] && [ "${BASH_REMATCH[1]}" -le 30 ] ||
  fail "INFO.1 minutes left: $(printf %s "${after[4]}" | cat -A)"

echo "batch loop: ok"
