#!/usr/bin/env bash
# Lays out a fresh LORD and KORVA under DIR: LORD's directory with a local drop file, a living
# player and a list of three demo IGMs of our own; KORVA's directory holding the program.
# usage: layout.sh BUILD_DIR DIR [NODES]   (NODES: the node numbers that get a drop file)
set -euo pipefail

build=$(cd "${1:?usage: layout.sh BUILD_DIR DIR [NODES]}" && pwd)
dir=${2:?usage: layout.sh BUILD_DIR DIR [NODES]}
nodes=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$dir"
mkdir -p "$dir/lord/igms" "$dir/korva"

# A copy, not a link: the program finds its own directory from where it was started.
cp "$build/korva" "$dir/korva/KORVA.EXE"
for igm in CAVE ARENA TAVERN; do
  cp "$here/igm.sh" "$dir/lord/igms/$igm.EXE"
done

crlf() { printf '%s\r\n' "$@"; }

# LORD's own list of IGMs, as the sysop had it before KORVA was installed.
crlf '; The IGMs of this board' \
  'D:\LORD\IGMS\CAVE.EXE *' '`4The Dark Cave' \
  'D:\LORD\IGMS\ARENA.EXE *' '`%The Arena' \
  'D:\LORD\IGMS\TAVERN.EXE *' '`6The Tavern' > "$dir/lord/3RDPARTY.DAT"

# The drop file LORD writes before it starts an IGM: a local caller (port 0), 30 minutes.
for node in $nodes; do
  crlf 0 3 'RIP NO' 'FAIRY NO' 30 'Gwen' 'Gwen the Bard' 'Level 5' 0 0 0 \
    INTERNAL 'HOST STATUS OFF' 'CLEAN MODE OFF' > "$dir/lord/INFO.$node"
done

# PLAYER.DAT: one living player, record 0 of 236 bytes (hit points 25 at offset 72).
head -c 236 /dev/zero > "$dir/lord/PLAYER.DAT"
printf 'Gwen' | dd of="$dir/lord/PLAYER.DAT" bs=1 seek=1 conv=notrunc 2>/dev/null
printf '\x19' | dd of="$dir/lord/PLAYER.DAT" bs=1 seek=72 conv=notrunc 2>/dev/null
