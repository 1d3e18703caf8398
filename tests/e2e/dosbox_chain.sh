#!/usr/bin/env bash
# DOS programs through dosrun in Debian's DOSBox, headless, with a telnet caller: a DOS IGM
# greets the caller by the name in INFO.1, takes a key and ends with it as the ERRORLEVEL,
# while its bridge takes no second connection; a hang-up while a DOS IGM of the batch loop
# waits ends DOSBox and the chain (KORVA writes INFO.1 back); TERM to dosrun during a DOS
# program; a DOS program on a drive that KORVA_DRIVES lacks; and the chain of a board that
# `korva-door install` put KORVA on, the LORD stand-in in DOSBox running KORVA.BAT there: the
# stub it laid has native KORVA serve the menu, a DOS IGM, KORVA, LORD; and the sysop's LOGS
# run through dosrun for the stub.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup dosbox "${1:-}" korva dosrun tools/caller
command -v dosbox >/dev/null || { echo "dosbox is needed (scripts/setup.sh)" >&2; exit 1; }
caller="$build/tools/caller"
d="$work/d"
lord="$d/lord"
bash "$(dirname "$0")/../../scripts/demo/layout_dos.sh" "$build" "$d"
export KORVA_DRIVES="C=/;D=$d" KORVA_CONSOLE=none
export CALLER_TIMEOUT_MS=20000
cp "$lord/INFO.1" "$work/info.before"
# KORVA put on the board as a sysop does it, the layout's own install taken back first.
mv "$d/korva/3RDPARTY.KRV" "$lord/3RDPARTY.DAT"
rm "$d/korva/KORVA.EXE" "$d/korva/KORVA.BAT"
PATH="$build:$PATH" bash "$(dirname "$0")/../../scripts/korva-door" install "$lord" "$d/korva" \
  >"$work/install.out" 2>&1 || fail "korva-door install: $(cat "$work/install.out")"
cmp -s "$build/dosprog/KORVA.EXE" "$d/korva/KORVA.EXE" || fail "KORVA.EXE is not the stub"

# serve NAME COMMAND...: dosrun in LORD's directory answering one telnet call; port is where.
serve() {
  local name=$1
  shift
  (cd "$lord" && exec env KORVA_COM1=telnet-listen:127.0.0.1:0 "$build/dosrun" "$@") \
    >"$work/$name.out" 2>"$work/$name.err" &
  board=$!
  retry 100 grep -q 'waiting for a caller on' "$work/$name.err" ||
    fail "$name: no listener: $(cat "$work/$name.err")"
  port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$name.err")
}

# ended NAME WANT: dosrun has ended with that code and left no DOSBox behind.
ended() {
  local code=0
  retry 150 bash -c "! kill -0 $board 2>/dev/null" || fail "$1: dosrun still runs"
  wait "$board" || code=$?
  [ "$code" = "$2" ] || fail "$1: dosrun ended with $code, not $2: $(cat "$work/$1.err")"
  ! pgrep -f "dosbox -conf $TMPDIR_RUN" >/dev/null || fail "$1: a DOSBox is left"
}
TMPDIR_RUN="$work/tmp/"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

# The DOS IGM alone: its greeting, the key it reads, the key's code as dosrun's exit code. While
# it waits, its bridge has its one connection (DOSBox's) and takes no other.
serve igm 'D:\LORD\IGMS\DUNGEON.COM' 1
printf '%s\n' 'expect Hello, Gwen! This game runs in DOSBox.' 'expect Press a key' 'sleep 1500' \
  'send x' 'expect Back to the Other Places' 'expect-hangup' |
  "$caller" connect 127.0.0.1 "$port" >"$work/igm.caller" &
talker=$!
running() { retry 100 bash -c "grep -qs port: '$TMPDIR'/dosrun-*/dosbox.conf"; }
running || fail "igm: no DOSBox configuration"
bridge=$(sed -n 's/^serial1=nullmodem server:127\.0\.0\.1 port:\([0-9]*\).*/\1/p' \
  "$TMPDIR"/dosrun-*/dosbox.conf)
