#!/usr/bin/env bash
# `make demo-telnet`: the demo board served to one telnet caller on loopback. A fresh LORD and
# KORVA under BUILD/demo-telnet (drive D:), KORVA installed, a drop file for a caller on COM1,
# and LORD's entry for KORVA run through the batch loop by dosrun, which answers one call on
# loopback and holds the caller through KORVA's runs and the IGMs in between.
# PORT=N picks the port (default: any free one).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
demo="$build/demo-telnet"
node=1
port=${PORT:-0}
for program in korva dosrun; do
  [ -x "$build/$program" ] || { echo "demo-telnet: $build/$program is missing; run make first" >&2; exit 1; }
done

bash "$here/demo/layout.sh" "$build" "$demo" "$node"
export KORVA_DRIVES="C=/;D=$demo"
dosrun="$build/dosrun"
(cd "$demo/korva" && KORVA_CONSOLE=none "$dosrun" KORVA.EXE INSTALL 'D:\LORD' >/dev/null)

# The caller on COM1 through the UART driver, as LORD writes it for a remote player.
printf '%s\r\n' 0 3 'RIP NO' 'FAIRY NO' 30 'Gwen' 'Gwen the Bard' 'Level 5' 1 0 0 INTERNAL \
  'HOST STATUS OFF' 'CLEAN MODE OFF' >"$demo/lord/INFO.$node"
entry=$(head -n 1 "$demo/lord/3RDPARTY.DAT" | tr -d '\r')
entry=${entry//\*/$node}

echo "KORVA telnet demo: LORD is D:\\LORD, KORVA is D:\\KORVA (D: is $demo)."
echo "LORD's entry for KORVA, run through the batch loop: $entry"
echo

announce="$demo/listening"
# dosrun tells on its standard error where it waits; everything else it says goes on as well.
(cd "$demo/lord" && exec env KORVA_COM1="telnet-listen:127.0.0.1:$port" "$dosrun" "$entry") \
  2> >(tee "$announce" >&2) &
board=$!
trap 'kill "$board" 2>/dev/null || true' INT TERM
for _ in $(seq 100); do
  grep -q 'waiting for a caller on' "$announce" 2>/dev/null && break
  kill -0 "$board" 2>/dev/null || break
  sleep 0.1
done
address=$(sed -n 's/.*waiting for a caller on \(.*\)$/\1/p' "$announce" | head -n 1)
if [ -z "$address" ]; then
  wait "$board" || true
  echo "demo-telnet: the board did not start listening" >&2
  exit 1
fi

echo
echo "== Connect as the caller, from another terminal:"
echo
echo "     telnet ${address%:*} ${address##*:}"
echo
echo "   At the menu: 1 to 3 start a demo IGM (Enter brings you back), M pages, Q leaves."
echo "   The board serves one call; it ends when the caller leaves or hangs up."
code=0
wait "$board" || code=$?
trap - INT TERM

echo
echo "== The call is over (dosrun ended with $code). Back in LORD, which reads INFO.$node again:"
sed 's/\r$//; s/^/   /' "$demo/lord/INFO.$node"
