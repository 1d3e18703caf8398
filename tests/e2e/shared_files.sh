#!/usr/bin/env bash
# The shared files and the batch loop at their limits, the built programs run for real with no
# terminal: two INSTALLs at once, an INSTALL with a directory too long for its names, programs
# started outside every drive, the loop through dosrun when the door fails (a PLAYER.DAT record
# beyond the end), TERM and HUP to dosrun while the door waits at its menu, TERM during a large
# INSTALL gather, and a batch that CALLs itself.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup shared "${1:-}" korva dosrun
export KORVA_CONSOLE=none
lay_out 1
cp "$lord/3RDPARTY.DAT" "$work/list.before"
cp "$lord/INFO.1" "$work/info.before"
cp "$lord/PLAYER.DAT" "$work/player.before"

# Back to the layout before any INSTALL.
fresh() {
  rm -f "$korva/3RDPARTY.KRV" "$korva/KORVA.BAT" "$lord/3RDPARTY.LCK" "$lord/3RDPARTY.DA1"
  cp "$work/list.before" "$lord/3RDPARTY.DAT"
}
install() { (cd "$korva" && ./KORVA.EXE INSTALL "$@"); }

# Two INSTALLs started at once: the one that loses waits for the other, finds 3RDPARTY.KRV in
# place and ends with 5, as a second INSTALL after the first does.
for round in 1 2 3 4 5; do
  fresh
  for side in a b; do
    (code=0; install 'D:\LORD' >/dev/null 2>&1 || code=$?; echo "$code" > "$work/$side") &
  done
  wait
  codes="$(cat "$work/a") $(cat "$work/b")"
  [ "$codes" = "0 5" ] || [ "$codes" = "5 0" ] ||
    fail "two INSTALLs at once, round $round, ended with $codes"
  cmp -s "$work/list.before" "$korva/3RDPARTY.KRV" || fail "3RDPARTY.KRV is not the former list"
done

# A LORD directory whose file names would be cut at 80 characters: refused twice with its line,
# and nothing on the disk changes.
fresh
snapshot() { find "$d" -printf '%P %s %T@\n' | sort; }
before=$(snapshot)
long="D:\\$(printf 'L%.0s' $(seq 200))"
for attempt in 1 2; do
  code=0
  errors=$(install "$long" 2>&1 >/dev/null) || code=$?
  [ "$code" -eq 3 ] || fail "INSTALL with a long directory ended with $code"
  [[ $errors == "korva: The directory D:\\LLL"*"\\ is too long: its file names would be cut at 80 characters." ]] ||
    fail "INSTALL with a long directory said: $errors"
done
[ "$(snapshot)" = "$before" ] || fail "INSTALL with a long directory changed the disk"

# Started from a directory that no drive maps, or as a program copied into one: one line that
# names the directory and KORVA_DRIVES, exit code 2 (0 for a door run, which the batch loop
# would take for a launch otherwise), and nothing written there.
mkdir -p "$work/nodrive"
expect_refused() {
  local what=$1 dir=$2 want=$3 code=0 errors
  shift 3
  errors=$("$@" 2>&1 >/dev/null) || code=$?
  [ "$code" -eq "$want" ] || fail "$what: exit code $code"
  [[ $errors == "korva: KORVA_DRIVES: "*"$dir lies on no drive: map a drive to it or above it" && $errors != *$'\n'* ]] ||
    fail "$what: stderr was: $errors"
}
expect_refused "LOGS on no drive" "$work/nodrive" 2 \
  env -C "$work/nodrive" KORVA_DRIVES="D=$d" "$korva/KORVA.EXE" LOGS
[ -z "$(ls -A "$work/nodrive")" ] || fail "LOGS on no drive wrote: $(ls "$work/nodrive")"
cp "$build/korva" "$work/nodrive/KORVA.EXE"
expect_refused "a door run of a program on no drive" "$work/nodrive" 0 \
  env -C "$lord" KORVA_DRIVES="D=$d" "$work/nodrive/KORVA.EXE" 1 'D:\LORD'
[ "$(ls -A "$work/nodrive")" = KORVA.EXE ] || fail "the door on no drive wrote: $(ls "$work/nodrive")"

