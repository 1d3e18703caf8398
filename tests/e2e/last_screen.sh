#!/usr/bin/env bash
# The last screen of a run stays whole in an 80 x 25 terminal: once the program has ended and
# the shell has written below it, the usage screen, the invalid parameter line and the
# installer's messages still start on row 1, and the terminal is in its modes again.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup last_screen "${1:-}" korva dosrun
need_tmux
lay_out 1

start_shell
type_line "export KORVA_DRIVES='$KORVA_DRIVES'"

# ends_showing ROW1 ROW2 ARG...: korva run with the arguments; after its end, rows 1 and 2 of
# the terminal (without trailing blanks) are these, and the shell's lines follow the screen.
ends_showing() {
  local first=$1 second=$2 shown
  shift 2
  start_program "$korva/KORVA.EXE" "$@"
  wait_for 'EXIT='
  wait_for_re '^PROMPT\$ ?$'
  modes_kept "korva $*"
  shown=$(pane -S 0 -E 0 | sed 's/ *$//')
  [ "$shown" = "$first" ] || fail "korva $*: row 1 shows \"$shown\""
  shown=$(pane -S 1 -E 1 | sed 's/ *$//')
  [ "$shown" = "$second" ] || fail "korva $*: row 2 shows \"$shown\""
}

ends_showing '**** One or more of the required param strings are missing!!!! ****' \
  'Make sure the following lines are in your 3RDPARTY.DAT file.'
ends_showing 'Invalid parameter :' '' /H
ends_showing 'Invalid parameter :X' '' 1 'D:\LORD' /KX
ends_showing 'Renaming 3RDPARTY.DAT to 3RDPARTY.KRV!' 'Creating a new 3RDPARTY.DAT to run KORVA!' \
  INSTALL 'D:\LORD'

echo "last screen: ok"
