#!/usr/bin/env bash
# A sysop putting KORVA on a fresh board with the README's one command, `korva-door install`:
# KORVA.EXE becomes KORVA's DOS stub, INSTALL runs in KORVA's directory, the door command is
# printed, and run again it finds everything in place and changes nothing; an earlier install's
# link to korva is replaced by the stub, any other KORVA.EXE refused. The printed door command
# then serves a telnet caller, dosrun running native korva for the stub. The door command's
# refusals each end with a non-zero exit and one line naming the fix: drives not mapped as at
# the install, a local drop file, none.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup put_in_place "${1:-}" korva dosrun tools/caller
door="$(cd "$(dirname "$0")/../../scripts" && pwd)/korva-door"
export PATH="$build:$PATH"
unset KORVA_DRIVES
cd "$work"

# A fresh board: LORD with its own list of IGMs, no KORVA yet.
lay_out 1
rm -r "$korva"
unset KORVA_DRIVES
cp "$lord/3RDPARTY.DAT" list.before
drives="C=/;D=$d"

# Drives that do not reach KORVA's directory: nothing is done, and the fix is named.
code=0
KORVA_DRIVES="D=$lord" "$door" install "$lord" "$korva" >out 2>err || code=$?
[ "$code" = 2 ] && [ "$(wc -l <err)" = 1 ] &&
  grep -qF "KORVA's directory $korva lies on no drive of KORVA_DRIVES (D=$lord): map a drive to it" err ||
  fail "install off the drives: $code $(cat err)"
cmp -s list.before "$lord/3RDPARTY.DAT" || fail "a refused install changed LORD's list"

KORVA_DRIVES=$drives "$door" install "$lord" "$korva" >first.out 2>err ||
  fail "the install ended with $?: $(cat err)"
[ ! -s err ] || fail "the install said on standard error: $(cat err)"
[ ! -L "$korva/KORVA.EXE" ] && cmp -s "$build/dosprog/KORVA.EXE" "$korva/KORVA.EXE" ||
  fail "KORVA.EXE is not the stub: $(ls -l "$korva")"
grep -qxF "made: $korva/KORVA.EXE, KORVA's DOS stub, for which dosrun runs $build/korva" first.out ||
  fail "the install said: $(cat first.out)"
cmp -s list.before "$korva/3RDPARTY.KRV" || fail "3RDPARTY.KRV is not LORD's former list"
[ "$(head -n 2 "$lord/3RDPARTY.DAT" | tr -d '\r')" = $'CALL D:\\KORVA\\KORVA.BAT * D:\\LORD\\\n`2KORVA 2.02' ] ||
  fail "LORD's list: $(cat -A "$lord/3RDPARTY.DAT")"
grep -q $'^ KORVA.EXE %1 %2\r$' "$korva/KORVA.BAT" || fail "KORVA.BAT: $(cat -A "$korva/KORVA.BAT")"
command="    KORVA_DRIVES='$drives' $door NODE SOCKET $lord"
grep -qxF "$command" first.out || fail "no door command: $(cat first.out)"

# Run again: what is in place is said, the same door command printed, nothing changed.
# Every file, hidden ones too: no temporary name is left behind.
sha() { (cd "$work" && find d -type f -o -type l | LC_ALL=C sort | xargs sha256sum); }
sha >files.before
KORVA_DRIVES=$drives "$door" install "$lord" "$korva" >second.out 2>err ||
  fail "the second install ended with $?: $(cat err) $(cat second.out)"
grep -q "^in place: LORD's list .* holds KORVA's entry: CALL D:\\\\KORVA\\\\KORVA.BAT \* D:\\\\LORD\\\\$" second.out &&
  grep -qxF "in place: $korva/KORVA.EXE is KORVA's DOS stub, for which dosrun runs $build/korva" second.out &&
  grep -qxF "$command" second.out ||
  fail "the second install said: $(cat second.out)"
sha | cmp -s files.before - || fail "the second install changed files"
# With other drives than at the install, it says so instead of installing over it.
code=0
KORVA_DRIVES="C=/" "$door" install "$lord" "$korva" >out 2>err || code=$?
[ "$code" = 2 ] && grep -qF "KORVA's entry for other drives or directories (CALL D:\\KORVA\\KORVA.BAT * D:\\LORD\\): run again with the KORVA_DRIVES and directories of that install" err ||
  fail "install on other drives: $code $(cat err)"
sha | cmp -s files.before - || fail "an install on other drives changed files"

# A board that an earlier install left with KORVA.EXE a link to korva: the stub replaces it.
ln -sfn "$build/korva" "$korva/KORVA.EXE"
KORVA_DRIVES=$drives "$door" install "$lord" "$korva" >out 2>err || fail "over a link: $(cat err)"
runs="for which dosrun runs $build/korva"
grep -qxF "replaced: $korva/KORVA.EXE, a link to $build/korva, by KORVA's DOS stub, $runs" out ||
  fail "over a link, the install said: $(cat out)"
