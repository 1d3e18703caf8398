#!/usr/bin/env bash
# `make demo`: a fresh LORD and KORVA under BUILD/demo (drive D: of the virtual PC), KORVA
# installed into it, and then what LORD does when a player picks KORVA's entry: the entry of
# 3RDPARTY.DAT run through dosrun with the node number in place of the asterisk.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
demo="$build/demo"
node=1
for program in korva dosrun; do
  [ -x "$build/$program" ] || { echo "demo: $build/$program is missing; run make first" >&2; exit 1; }
done

bash "$here/demo/layout.sh" "$build" "$demo" "$node"
export KORVA_DRIVES="C=/;D=$demo"
dosrun="$build/dosrun"

echo "KORVA demo: LORD is D:\\LORD, KORVA is D:\\KORVA (D: is $demo)."
echo
echo "== The sysop installs KORVA: KORVA INSTALL D:\\LORD"
(cd "$demo/korva" && "$dosrun" KORVA.EXE INSTALL 'D:\LORD')
echo
echo "== LORD's 3RDPARTY.DAT now holds KORVA's entry:"
sed 's/\r$//; s/^/   /' "$demo/lord/3RDPARTY.DAT"
entry=$(head -n 1 "$demo/lord/3RDPARTY.DAT" | tr -d '\r')
entry=${entry//\*/$node}

if ! { [ -t 0 ] && [ -t 1 ]; }; then
  echo
  echo "demo: no terminal attached; the door itself needs one. Run 'make demo' in a terminal."
  exit 0
fi

echo
echo "== A player on node $node picks it; LORD runs: $entry"
echo "   At the menu: 1 to 3 start a demo IGM (Enter brings you back), M pages, Q leaves."
echo "   The sysop's keys: F1 status line, F7/F8 time, F10 kicks the caller off."
echo
read -r -p "Press Enter to start. " _
(cd "$demo/lord" && "$dosrun" "$entry") || true

echo
echo "== Back in LORD, which reads INFO.$node again:"
sed 's/\r$//; s/^/   /' "$demo/lord/INFO.$node"
echo
echo "== The counts, as KORVA LOGS writes them (D:\\KORVA\\LOG1.ASC and LOG2.ASC):"
(cd "$demo/korva" && KORVA_CONSOLE=none "$dosrun" KORVA.EXE LOGS >/dev/null) || true
for report in LOG1.ASC LOG2.ASC; do
  [ -f "$demo/korva/$report" ] && sed 's/\r$//; s/^/   /' "$demo/korva/$report"
  echo
done
