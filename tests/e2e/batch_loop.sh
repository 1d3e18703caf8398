#!/usr/bin/env bash
# The installed batch loop run for real: LORD's entry through dosrun in a terminal (tmux), an
# IGM launched, the caller back at the menu, launched again, then another IGM, then q. Checks
# the launch file while the IGM runs and, at the end, the counters, the launch log, both
# statistics screens, the drop file written back and the terminal left as found.
set -euo pipefail

build=$(cd "${1:?usage: batch_loop.sh BUILD_DIR}" && pwd)
for program in korva dosrun; do
  [ -x "$build/$program" ] || { echo "no $build/$program" >&2; exit 1; }
done
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
layout="$here/../../scripts/demo/layout.sh"

work=$(cd "$(mktemp -d /tmp/korva-loop-XXXXXX)" && pwd -P)
socket="korva-loop-$$"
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
  tmx capture-pane -p >&2 2>/dev/null || true
  exit 1
}

pane() { tmx capture-pane -p; }
wait_for() {
  for _ in $(seq 100); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed \"$1\""
}

d="$work/d"
lord="$d/lord"
korva="$d/korva"
bash "$layout" "$build" "$d" 1
export KORVA_DRIVES="C=/;D=$d"

(cd "$korva" && KORVA_CONSOLE=none "$build/dosrun" KORVA.EXE INSTALL 'D:\LORD' >/dev/null) ||
  fail "the install ended with $?"
grep -q $'^ KORVA.EXE %1 %2\r$' "$korva/KORVA.BAT" || fail "KORVA.BAT has no program line"
sed -i 's/^ KORVA.EXE %1 %2\r$/ KORVA.EXE %1 %2 \/L\r/' "$korva/KORVA.BAT"
entry=$(head -n 1 "$lord/3RDPARTY.DAT" | tr -d '\r')
[ "$entry" = 'CALL D:\KORVA\KORVA.BAT * D:\LORD\' ] || fail "LORD's entry is: $entry"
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

tmx -f /dev/null new-session -d -x 80 -y 25 \
  "env -i PATH=\"$PATH\" HOME=\"$work\" TERM=screen KORVA_DRIVES=\"$KORVA_DRIVES\" bash --norc --noprofile '$work/run.sh'; sleep 60"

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
for _ in $(seq 100); do [ -s "$work/code" ] && break; sleep 0.1; done
[ -s "$work/code" ] || fail "the batch loop did not end after q"
[ "$(cat "$work/code")" = 0 ] || fail "dosrun ended with $(cat "$work/code")"
cmp -s "$work/before" "$work/after" || fail "terminal modes changed"
[ ! -e "$lord/KV1.BAT" ] || fail "KV1.BAT left behind"

# LOGGER.DAT: the placeholder, then each name in the order first launched, with its uses.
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
{ record '' 0; record 'The Arena' 2; record 'The Dark Cave' 1; } > "$work/logger.expected"
cmp -s "$work/logger.expected" "$korva/LOGGER.DAT" ||
  fail "LOGGER.DAT holds: $(records "$korva/LOGGER.DAT")"

# KORVA.LOG: one line per launch, in order.
line_re=$'^On [0-9]{2}/[0-9]{2}/[0-9]{4} at [0-9]{2}:[0-9]{2}:[0-9]{2}, Gwen entered (.*)\r$'
names=()
while IFS= read -r line; do
  [[ $line =~ $line_re ]] || fail "KORVA.LOG line: $(printf %s "$line" | cat -A)"
  names+=("${BASH_REMATCH[1]}")
done < "$korva/KORVA.LOG"
[ "${names[*]}" = 'The Arena The Arena The Dark Cave' ] || fail "KORVA.LOG names: ${names[*]}"
tail -c 2 "$korva/KORVA.LOG" | cmp -s - <(printf '\r\n') || fail "KORVA.LOG does not end with CR LF"

# The statistics screens as the last run left them.
rule='-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-'
printf '%s\r\n' "\`3 KORVA's IGMs usage." "\`0$rule" '`3   Use  IGM' '' \
  '`4     2  The Arena' '`1     1  The Dark Cave' | cmp -s - "$korva/LOG1.KRV" ||
  fail "LOG1.KRV is: $(cat -A "$korva/LOG1.KRV" 2>&1)"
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
