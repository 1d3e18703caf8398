#!/usr/bin/env bash
# Two nodes on the same LORD and KORVA directories, each in its own batch loop through dosrun
# in its own terminal (tmux), pressing the same IGM at the same moment, round after round:
# every launch is counted once, each name gets one record, and the launch log holds whole
# lines only.
set -euo pipefail

build=$(cd "${1:?usage: two_nodes.sh BUILD_DIR}" && pwd)
for program in korva dosrun; do
  [ -x "$build/$program" ] || { echo "no $build/$program" >&2; exit 1; }
done
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
layout="$here/../../scripts/demo/layout.sh"
rounds=15

work=$(cd "$(mktemp -d /tmp/korva-nodes-XXXXXX)" && pwd -P)
socket="korva-nodes-$$"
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
  for node in 1 2; do
    echo "---- node $node ----" >&2
    tmx capture-pane -p -t "n$node" >&2 2>/dev/null || true
  done
  exit 1
}

d="$work/d"
lord="$d/lord"
korva="$d/korva"
bash "$layout" "$build" "$d" "1 2"
# IGMs that hand the caller back at once.
for igm in "$lord"/igms/*.EXE; do
  printf '#!/bin/sh\nexit 0\n' > "$igm"
done
export KORVA_DRIVES="C=/;D=$d"

(cd "$korva" && KORVA_CONSOLE=none "$build/dosrun" KORVA.EXE INSTALL 'D:\LORD' >/dev/null) ||
  fail "the install ended with $?"
grep -q $'^ KORVA.EXE %1 %2\r$' "$korva/KORVA.BAT" || fail "KORVA.BAT has no program line"
sed -i 's/^ KORVA.EXE %1 %2\r$/ KORVA.EXE %1 %2 \/L\r/' "$korva/KORVA.BAT"
entry=$(head -n 1 "$lord/3RDPARTY.DAT" | tr -d '\r')
cp "$lord/3RDPARTY.DAT" "$work/dat.before"
cp "$korva/3RDPARTY.KRV" "$work/krv.before"

# Each node waits for the go, so that its terminal output is recorded from the first banner.
for node in 1 2; do
  cat > "$work/run$node.sh" <<RUN
while [ ! -e '$work/go' ]; do sleep 0.05; done
cd '$lord'
code=0
'$build/dosrun' '${entry//\*/$node}' || code=\$?
echo "\$code" > '$work/code$node'
RUN
  tmx -f /dev/null new-session -d -s "n$node" -x 80 -y 25 \
    "env -i PATH=\"$PATH\" HOME=\"$work\" TERM=screen KORVA_DRIVES=\"$KORVA_DRIVES\" bash --norc --noprofile '$work/run$node.sh'; sleep 60"
  : > "$work/term$node.log"
  tmx pipe-pane -t "n$node" -o "cat >> '$work/term$node.log'"
done
touch "$work/go"

# Node N shows the menu of its run number R: R banners drawn so far, and the prompt on screen.
prompt='Where would you like to go, Gwen?'
at_menu() {
  [ "$(grep -aoF 'Compiled using' "$work/term$1.log" | wc -l)" -ge "$2" ] &&
    tmx capture-pane -p -t "n$1" | grep -qF -- "$prompt"
}
both_at_menu() {
  for _ in $(seq 200); do
    at_menu 1 "$1" && at_menu 2 "$1" && return 0
    sleep 0.05
  done
  fail "run $1 never showed the menu on both nodes"
}

expected_log=()
names=('The Dark Cave' 'The Arena' 'The Tavern')
for round in $(seq "$rounds"); do
  both_at_menu "$round"
  key=$(((round - 1) % 3 + 1))
  tmx send-keys -t n1 "$key" \; send-keys -t n2 "$key"
  expected_log+=("${names[key - 1]}" "${names[key - 1]}")
done
both_at_menu $((rounds + 1))
tmx send-keys -t n1 q \; send-keys -t n2 q
for node in 1 2; do
  for _ in $(seq 100); do [ -s "$work/code$node" ] && break; sleep 0.1; done
  [ -s "$work/code$node" ] || fail "node $node did not leave its batch loop"
  [ "$(cat "$work/code$node")" = 0 ] || fail "node $node: dosrun ended with $(cat "$work/code$node")"
  [ ! -e "$lord/KV$node.BAT" ] || fail "KV$node.BAT left behind"
done

# LOGGER.DAT: each name once, in the order first launched, with both nodes' launches.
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
uses=()
for key in 1 2 3; do
  uses+=($((2 * ((rounds - key) / 3 + 1))))
done
{
  record '' 0
  for key in 1 2 3; do record "${names[key - 1]}" "${uses[key - 1]}"; done
} > "$work/logger.expected"
cmp -s "$work/logger.expected" "$korva/LOGGER.DAT" ||
  fail "LOGGER.DAT holds: $(records "$korva/LOGGER.DAT")"

# KORVA.LOG: whole lines only, two per round, round after round.
line_re=$'^On [0-9]{2}/[0-9]{2}/[0-9]{4} at [0-9]{2}:[0-9]{2}:[0-9]{2}, Gwen entered (.*)\r$'
logged=()
while IFS= read -r line; do
  [[ $line =~ $line_re ]] || fail "KORVA.LOG line: $(printf %s "$line" | cat -A)"
  logged+=("${BASH_REMATCH[1]}")
done < "$korva/KORVA.LOG"
[ "${#logged[@]}" -eq $((2 * rounds)) ] || fail "KORVA.LOG has ${#logged[@]} lines"
[ "${logged[*]}" = "${expected_log[*]}" ] || fail "KORVA.LOG names: ${logged[*]}"
tail -c 2 "$korva/KORVA.LOG" | cmp -s - <(printf '\r\n') || fail "KORVA.LOG does not end with CR LF"

# The lists the nodes kept bringing up to date are as the install left them, and the usage
# screen that the last run wrote is whole.
cmp -s "$work/dat.before" "$lord/3RDPARTY.DAT" || fail "3RDPARTY.DAT is: $(cat -A "$lord/3RDPARTY.DAT")"
cmp -s "$work/krv.before" "$korva/3RDPARTY.KRV" || fail "3RDPARTY.KRV is: $(cat -A "$korva/3RDPARTY.KRV")"
rule='-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-'
printf '%s\r\n' "\`3 KORVA's IGMs usage." "\`0$rule" '`3   Use  IGM' '' \
  "\`4$(printf %6d "${uses[0]}")  ${names[0]}" "\`1$(printf %6d "${uses[1]}")  ${names[1]}" \
  "\`4$(printf %6d "${uses[2]}")  ${names[2]}" | cmp -s - "$korva/LOG1.KRV" ||
  fail "LOG1.KRV is: $(cat -A "$korva/LOG1.KRV" 2>&1)"

echo "two nodes: ok"
