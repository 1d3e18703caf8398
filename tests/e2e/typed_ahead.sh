#!/usr/bin/env bash
# A telnet caller who types ahead through the batch loop that dosrun runs: "3", Enter for the
# IGM and Q for the door after it, in one burst at the menu. The door takes the 3 and leaves the
# rest in the resident FOSSIL driver's buffer; dosrun hands it on, so the IGM gets its Enter
# before it has even shown its screen, and the door started again gets the Q.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup typed-ahead "${1:-}" korva dosrun tools/caller
caller="$build/tools/caller"
lay_out 1
install_korva_for_callers
export KORVA_CONSOLE=none

driver=FOSSIL
remote_drop_file "$driver"
(cd "$lord" && exec env KORVA_COM1=telnet-listen::0 "$build/dosrun" "${entry//\*/1}") \
  2>"$work/$driver.err" &
board=$!
retry 100 grep -q 'waiting for a caller on' "$work/$driver.err" ||
  fail "no listener: $(cat "$work/$driver.err")"
port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$driver.err")
"$caller" connect 127.0.0.1 "$port" <<SCRIPT || fail "the caller who typed ahead ($driver)"
offers 5
expect Where would you like to go, Gwen?
send 3\rQ
expect-hangup
save $work/$driver.got
SCRIPT
code=0
wait "$board" || code=$?
[ "$code" = 0 ] || fail "$driver: dosrun ended with $code: $(cat "$work/$driver.err")"
# The IGM's screen came, and after it the door's menu once more.
got=$(tr -d '\0' <"$work/$driver.got")
igm=${got#*a demo IGM of the KORVA demo}
[ "$igm" != "$got" ] || fail "$driver: the IGM never showed"
[ "${igm#*Where would you like to go}" != "$igm" ] || fail "$driver: the door did not come back"

echo "typed ahead: ok"