# The batch loop when the door fails: a PLAYER.DAT too short for the caller's record. The door
# says why, on standard error too, ends with 0, and the node is back in LORD at once; the
# launch file left from before is not run again; dosrun names the fix.
fresh
install_korva
entry=${entry//\*/1}
cat > "$lord/igms/MARK.EXE" <<SCRIPT
#!/bin/sh
echo replayed >> '$work/replayed'
SCRIPT
chmod +x "$lord/igms/MARK.EXE"
printf 'D:\\LORD\\IGMS\\MARK.EXE\r\n' > "$lord/KV1.BAT"
head -c 100 "$work/player.before" > "$lord/PLAYER.DAT"
code=0
(cd "$lord" && timeout 30 "$build/dosrun" "$entry" > /dev/null 2> "$work/stderr") || code=$?
# The door ends with 0 for the loop; dosrun, whose exit code the BBS logs, with the DOS code.
[ "$code" -eq 100 ] || fail "the loop over a short PLAYER.DAT ended with $code"
[ "$(cat "$work/stderr")" = $'korva: I/O error 100\nkorva: node 1: Gwen: error 100; 29 minutes left\ndosrun: the door ended on an error (error 100): a file ends early: PLAYER.DAT without the caller\'s record, or a damaged file of the board' ] ||
  fail "its stderr was: $(cat "$work/stderr")"
[ ! -e "$work/replayed" ] || fail "the last IGM was run again"
[ ! -e "$lord/KV1.BAT" ] || fail "the stale launch file is still there"
cp "$work/player.before" "$lord/PLAYER.DAT"

# TERM or HUP to dosrun while the door waits at its menu: the door ends in order (INFO.1 written
# back), then dosrun ends by the same signal, and no process is left.
catches_term() { grep -qE '^SigCgt:' "/proc/$1/status" && (( 0x$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status") & (1 << 14) )); }
for signal in TERM HUP; do
  cp "$work/info.before" "$lord/INFO.1"
  touch -d '2000-01-01' "$lord/INFO.1"
  (cd "$lord" && exec "$build/dosrun" "$entry" > /dev/null 2>&1) &
  dosrun=$!
  retry 100 pgrep -P "$dosrun" > /dev/null || fail "dosrun started no door"
  door=$(pgrep -P "$dosrun")
  retry 100 catches_term "$door" || fail "the door never took TERM in hand"
  # A moment to reach the menu, where it idles waiting for a key; wherever the signal finds
  # it, the door must end in order.
  sleep 1
  kill -"$signal" "$dosrun"
  code=0
  { wait "$dosrun"; } 2>/dev/null || code=$?
  expected=$(( 128 + $(kill -l "$signal") ))
  [ "$code" -eq "$expected" ] || fail "dosrun after $signal ended with $code, not $expected"
  ! kill -0 "$door" 2>/dev/null || fail "the door is still running after $signal to dosrun"
  [ "$lord/INFO.1" -nt "$work/info.before" ] || fail "INFO.1 was not written back after $signal"
  [ "$(wc -l < "$lord/INFO.1")" -eq 14 ] || fail "INFO.1 after $signal: $(cat -A "$lord/INFO.1")"
done

# TERM, once or twice, during a large INSTALL gather: whatever moment it lands, LORD's list is
# whole (the old one or the new one) and 3RDPARTY.KRV is missing or holds the gathered lists
# whole.
awk 'BEGIN { for (i = 0; i < 200000; i++) printf "D:\\LORD\\IGMS\\IGM%06d.EXE *\r\n`2IGM %d\r\n", i, i }' \
  > "$work/gathered"
new_list=$(printf '%s\r\n' 'CALL D:\KORVA\KORVA.BAT * D:\LORD\' '`2KORVA 2.02')
for terms in 1 2; do
  for delay in 0.05 0.15 0.3; do
    fresh
    cp "$work/gathered" "$lord/3RDPARTY.DA1"
    (cd "$korva" && exec ./KORVA.EXE INSTALL 'D:\LORD' > /dev/null 2>&1) &
    pid=$!
    sleep "$delay"
    for _ in $(seq "$terms"); do kill -TERM "$pid" 2>/dev/null || true; done
    wait "$pid" || true
    list=$(cat "$lord/3RDPARTY.DAT")
    [ "$list" = "$(cat "$work/list.before")" ] || [ "$list" = "$new_list" ] ||
      fail "3RDPARTY.DAT after TERM x$terms at $delay s: $(head -c 200 "$lord/3RDPARTY.DAT" | cat -A)"
    [ ! -e "$korva/3RDPARTY.KRV" ] || cmp -s "$work/gathered" "$korva/3RDPARTY.KRV" ||
      fail "3RDPARTY.KRV after TERM x$terms at $delay s is not the gathered lists whole"
  done
done

# A batch that CALLs itself stops at the nesting limit with COMMAND.COM's message, and ends.
printf '%s\r\n' '@ECHO OFF' 'CALL SELF' 'IF EXIST *.BAT ECHO back' > "$work/nodrive/SELF.BAT"
output=$(cd "$work/nodrive" && KORVA_DRIVES="C=$work/nodrive" timeout 30 "$build/dosrun" SELF)
[ "$(head -n 1 <<< "$output")" = "Insufficient memory" ] || fail "a self-CALLing batch said: $(head -n 3 <<< "$output")"
[ "$(grep -c '^back$' <<< "$output")" -eq 100 ] || fail "a self-CALLing batch did not unwind"

echo "shared_files: ok"
