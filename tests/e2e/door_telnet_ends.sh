#!/usr/bin/env bash
# The ends of a door run with a telnet caller, through the FOSSIL driver and through the UART
# driver: the caller leaving with q, hanging up at the menu, and sitting idle until the keyboard
# time-out of /K. Each end writes INFO.1 back with the minutes left and leaves the player's
# record as it was. (The screens the caller sees are door_telnet.sh's.)
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup door-telnet-ends "${1:-}" korva tools/caller
caller="$build/tools/caller"
cd "$work"

# LORD's directory with a living player (record 0: 236 bytes, the 16-bit value at 72 above 0),
# and the program in a directory of its own with one IGM.
mkdir -p lord prog
cp "$build/korva" prog/korva
head -c 472 /dev/zero > lord/PLAYER.DAT
printf '\x0a' | dd of=lord/PLAYER.DAT bs=1 seek=72 conv=notrunc 2>/dev/null
cp lord/PLAYER.DAT player.before
printf '%s\r\n' 'KORVA.BAT *' '`%Many Other Places' > lord/3RDPARTY.DAT
printf '%s\r\n' 'ARENA.BAT *' '`2The Arena' > prog/3RDPARTY.KRV

# drop_lines MINUTES ACCESS: INFO.1 for port 1, FOSSIL or INTERNAL access.
drop_lines() {
  printf '%s\r\n' 0 3 'RIP NO' 'FAIRY NO' "$1" 'Tester' 'Top Dog' 'Level 12' 1 0 7 \
    "$2" 'HOST STATUS OFF' 'CLEAN MODE OFF'
}

# visit NAME ACCESS CHIP EXIT SCRIPT [SWITCH...]: one door run on a fresh drop file with a
# telnet caller that follows the script; the door ends with the exit code, INFO.1 written
# back with the minutes left and PLAYER.DAT as it was.
visit() {
  local name=$1 access=$2 chip=$3 want=$4 script=$5 code=0 port
  shift 5
  drop_lines 20 "$access" > lord/INFO.1
  KORVA_COM1=telnet-listen::0 KORVA_UART="$chip" KORVA_CONSOLE=none \
    prog/korva 1 "$work/lord" "$@" >"$name.out" 2>"$name.err" &
  local pid=$!
  retry 100 grep -q 'waiting for a caller on' "$name.err" || fail "$name: no listener: $(cat "$name.err")"
  port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$name.err")
  printf '%s\n' "$script" | "$caller" connect 127.0.0.1 "$port" >"$name.caller" ||
    fail "$name: the caller failed: $(cat "$name.caller")"
  wait "$pid" || code=$?
  [ "$code" = "$want" ] || fail "$name: korva ended with $code, not $want: $(cat "$name.err")"
  drop_lines 19 "$access" | cmp -s - lord/INFO.1 ||
    fail "$name: INFO.1 written back as: $(cat -A lord/INFO.1)"
  cmp -s player.before lord/PLAYER.DAT || fail "$name: PLAYER.DAT changed"
}

menu_and_q='expect Where would you like to go, Tester?
send q
expect-hangup'

hang_up_at_the_menu='expect Where would you like to go, Tester?
hangup'

idle_after_one_key='expect Where would you like to go, Tester?
send m
expect-hangup'

for config in FOSSIL:16550A INTERNAL:16550A; do
  access=${config%:*}
  chip=${config#*:}
  visit "q-$access-$chip" "$access" "$chip" 0 "$menu_and_q"
  visit "hangup-$access-$chip" "$access" "$chip" 0 "$hang_up_at_the_menu"
  # /K2: two seconds after the caller's key the door gives up on the caller.
  start=$(date +%s)
  visit "idle-$access-$chip" "$access" "$chip" 0 "$idle_after_one_key" /K2
  took=$(($(date +%s) - start))
  [ "$took" -ge 2 ] && [ "$took" -lt 12 ] ||
    fail "idle-$access-$chip: the keyboard time-out came after $took seconds"
done

echo "door over telnet, its ends: ok"
