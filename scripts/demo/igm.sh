#!/usr/bin/env bash
# A demo IGM: shows how it was started and waits for Enter, as an add-on game would run and
# then hand the caller back to the batch loop. A caller on a line that dosrun holds (telnet-fd
# or fd in KORVA_COMn), on standard input and output (stdio) or on a serial device (tty) is
# served on that line; else the sysop on the terminal.
name=$(basename "$0")
name=${name%.*}
line=
ahead=
for n in 1 2 3 4 5 6 7 8; do
  full=$(printenv "KORVA_COM$n" || true)
  # The file of the caller's keys that the program before left unread (dosrun holds it).
  ahead=$(sed -n 's/.*,ahead=\([0-9]*\).*/\1/p' <<<"$full")
  setting=${full%%,*}
  case "$setting" in
    telnet-fd:* | fd:*)
      line=${setting#*:}
      break
      ;;
    stdio)
      line=stdio
      break
      ;;
    tty:*)
      line=tty
      device=${setting#tty:}
      # Held open by dosrun and handed on as a descriptor: the device, open already.
      held=
      [[ $full =~ ,fd=([0-9]+) ]] && held=${BASH_REMATCH[1]}
      break
      ;;
  esac
done
# typed_enter: the caller typed Enter before the game started. Whatever followed it is left in
# the file for the program after this one.
typed_enter() {
  local file=/proc/self/fd/$ahead hex i
  [ -n "$ahead" ] && [ -n "$line" ] && [ -e "$file" ] || return 1
  hex=$(od -An -tx1 -v "$file" | tr -d ' \n')
  [ -n "$hex" ] || return 1
  for ((i = 0; i < ${#hex}; i += 2)); do
    [ "${hex:i:2}" = 0d ] || continue
    printf '%b' "$(sed 's/../\\x&/g' <<<"${hex:i+2}")" >"$file"
    return 0
  done
  : >"$file"
  return 1
}
# Before the descriptors below are taken for the line: the file's may be among them.
entered=
! typed_enter || entered=yes
saved=
if [ "$line" = stdio ]; then
  exec 3<&0 4>&1
elif [ "$line" = tty ]; then
  # Raw while the game has it, as the door leaves the device as it found it.
  if [ -n "$held" ]; then exec 3<&"$held" 4>&3; else exec 3<>"$device" 4>&3; fi
  saved=$(stty -g <&3)
  stty raw -echo <&3
elif [ -n "$line" ]; then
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
# Enter is a CR from a caller, read a byte at a time (the shell's own read would edit the line
# of a terminal, so a terminal is read through dd; a socket by the shell itself, with no helper
# process that would outlive a TERM to the game and keep the caller's line open), or the line's
# end; a line end from the sysop's terminal.
if [ -n "$entered" ]; then
  :
elif [ -n "$line" ] && [ ! -t 3 ]; then
  while IFS= read -r -n 1 -d '' byte <&3; do
    [ "$byte" != $'\r' ] || break
  done
elif [ -n "$line" ]; then
  while byte=$(dd bs=1 count=1 2>/dev/null <&3 | od -An -tx1) && [ -n "$byte" ]; do
    [ "$byte" != " 0d" ] || break
  done
elif [ "$tty" = /dev/tty ]; then
  read -r _ <&3 || true
fi
[ -z "$saved" ] || stty "$saved" <&3
exit 0
