#!/usr/bin/env bash
# The storm: NODES telnet callers at once (default 32), each on a node of its own that the door
# script runs through dosrun in the installed batch loop, all launching IGMs at the same moment,
# round after round, for SECONDS (default 180). Meanwhile the sysop's LOGS mode writes its
# reports over and over, an IGM installer appends entries to LORD's list now and then, and a
# watcher reads every shared file many times a second. Then: every launch the callers saw is
# counted once in LOGGER.DAT and logged once in KORVA.LOG, every appended entry reached KORVA's
# list once, no node ended with "Major Error" or left its KV<node>.BAT, every drop file was
# written back, and the watcher never saw a file missing, torn or half written.
# usage: storm.sh BUILD_DIR [NODES] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/lib/common.sh"

e2e_setup storm "${1:-}" korva dosrun tools/storm tools/storm_watch
nodes=${2:-32}
seconds=${3:-180}
door="$here/../../scripts/korva-door"
names=('The Dark Cave' 'The Arena' 'The Tavern')

lay_out "$(seq -s ' ' "$nodes")"
install_korva_for_callers
# Launches logged (/L) as well as counted.
sed -i 's/^ KORVA.EXE %1 %2\r$/ KORVA.EXE %1 %2 \/L\r/' "$korva/KORVA.BAT"
grep -q $'^ KORVA.EXE %1 %2 /L\r$' "$korva/KORVA.BAT" || fail "KORVA.BAT has no program line"
# The drop files for callers on COM1, a day's minutes left: every run takes its minute at least.
minutes=1440
for node in $(seq "$nodes"); do
  printf '%s\r\n' 0 3 'RIP NO' 'FAIRY NO' "$minutes" 'Gwen' 'Gwen the Bard' 'Level 5' 1 0 0 INTERNAL \
    'HOST STATUS OFF' 'CLEAN MODE OFF' >"$lord/INFO.$node"
done
head_dat=$(cat -A "$lord/3RDPARTY.DAT")

"$build/tools/storm_watch" "$lord" "$korva" "$work/stop" >"$work/watch.out" 2>"$work/watch.err" &
watcher=$!

# The sysop's LOGS mode, over and over while the storm lasts.
(
  cd "$korva"
  runs=0
  while [ ! -e "$work/stop" ]; do
    KORVA_CONSOLE=none "$build/dosrun" KORVA.EXE LOGS >/dev/null 2>>"$work/logs.err" ||
      echo "LOGS ended with $?" >>"$work/logs.err"
    runs=$((runs + 1))
    echo "$runs" >"$work/logs.runs"
    sleep 0.5
  done
) &
logs=$!

# An IGM installer appending its entry to LORD's list, in the first half of the storm.
appends=$(((seconds + 9) / 10))
(
  for n in $(seq "$appends"); do
    sleep "$(awk "BEGIN { print $seconds / 2 / $appends }")"
    [ ! -e "$work/stop" ] || break
    printf '%s\r\n' 'D:\LORD\IGMS\TAVERN.EXE *' "\`2Extra $n" >>"$lord/3RDPARTY.DAT"
    echo "$n" >"$work/appended"
  done
) &
appender=$!

stopped() {
  touch "$work/stop"
  wait "$appender" "$logs" || true
}
code=0
PATH="$build:$PATH" "$build/tools/storm" "$nodes" "$seconds" "$door" "$lord" "$work" || code=$?
stopped
watched=0
wait "$watcher" || watched=$?
cat "$work/watch.out"
# What a failed node showed, received and said; what the watcher saw.
failed_nodes() {
  local f
  for f in "$work"/node*.screen; do
    [ -e "$f" ] || continue
    echo "---- ${f%.screen}: the screen, the last bytes received, its standard error"
    cat "$f"
    tail -c 400 "${f%.screen}.got" | cat -v
    echo
    head -c 1000 "${f%.screen}.err"
  done | head -c 20000
  head -c 4000 "$work/watch.err"
}
[ "$code" = 0 ] || fail "the storm failed ($code): $(failed_nodes)"
[ "$watched" = 0 ] || fail "the watcher saw: $(cat "$work/watch.err")"
[ ! -s "$work/logs.err" ] || fail "LOGS: $(head -20 "$work/logs.err")"

# LOGGER.DAT: each name's count is the launches the callers saw of it.
size=$(stat -c %s "$korva/LOGGER.DAT")
[ $((size % 83)) -eq 0 ] || fail "LOGGER.DAT is $size bytes"
declare -A counted
for ((n = 1; n * 83 < size; n++)); do
  read -ra bytes <<<"$(od -An -tu1 -v -j $((n * 83)) -N 83 "$korva/LOGGER.DAT" | tr '\n' ' ')"
  name=$(dd if="$korva/LOGGER.DAT" bs=1 skip=$((n * 83 + 1)) count="${bytes[0]}" 2>/dev/null)
  [ -z "${counted[$name]+x}" ] || fail "LOGGER.DAT holds \"$name\" twice"
  counted[$name]=$((bytes[81] + 256 * bytes[82]))
done
read_log
declare -A logged_uses
for name in "${logged[@]}"; do logged_uses[$name]=$((${logged_uses[$name]:-0} + 1)); done
total=0
figures=()
while read -r key launched; do
  name=${names[key - 1]}
  total=$((total + launched))
  [ "${counted[$name]:-0}" = "$launched" ] ||
    fail "$name: $launched launches, LOGGER.DAT counts ${counted[$name]:-0}"
  [ "${logged_uses[$name]:-0}" = "$launched" ] ||
    fail "$name: $launched launches, KORVA.LOG has ${logged_uses[$name]:-0} lines"
  figures+=("$name $launched")
done <"$work/launches"
[ "${#logged[@]}" = "$total" ] || fail "KORVA.LOG has ${#logged[@]} lines for $total launches"
[ "${#counted[@]}" = 3 ] || fail "LOGGER.DAT holds ${#counted[@]} names"

# Every node: no KV<node>.BAT left, the drop file written back whole.
for node in $(seq "$nodes"); do
  [ ! -e "$lord/KV$node.BAT" ] || fail "KV$node.BAT left behind"
  mapfile -t after <"$lord/INFO.$node"
  [ "${#after[@]}" -eq 14 ] || fail "INFO.$node has ${#after[@]} lines"
  [[ ${after[4]} =~ ^([0-9]+)$'\r'$ ]] && [ "${BASH_REMATCH[1]}" -lt "$minutes" ] ||
    fail "INFO.$node minutes left: $(printf %s "${after[4]}" | cat -A)"
  ! grep -aq 'Major Error' "$work/node$node.err" || fail "node $node: $(cat "$work/node$node.err")"
done

# The appended entries: each moved into KORVA's list once, LORD's list back to its head.
appended=$(cat "$work/appended" 2>/dev/null || echo 0)
[ "$(cat -A "$lord/3RDPARTY.DAT")" = "$head_dat" ] || fail "3RDPARTY.DAT is: $(cat -A "$lord/3RDPARTY.DAT")"
for n in $(seq "$appended"); do
  found=$(grep -c "^\`2Extra $n"$'\r$' "$korva/3RDPARTY.KRV" || true)
  [ "$found" = 1 ] || fail "Extra $n is in 3RDPARTY.KRV $found times"
done

echo "storm: $nodes nodes, $total launches (${figures[*]}), LOGGER.DAT and KORVA.LOG agree;" \
  "$appended entries appended and moved, $(cat "$work/logs.runs" 2>/dev/null || echo 0) LOGS runs: ok"