sleep 1
if (exec 3<>"/dev/tcp/127.0.0.1/$bridge") 2>/dev/null; then
  fail "igm: the bridge took a second connection"
fi
wait "$talker" || fail "igm: the caller failed: $(cat "$work/igm.caller")"
ended igm 120

# A drive that KORVA_DRIVES does not map: refused as before, no DOSBox started.
(cd "$lord" && "$build/dosrun" 'Q:\DUNGEON.COM' 1) >"$work/nodrive.out" 2>&1 || true
grep -q 'Bad command or file name' "$work/nodrive.out" ||
  fail "a program on an unmapped drive: $(cat "$work/nodrive.out")"
[ -z "$(ls -A "$TMPDIR")" ] || fail "a DOSBox directory for a program on an unmapped drive"

# TERM to dosrun while the DOS IGM waits for a key: DOSBox ends within its grace, and so does
# dosrun.
serve term 'D:\LORD\IGMS\DUNGEON.COM' 1
printf '%s\n' 'expect Press a key' 'expect-hangup' |
  "$caller" connect 127.0.0.1 "$port" >"$work/term.caller" &
talker=$!
running || fail "term: no DOSBox"
sleep 2
kill -TERM "$board"
wait "$talker" || fail "term: the caller was not hung up: $(cat "$work/term.caller")"
ended term 143
[ -z "$(ls -A "$TMPDIR")" ] || fail "term: DOSBox's directory left behind"

# The batch loop natively, a DOS IGM in it, and the caller hanging up while it waits: DOSBox is
# ended, KORVA starts again, finds no carrier, writes INFO.1 back; the chain ends with 0.
entry=$(head -n 1 "$lord/3RDPARTY.DAT" | tr -d '\r')
serve hangup "${entry//\*/1}"
printf '%s\n' 'expect Where would you like to go, Gwen?' 'send 1' 'expect Press a key' 'hangup' |
  "$caller" connect 127.0.0.1 "$port" >"$work/hangup.caller" ||
  fail "hangup: the caller failed: $(cat "$work/hangup.caller")"
ended hangup 0
mapfile -t after < "$lord/INFO.1"
[ "${#after[@]}" -eq 14 ] || fail "hangup: INFO.1 has ${#after[@]} lines"
[ "${after[5]}" = $'Gwen\r' ] || fail "hangup: INFO.1 written back as: $(cat -A "$lord/INFO.1")"

# The chain of a board: the LORD stand-in in DOSBox runs KORVA.BAT in DOSBox's COMMAND.COM;
# KORVA's stub has native KORVA serve the menu on the caller's line, the DOS IGM runs in the
# same DOSBox, KORVA again, and back to LORD.
cp "$work/info.before" "$lord/INFO.1"
serve chain LORD.COM 1
printf '%s\n' 'expect Hello, Gwen. (O)ther places' 'send o' \
  'expect Where would you like to go, Gwen?' 'send 2' 'expect The Market, a DOS IGM' \
  'expect Hello, Gwen! This game runs in DOSBox.' 'send y' \
  'expect Where would you like to go, Gwen?' 'send q' 'expect (O)ther places, (Q)uit' 'send q' \
  'expect Back to the BBS.' 'expect-hangup' |
  "$caller" connect 127.0.0.1 "$port" >"$work/chain.caller" ||
  fail "chain: the caller failed: $(cat "$work/chain.caller")"
ended chain 0
[ ! -e "$lord/KV1.BAT" ] || fail "chain: KV1.BAT left behind"
grep -q "The Market (DOS)" <(strings "$d/korva/LOGGER.DAT") ||
  fail "chain: the launch was not counted"

# The sysop's reports, as the README has them run on such a board.
(cd "$d/korva" && "$build/dosrun" KORVA.EXE LOGS) >"$work/logs.out" 2>&1 ||
  fail "LOGS: $(cat "$work/logs.out")"
grep -q "The Market (DOS)" "$d/korva/LOG1.ASC" || fail "LOGS: no usage report in KORVA's directory"

echo "dosbox chain: ok"
