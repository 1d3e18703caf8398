#!/usr/bin/env bash
# korva-lockcheck, the check of a directory that several nodes share, on a local directory:
# both ends on this machine; a holder and a try as two machines would run them, the try kept
# out, the lock free again once the holder is ended; a holder whose lock does not reach the try
# (a lock of another kind stands in for a mount that keeps each host's locks to itself); a
# holder killed outright; and the wrong uses, each with its exit code.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup locks "${1:-}" korva-lockcheck
check="$build/korva-lockcheck"
shared="$work/shared"
mkdir "$shared"
cd "$work"

# expect CODE TEXT COMMAND...: the command ends with CODE and its output holds TEXT.
expect() {
  local want=$1 text=$2 code=0
  shift 2
  "$@" >out 2>&1 || code=$?
  [ "$code" = "$want" ] || fail "$* ended with $code, not $want: $(cat out)"
  grep -qF -- "$text" out || fail "$* said: $(cat out)"
}

# start_holder: a holder in the background, $holder, once it says that it holds the lock.
start_holder() {
  "$check" hold "$shared" 60 >holder.out 2>&1 &
  holder=$!
  retry 100 grep -q 'holding the lock' holder.out || fail "the holder never held: $(cat holder.out)"
}

# Both ends on this machine, and nothing left behind.
expect 0 'locks work between the processes of this machine' "$check" "$shared"
[ -z "$(ls -A "$shared")" ] || fail "the check left: $(ls -A "$shared")"

# As on two machines: the try is kept out while the holder holds, and names it.
expect 3 'nobody holds the lock' "$check" try "$shared"
start_holder
expect 0 "the lock held by $(hostname) pid $holder keeps this one out" "$check" try "$shared"
kill -TERM "$holder"
wait "$holder" || fail "the holder ended with $?: $(cat holder.out)"
grep -q 'released the lock' holder.out || fail "the holder said: $(cat holder.out)"
expect 3 'nobody holds the lock' "$check" try "$shared"

# A holder whose lock does not keep the try out: this shell holds a lock of the other kind
# (flock) on the file, which fcntl's locks do not see, and its note names this shell.
printf '%s pid %s\n' "$(hostname)" "$$" >"$shared/KVLOCKCK.TMP"
exec 9<"$shared/KVLOCKCK.TMP"
flock 9
expect 1 "got the lock that $(hostname) pid $$ holds" "$check" try "$shared"
exec 9<&-
rm "$shared/KVLOCKCK.TMP"

# A holder killed outright leaves its note behind: said so, not taken for a broken mount.
start_holder
{ kill -KILL "$holder" && wait "$holder"; } 2>/dev/null || true
expect 3 "was left behind by $(hostname) pid $holder, which no longer runs" "$check" try "$shared"
rm "$shared/KVLOCKCK.TMP"

# The wrong uses: exit code 2, nothing created.
expect 2 'usage: korva-lockcheck' "$check"
expect 2 'usage: korva-lockcheck' "$check" hold "$shared" 0
expect 2 'usage: korva-lockcheck' "$check" hold "$shared" 5s
expect 2 'usage: korva-lockcheck' "$check" try "$shared" extra
expect 2 "$work/nowhere: No such file or directory" "$check" try "$work/nowhere"
[ -z "$(ls -A "$shared")" ] || fail "a wrong use left: $(ls -A "$shared")"

echo "shared locks: ok"