sha | cmp -s files.before - || fail "over a link: the files are not those of the stub's install"
# A stub of another KORVA (one byte more) is replaced by this one.
printf x >>"$korva/KORVA.EXE"
KORVA_DRIVES=$drives "$door" install "$lord" "$korva" >out 2>err || fail "over a stub: $(cat err)"
grep -qxF "replaced: $korva/KORVA.EXE, another KORVA DOS stub, by the one of this KORVA, $runs" out ||
  fail "over another stub, the install said: $(cat out)"
sha | cmp -s files.before - || fail "over another stub: the files are not those of the install"
# Any other KORVA.EXE is the sysop's own: refused, left as it is.
mv "$korva/KORVA.EXE" stub
for own in "file:a file of its own, not KORVA's DOS stub" "link:a link to /bin/true, not to korva" \
  "dos:a file of its own, not KORVA's DOS stub"; do
  case ${own%%:*} in
    file) cp "$build/korva" "$korva/KORVA.EXE" ;;
    link) ln -s /bin/true "$korva/KORVA.EXE" ;;
    dos) cp "$build/dosprog/LORD.COM" "$korva/KORVA.EXE" ;;
  esac
  kept=$(readlink "$korva/KORVA.EXE" || true; sha256sum <"$korva/KORVA.EXE")
  code=0
  KORVA_DRIVES=$drives "$door" install "$lord" "$korva" >out 2>err || code=$?
  [ "$code" = 2 ] && [ "$(wc -l <err)" = 1 ] &&
    grep -qF "$korva/KORVA.EXE is ${own#*:}: remove it and run again" err ||
    fail "install over ${own%%:*}: $code $(cat err)"
  [ "$(readlink "$korva/KORVA.EXE" || true; sha256sum <"$korva/KORVA.EXE")" = "$kept" ] &&
    [ -z "$(find "$korva" -name '.*')" ] || fail "install over ${own%%:*}: $(ls -lA "$korva")"
  rm "$korva/KORVA.EXE"
done
mv stub "$korva/KORVA.EXE"

# The door command as printed, for a telnet caller on node 1: the menu, Q, back to the BBS.
remote_drop_file INTERNAL
printf '%s\n' 'expect Where would you like to go, Gwen?' 'send Q' expect-hangup |
  "$build/tools/caller" listen port >caller.out &
caller=$!
retry 100 test -s port || fail "the caller never listened"
exec 5<>"/dev/tcp/127.0.0.1/$(cat port)"
code=0
KORVA_DRIVES=$drives "$door" 1 5 "$lord" 2>door.err || code=$?
exec 5>&-
wait "$caller" || fail "the caller: $(cat caller.out)"
[ "$code" = 0 ] || fail "the door command ended with $code: $(cat door.err)"

# refused WHAT FIX ARGS...: the door command ends with exit code 2 and the one line, INFO.1 kept.
refused() {
  local what=$1 fix=$2 code=0
  shift 2
  cp "$lord/INFO.1" info.before
  "$@" 2>err </dev/null >/dev/null || code=$?
  [ "$code" = 2 ] && [ "$(wc -l <err)" = 1 ] && grep -qF "$fix" err ||
    fail "$what: exit code $code: $(cat err)"
  cmp -s info.before "$lord/INFO.1" || fail "$what: INFO.1 changed"
}
refused "KORVA_DRIVES missing" \
  "is on drive D:, which KORVA_DRIVES (C=/) does not map: set KORVA_DRIVES as at the install, e.g. KORVA_DRIVES='C=/;D=$d'" \
  "$door" 1 5 "$lord"
refused "no INFO.2" "no drop file for node 2: LORD writes it for the node's caller before it starts KORVA" \
  env KORVA_DRIVES="$drives" "$door" 2 5 "$lord"
# LORD's drop file for a player at the node's own screen names port 0, however it is spelt.
for port in 0 ' 0' '$0' 256 '+$100' nonsense ''; do
  sed -i "9s/.*/$port\\r/" "$lord/INFO.1"
  refused "port \"$port\"" "names no port (0: a local drop file, for a player at the node's own screen): for a caller on the line its ninth line is 1 (COM1)" \
    env KORVA_DRIVES="$drives" "$door" 1 5 "$lord"
done
sed -i '9s/.*/2\r/' "$lord/INFO.1"
refused "port 2" "names port 2, but korva-door puts the caller on COM1" \
  env KORVA_DRIVES="$drives" "$door" 1 5 "$lord"
# On a board installed with MULTI, KORVA's entry follows LORD's own IGMs: that is the one run.
sed -i '9s/.*/1\r/' "$lord/INFO.1"
{ printf '%s\r\n' 'D:\LORD\IGMS\CAVE.EXE *' '`4The Dark Cave'; cat "$lord/3RDPARTY.DAT"; } >multi
mv multi "$lord/3RDPARTY.DAT"
refused "MULTI" "LORD's entry (CALL D:\KORVA\KORVA.BAT * D:\LORD\) is on drive D:" "$door" 1 5 "$lord"

# The door script's own help and version.
"$door" --help | grep -q '^usage: korva-door \[--utf8\] NODE SOCKET LORDDIR$' || fail "korva-door --help"
[ "$("$door" --version)" = "korva-door (KORVA) 2.02" ] || fail "korva-door --version"

echo "put in place: ok"
