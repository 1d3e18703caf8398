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
rm -f "$announce"
# In a terminal the board runs in the foreground, so the node's local screen (the sysop's
# console) shows here once the caller is in; else the node is headless and korva-watch shows it.
headless=1
if [ -t 0 ] && [ -t 1 ]; then headless=; fi
export KORVA_RUNDIR="$demo/run"

# tell_caller: once dosrun says where it waits, the command to connect.
tell_caller() {
  for _ in $(seq 100); do
    grep -q 'waiting for a caller on' "$announce" 2>/dev/null && break
    sleep 0.1
  done
  address=$(sed -n 's/.*waiting for a caller on \(.*\)$/\1/p' "$announce" 2>/dev/null | head -n 1)
  if [ -z "$address" ]; then
    echo "demo-telnet: the board did not start listening" >&2
    return 1
  fi
  echo
  echo "== Connect as the caller, from another terminal:"
  echo
  echo "     telnet ${address%:*} ${address##*:}"
  echo
  echo "   At the menu: 1 to 3 start a demo IGM (Enter brings you back), M pages, Q leaves."
  echo "   The board serves one call; it ends when the caller leaves or hangs up."
  if [ -n "$headless" ]; then
    echo "   The node has no screen here: the sysop sees its local screen, and has its keys, with"
    echo
    echo "     KORVA_RUNDIR=$KORVA_RUNDIR $build/korva-watch $node"
  else
    echo "   Once the caller is in, this terminal shows the node's local screen, the sysop's:"
    echo "   F1, F2 (chat), F7, F8 and F10 work here."
  fi
}

# dosrun tells on its standard error where it waits; everything else it says goes on as well.
tell_caller &
teller=$!
code=0
if [ -n "$headless" ]; then
  (cd "$demo/lord" && exec env KORVA_COM1="telnet-listen:127.0.0.1:$port" "$dosrun" "$entry") \
    2> >(tee "$announce" >&2) &
  board=$!
  trap 'kill "$board" 2>/dev/null || true' INT TERM
  wait "$board" || code=$?
  trap - INT TERM
else
  (cd "$demo/lord" && exec env KORVA_COM1="telnet-listen:127.0.0.1:$port" "$dosrun" "$entry") \
    2> >(tee "$announce" >&2) || code=$?
fi
wait "$teller" 2>/dev/null || true

echo
echo "== The call is over (dosrun ended with $code). Back in LORD, which reads INFO.$node again:"
sed 's/\r$//; s/^/   /' "$demo/lord/INFO.$node"
