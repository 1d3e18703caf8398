#!/usr/bin/env bash
# The install step of the build into a staging directory (as `make install DESTDIR=...` does):
# exactly the programs, the door script, KORVA's DOS stub and the manual pages, where a packager
# expects them; the installed programs run, the installed door script lays the installed stub,
# and each page renders without a warning.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup install "${1:-}" korva dosrun korva-watch korva-lockcheck

stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local >/dev/null ||
  fail "the install step failed"

expected=$(printf '%s\n' \
  usr/local/bin/dosrun usr/local/bin/korva usr/local/bin/korva-door usr/local/bin/korva-lockcheck \
  usr/local/bin/korva-watch usr/local/share/korva/KORVA.EXE \
  usr/local/share/man/man1/dosrun.1 usr/local/share/man/man1/korva-door.1 \
  usr/local/share/man/man1/korva-lockcheck.1 usr/local/share/man/man1/korva-watch.1 \
  usr/local/share/man/man1/korva.1)
got=$(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$expected" ] || fail "installed files: $(echo "$got" | tr '\n' ' ')"
for program in korva dosrun korva-door korva-lockcheck korva-watch; do
  [ -x "$stage/usr/local/bin/$program" ] || fail "$program is not executable"
done

# Each program and the door script say what they take and which KORVA they are.
for program in dosrun korva-door korva-lockcheck korva-watch; do
  [ "$("$stage/usr/local/bin/$program" --version)" = "$program (KORVA) 2.02" ] ||
    fail "$program --version"
  "$stage/usr/local/bin/$program" --help | grep -q "^usage: $program " || fail "$program --help"
done

# A staged dosrun runs a command line (no program on the drive of that name: DOS's message,
# and a line and an exit code for the BBS, since nothing ran).
code=0
out=$(cd "$work" && KORVA_CONSOLE=none "$stage/usr/local/bin/dosrun" NOSUCH 2>"$work/err") || code=$?
[ "$code" = 127 ] || fail "the installed dosrun ended with $code"
[ "$out" = "Bad command or file name" ] || fail "the installed dosrun said: $out"
grep -qx 'dosrun: NOSUCH: no program or batch file of that name on the drives (KORVA_DRIVES is "C=/"): check the name, the current directory and the drives' "$work/err" ||
  fail "the installed dosrun said on standard error: $(cat "$work/err")"
out=$(KORVA_RUNDIR="$work/run" "$stage/usr/local/bin/korva-watch") || fail "the installed korva-watch failed"
[ "$out" = "No node is running ($work/run)." ] || fail "the installed korva-watch said: $out"

# The staged door script runs the dosrun beside it (none on the PATH), which checks the line.
mkdir "$work/lord"
printf 'CALL C:\\NOSUCH\\KORVA.BAT * C:\\LORD\\\r\n' >"$work/lord/3RDPARTY.DAT"
printf '%s\r\n' 0 3 'RIP NO' 'FAIRY NO' 30 Gwen 'Gwen the Bard' 'Level 5' 1 0 0 INTERNAL \
  'HOST STATUS OFF' 'CLEAN MODE OFF' >"$work/lord/INFO.1"
out=$(env PATH=/usr/bin:/bin "$stage/usr/local/bin/korva-door" 1 0 "$work/lord" 2>&1 </dev/null) &&
  fail "korva-door ran without a socket"
[ "$out" = 'dosrun: KORVA_COM1: "telnet-fd:0": descriptor is no open socket' ] ||
  fail "the installed korva-door said: $out"

# The staged door script puts KORVA on a fresh board: KORVA.EXE is the staged stub, for which
# the staged dosrun runs the staged korva, which writes its files beside the stub.
board="$work/board"
mkdir -p "$board/lord"
printf '%s\r\n' 'D:\LORD\CAVE.EXE *' '`4The Dark Cave' >"$board/lord/3RDPARTY.DAT"
out=$(env PATH=/usr/bin:/bin KORVA_DRIVES="C=/;D=$board" \
  "$stage/usr/local/bin/korva-door" install "$board/lord" "$board/korva" 2>&1) ||
  fail "the installed korva-door install failed: $out"
made="made: $board/korva/KORVA.EXE, KORVA's DOS stub, for which dosrun runs"
grep -qxF "$made $stage/usr/local/bin/korva" <<<"$out" ||
  fail "the installed korva-door install said: $out"
cmp -s "$stage/usr/local/share/korva/KORVA.EXE" "$board/korva/KORVA.EXE" ||
  fail "KORVA.EXE is not the installed stub"
[ -e "$board/korva/KORVA.BAT" ] && [ -e "$board/korva/3RDPARTY.KRV" ] ||
  fail "the installed KORVA wrote no files beside the stub: $(ls "$board/korva")"

out=$("$stage/usr/local/bin/korva-lockcheck" "$work") || fail "the installed korva-lockcheck failed: $out"

command -v man >/dev/null || { echo "man is needed" >&2; exit 1; }
for page in "$stage"/usr/local/share/man/man1/*.1; do
  name=$(basename "$page" .1)
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$work/warnings") ||
    fail "$name(1) does not render"
  [ ! -s "$work/warnings" ] || fail "$name(1) renders with warnings: $(cat "$work/warnings")"
  for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT 'EXIT STATUS' FILES 'SEE ALSO'; do
    grep -q "^$section\$" <<< "$text" || fail "$name(1) has no $section section"
  done
  grep -q "KORVA_[A-Z]" <<< "$text" || fail "$name(1) names no machine variable"
done

echo "install: ok"
