#!/usr/bin/env bash
# A demo IGM: shows how it was started and waits for Enter, as an add-on game would run and
# then hand the caller back to the batch loop.
name=$(basename "$0")
name=${name%.*}
tty=/dev/tty
[ -r "$tty" ] && [ -w "$tty" ] || tty=/dev/null
{
  printf '\033[0m\033[2J\033[H'
  printf '\033[1;33m  %s\033[0m, a demo IGM of the KORVA demo\r\n\r\n' "${name^^}"
  printf '  Started as   : %s %s\r\n' "$0" "$*"
  printf '  Node number  : %s\r\n' "${1:-?}"
  printf '  Directory    : %s\r\n\r\n' "$PWD"
  printf '  Press Enter to go back to the Other Places menu. '
} >"$tty"
if [ "$tty" = /dev/tty ]; then
  read -r _ <"$tty"
fi
exit 0
