#!/usr/bin/env bash
# Two nodes on the same LORD and KORVA directories, each in its own batch loop through dosrun
# in its own terminal (tmux), pressing the same IGM at the same moment, round after round:
# every launch is counted once, each name gets one record, and the launch log holds whole
# lines only.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup nodes "${1:-}" korva dosrun
need_tmux
rounds=15

lay_out "1 2"
# IGMs that hand the caller back at once.
for igm in "$lord"/igms/*.EXE; do
  printf '#!/bin/sh\nexit 0\n' > "$igm"
done
install_korva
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
  new_terminal "n$node" "KORVA_DRIVES=\"$KORVA_DRIVES\" bash --norc --noprofile '$work/run$node.sh'; sleep 60"
  : > "$work/term$node.log"
  tmx pipe-pane -t "n$node" -o "cat >> '$work/term$node.log'"
done
touch "$work/go"

# Node N shows the menu of its run number R: R banners drawn so far, and the prompt on screen.
prompt='Where would you like to go, Gwen?'
at_menu() {
  [ "$(grep -aoF 'Compiled using' "$work/term$1.log" | wc -l)" -ge "$2" ] &&
    pane -t "n$1" | grep -qF -- "$prompt"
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
  retry 100 test -s "$work/code$node" || fail "node $node did not leave its batch loop"
  [ "$(cat "$work/code$node")" = 0 ] || fail "node $node: dosrun ended with $(cat "$work/code$node")"
  [ ! -e "$lord/KV$node.BAT" ] || fail "KV$node.BAT left behind"
done

# LOGGER.DAT: each name once, in the order first launched, with both nodes' launches.
uses=()
for key in 1 2 3; do
  uses+=($((2 * ((rounds - key) / 3 + 1))))
done
logger_holds <(
  record '' 0
  for key in 1 2 3; do record "${names[key - 1]}" "${uses[key - 1]}"; done
)

# KORVA.LOG: whole lines only, two per round, round after round.
read_log
[ "${#logged[@]}" -eq $((2 * rounds)) ] || fail "KORVA.LOG has ${#logged[@]} lines"
[ "${logged[*]}" = "${expected_log[*]}" ] || fail "KORVA.LOG names: ${logged[*]}"

# The lists the nodes kept bringing up to date are as the install left them, and the usage
# screen that the last run wrote is whole.
cmp -s "$work/dat.before" "$lord/3RDPARTY.DAT" || fail "3RDPARTY.DAT is: $(cat -A "$lord/3RDPARTY.DAT")"
cmp -s "$work/krv.before" "$korva/3RDPARTY.KRV" || fail "3RDPARTY.KRV is: $(cat -A "$korva/3RDPARTY.KRV")"
usage_screen "\`4$(printf %6d "${uses[0]}")  ${names[0]}" "\`1$(printf %6d "${uses[1]}")  ${names[1]}" \
  "\`4$(printf %6d "${uses[2]}")  ${names[2]}"

echo "two nodes: ok"
