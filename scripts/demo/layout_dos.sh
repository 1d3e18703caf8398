#!/usr/bin/env bash
# Lays out the DOS demo board under DIR: LORD's directory with the LORD stand-in (a DOS
# program), two DOS demo IGMs and a native one, a drop file for a caller on COM1 (INTERNAL:
# under DOSBox the doors use their own serial routines) and a living player; KORVA's
# directory holding KORVA's DOS stub as KORVA.EXE, which dosrun runs as native KORVA.
# usage: layout_dos.sh BUILD_DIR DIR
set -euo pipefail

build=$(cd "${1:?usage: layout_dos.sh BUILD_DIR DIR}" && pwd)
dir=${2:?usage: layout_dos.sh BUILD_DIR DIR}
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$dir"
mkdir -p "$dir/lord/igms" "$dir/korva"
cp "$build/dosprog/KORVA.EXE" "$dir/korva/KORVA.EXE"
cp "$build/dosprog/LORD.COM" "$dir/lord/LORD.COM"
cp "$build/dosprog/DUNGEON.COM" "$build/dosprog/MARKET.COM" "$dir/lord/igms/"
cp "$here/igm.sh" "$dir/lord/igms/TAVERN.EXE"

crlf() { printf '%s\r\n' "$@"; }
crlf 'D:\LORD\IGMS\DUNGEON.COM *' '`4The Dungeon (DOS)' \
  'D:\LORD\IGMS\MARKET.COM *' '`%The Market (DOS)' \
  'D:\LORD\IGMS\TAVERN.EXE *' '`6The Tavern (native)' > "$dir/lord/3RDPARTY.DAT"
crlf 0 3 'RIP NO' 'FAIRY NO' 30 'Gwen' 'Gwen the Bard' 'Level 5' 1 0 0 INTERNAL \
  'HOST STATUS OFF' 'CLEAN MODE OFF' > "$dir/lord/INFO.1"
head -c 236 /dev/zero > "$dir/lord/PLAYER.DAT"
printf 'Gwen' | dd of="$dir/lord/PLAYER.DAT" bs=1 seek=1 conv=notrunc 2>/dev/null
printf '\x19' | dd of="$dir/lord/PLAYER.DAT" bs=1 seek=72 conv=notrunc 2>/dev/null

# KORVA installed as the sysop does it: the stub runs native KORVA INSTALL.
(cd "$dir/korva" && KORVA_DRIVES="C=/;D=$dir" KORVA_CONSOLE=none "$build/dosrun" KORVA.EXE INSTALL 'D:\LORD' >/dev/null)
