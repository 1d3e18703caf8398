#!/usr/bin/env bash
# dosrun on a temporary tree: a batch runs shell scripts as DOS programs, their exit codes
# become the ERRORLEVEL, and dosrun ends with the last one.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup dosrun "${1:-}" dosrun

mkdir -p "$work/c/lord/igms" "$work/d/doors"
cat >"$work/c/lord/igms/arena" <<'SCRIPT'
#!/bin/sh
echo "arena $# [$*] in $(pwd -P) as $0 with $MARK"
exit "$1"
SCRIPT
cat >"$work/c/lord/igms/signal" <<'SCRIPT'
#!/bin/sh
kill -TERM $$
SCRIPT
chmod +x "$work/c/lord/igms/arena" "$work/c/lord/igms/signal"
echo 'not a program' >"$work/c/lord/igms/PLAIN.EXE"  # not executable on the host
printf '%s\r\n' '@ECHO OFF' 'C:' 'CD\LORD' 'ECHO %0 with %1' 'IGMS\ARENA.EXE 3 x' \
  'IF ERRORLEVEL 3 ECHO level three' 'IF NOT ERRORLEVEL 4 ECHO below four' 'NOSUCH.EXE' \
  'IGMS\PLAIN.EXE' 'igms\signal.com' 'IF ERRORLEVEL 143 ECHO killed' 'C:\LORD\IGMS\ARENA %1' \
  >"$work/c/lord/RUN.BAT"

export KORVA_DRIVES="C=$work/c;D=$work/d" MARK=passed
code=0
output="$(cd "$work/d/doors" && "$build/dosrun" 'CALL C:\LORD\RUN.BAT 5' 2>"$work/stderr")" ||
  code=$?

expected="C:\\LORD\\RUN.BAT with 5
arena 2 [3 x] in $work/c/lord as $work/c/lord/igms/arena with passed
level three
below four
Bad command or file name
EXEC failure
killed
arena 1 [5] in $work/c/lord as $work/c/lord/igms/arena with passed"
[ "$output" = "$expected" ] || fail "output was:
$output
expected:
$expected"
[ "$code" -eq 5 ] || fail "exit code $code, expected 5"
[ "$(cat "$work/stderr")" = "dosrun: $work/c/lord/igms/PLAIN.EXE: Permission denied" ] ||
  fail "stderr was: $(cat "$work/stderr")"

# A bad drive table is one line on stderr and exit code 2, before anything runs.
code=0
errors="$(KORVA_DRIVES="C=relative" "$build/dosrun" 'ECHO never' 2>&1 >/dev/null)" || code=$?
[ "$code" -eq 2 ] || fail "bad KORVA_DRIVES: exit code $code, expected 2"
case "$errors" in
  "dosrun: KORVA_DRIVES: "*) ;;
  *) fail "bad KORVA_DRIVES: stderr was: $errors" ;;
esac

echo "dosrun_batch: ok"
