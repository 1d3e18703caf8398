#!/usr/bin/env bash
# `make demo-dos`: the DOS demo board served to one telnet caller on loopback. Under
# BUILD/demo-dos (drive D:): LORD's directory with the LORD stand-in, a DOS program, two DOS
# demo IGMs and a native one; KORVA's DOS stub as D:\KORVA\KORVA.EXE, installed. dosrun runs
# the LORD stand-in in DOSBox; on O it runs KORVA.BAT in DOSBox's COMMAND.COM, where the stub
# has native KORVA serve the menu on the caller's line, and a DOS IGM runs in the same DOSBox.
# The native IGM is for the other way in: LORD's entry run by dosrun itself (ENTRY=1).
# PORT=N picks the port (default: any free one).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
demo="$build/demo-dos"
port=${PORT:-0}
for program in korva dosrun dosprog/LORD.COM; do
  [ -e "$build/$program" ] || { echo "demo-dos: $build/$program is missing; run make first" >&2; exit 1; }
done
command -v dosbox >/dev/null || { echo "demo-dos: dosbox is missing; run make first" >&2; exit 1; }

bash "$here/demo/layout_dos.sh" "$build" "$demo"
export KORVA_DRIVES="C=/;D=$demo" KORVA_CONSOLE=none
command=(LORD.COM 1)
what="the LORD stand-in, in DOSBox"
if [ -n "${ENTRY:-}" ]; then
  entry=$(head -n 1 "$demo/lord/3RDPARTY.DAT" | tr -d '\r')
  command=("${entry//\*/1}")
  what="LORD's entry for KORVA, through dosrun"
fi
echo "KORVA DOS demo: LORD is D:\\LORD, KORVA is D:\\KORVA (D: is $demo); dosrun runs $what."

announce="$demo/listening"
(cd "$demo/lord" && exec env KORVA_COM1="telnet-listen:127.0.0.1:$port" "$build/dosrun" "${command[@]}") \
  2> >(tee "$announce" >&2) &
board=$!
trap 'kill "$board" 2>/dev/null || true' INT TERM
for _ in $(seq 100); do
  grep -q 'waiting for a caller on' "$announce" 2>/dev/null && break
  kill -0 "$board" 2>/dev/null || break
  sleep 0.1
done
address=$(sed -n 's/.*waiting for a caller on \(.*\)$/\1/p' "$announce" | head -n 1)
[ -n "$address" ] || { wait "$board" || true; echo "demo-dos: the board did not start listening" >&2; exit 1; }
echo
echo "== Connect as the caller, from another terminal:  telnet ${address%:*} ${address##*:}"
echo "   O enters KORVA's Other Places; 1 and 2 are DOS IGMs (any key brings you back), Q leaves."
code=0
wait "$board" || code=$?
trap - INT TERM
echo "demo-dos: the board ended with $code"
