#!/usr/bin/env bash
# A caller on a UTF-8 terminal: Debian's telnet in a UTF-8 terminal (tmux), the line set with
# ,utf8. The banner's box shows in the terminal's own characters, and the form feed before the
# menu clears the screen, so the menu stands alone at the top.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup utf8_caller "${1:-}" korva dosrun
need_tmux
command -v telnet >/dev/null || { echo "telnet is needed" >&2; exit 1; }
lay_out 1
install_korva_for_callers
remote_drop_file INTERNAL
export KORVA_CONSOLE=none

(cd "$lord" && exec env KORVA_COM1=telnet-listen:127.0.0.1:0,utf8 "$build/dosrun" "${entry//\*/1}") \
  2>"$work/board.err" &
board=$!
retry 100 grep -q 'waiting for a caller on' "$work/board.err" || fail "no listener: $(cat "$work/board.err")"
port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/board.err")

LANG=C.UTF-8 tmx -u -f /dev/null new-session -d -s caller -x 80 -y 25 \
  "env -i PATH=\"$PATH\" LANG=C.UTF-8 TERM=xterm telnet 127.0.0.1 $port; sleep 600"
# The banner stands for half a second: the terminal is looked at all the while.
for _ in $(seq 300); do
  pane >>"$work/seen"
  grep -qF 'Where would you like to go, Gwen?' "$work/seen" && break
done
grep -qF '┌─────────────────────────────────┐' "$work/seen" &&
  grep -qF '│         Compiled using          │' "$work/seen" &&
  grep -qF '└─────────────────────────────────┘' "$work/seen" ||
  fail "the banner's box never showed: $(cat "$work/seen")"

# The menu alone on a cleared screen: its title on the second row, nothing of the banner or of
# what telnet said before it.
wait_for 'Where would you like to go, Gwen?'
[ "$(pane | sed -n 2p)" = "  KORVA 2.02, Many Other Places..." ] || fail "the menu's title is not on row 2"
! pane | grep -qE 'Compiled using|Connected to|Trying' || fail "the screen was not cleared"

tmx send-keys -t caller q
code=0
wait "$board" || code=$?
[ "$code" = 0 ] || fail "the board ended with $code: $(cat "$work/board.err")"
echo "utf8 caller: ok"
