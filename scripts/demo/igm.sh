#!/usr/bin/env bash
# A demo IGM: shows how it was started and waits for Enter, as an add-on game would run and
# then hand the caller back to the batch loop. A caller on a line that dosrun holds (telnet-fd
# or fd in KORVA_COMn) is served on that line; else the sysop on the terminal.
name=$(basename "$0")
name=${name%.*}
line=
for n in 1 2 3 4 5 6 7 8; do
  spec=$(printenv "KORVA_COM$n" || true)
  case "$spec" in
    telnet-fd:* | fd:*)
      line=${spec#*:}
      line=${line%%,*}
      break
      ;;
  esac
done
if [ -n "$line" ]; then
  exec 3<&"$line" 4>&"$line"
else
  tty=/dev/tty
  [ -r "$tty" ] && [ -w "$tty" ] || tty=/dev/null
  exec 3<"$tty" 4>"$tty"
fi
{
  printf '\033[0m\033[2J\033[H'
  printf '\033[1;33m  %s\033[0m, a demo IGM of the KORVA demo\r\n\r\n' "${name^^}"
  printf '  Started as   : %s %s\r\n' "$0" "$*"
  printf '  Node number  : %s\r\n' "${1:-?}"
  printf '  Directory    : %s\r\n\r\n' "$PWD"
  printf '  Press Enter to go back to the Other Places menu. '
} >&4
# Enter is a CR from a caller, a line end from the terminal.
if [ -n "$line" ]; then
  IFS= read -r -d $'\r' _ <&3 || true
elif [ "$tty" = /dev/tty ]; then
  read -r _ <&3 || true
fi
exit 0
