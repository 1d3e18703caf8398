#!/usr/bin/env bash
# `make pictures`: the sysop's screen and the caller's screen of a visit to the demo board, as
# PNG pictures in a code page 437 console font. The board, the drop file and the clock are
# fixed, so the same source gives the same pictures.
#   usage: pictures.sh BUILD_DIR OUT_DIR
# OUT_DIR/sysop-screen.png: the node's local screen, from its video memory (the watch socket);
# OUT_DIR/caller-screen.png: what the caller's terminal (a terminal emulator) shows.
set -euo pipefail

build=$(cd "${1:?usage: pictures.sh BUILD_DIR OUT_DIR}" && pwd)
out=${2:?usage: pictures.sh BUILD_DIR OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
font=${KORVA_PICTURE_FONT:-/usr/share/consolefonts/default8x16.psf.gz}
for program in korva dosrun tools/caller tools/sysop_picture; do
  [ -x "$build/$program" ] || { echo "pictures: $build/$program is missing; run make first" >&2; exit 1; }
done
[ -r "$font" ] || { echo "pictures: no console font $font (Debian's console-data)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d /tmp/korva-pictures-XXXXXX)
board=""
cleanup() {
  [ -n "$board" ] && kill "$board" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

d="$work/d"
bash "$here/demo/layout.sh" "$build" "$d" 1
export KORVA_DRIVES="C=/;D=$d"
export KORVA_CONSOLE=none
export KORVA_RUNDIR="$work/run"
export KORVA_CLOCK=1996-07-04T21:30:00
(cd "$d/korva" && "$build/dosrun" KORVA.EXE INSTALL 'D:\LORD' >/dev/null)
# Gwen calls in on COM1 with 30 minutes.
printf '%s\r\n' 0 3 'RIP NO' 'FAIRY NO' 30 'Gwen' 'Gwen the Bard' 'Level 5' 1 38400 0 INTERNAL \
  'HOST STATUS OFF' 'CLEAN MODE OFF' >"$d/lord/INFO.1"

(cd "$d/korva" && exec env KORVA_COM1=telnet-listen::0 ./KORVA.EXE 1 'D:\LORD\') 2>"$work/board.err" &
board=$!
for _ in $(seq 100); do
  grep -q 'waiting for a caller on' "$work/board.err" && break
  sleep 0.1
done
port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/board.err")
[ -n "$port" ] || { echo "pictures: the board never listened: $(cat "$work/board.err")" >&2; exit 1; }

mkfifo "$work/script"
"$build/tools/caller" connect 127.0.0.1 "$port" --bbs <"$work/script" >"$work/caller.out" 2>&1 &
caller=$!
exec 8>"$work/script"
printf '%s\n' 'offers 5' 'expect Where would you like to go, Gwen?' 'sleep 500' \
  "picture $font $work/caller-screen.png" >&8

# The sysop's screen at the menu, with the clock of the status line at a fixed second.
"$build/tools/sysop_picture" 1 "$font" "$work/sysop-screen.png" 'Where would you like to go, Gwen?' '29:58'

printf '%s\n' 'send Q' 'expect-hangup' >&8
exec 8>&-
wait "$caller" || { echo "pictures: the caller failed: $(cat "$work/caller.out")" >&2; exit 1; }
wait "$board" || true
board=""
mv "$work/sysop-screen.png" "$work/caller-screen.png" "$out/"
echo "pictures: $out/sysop-screen.png $out/caller-screen.png"
