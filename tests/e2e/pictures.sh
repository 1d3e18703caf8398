#!/usr/bin/env bash
# `make pictures` twice gives the same files: the sysop's screen and the caller's screen of the
# fixed board, each a PNG of the 80 x 25 screen in an 8 x 16 font (640 x 400).
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

e2e_setup pictures "${1:-}" korva dosrun tools/caller tools/sysop_picture
script="$(dirname "$0")/../../scripts/pictures.sh"

bash "$script" "$build" "$work/first" >/dev/null || fail "the first run failed"
bash "$script" "$build" "$work/second" >/dev/null || fail "the second run failed"
for picture in sysop-screen.png caller-screen.png; do
  for run in first second; do
    [ -s "$work/$run/$picture" ] || fail "$run: no $picture"
  done
  cmp -s "$work/first/$picture" "$work/second/$picture" || fail "$picture differs from one run to the next"
  # The signature, then IHDR: 640 x 400, 8 bits, RGB.
  head -c 24 "$work/first/$picture" | od -An -tx1 | tr -d ' \n' |
    grep -q '^89504e470d0a1a0a0000000d494844520000028000000190$' ||
    fail "$picture does not start as a 640 x 400 PNG: $(head -c 24 "$work/first/$picture" | od -An -tx1)"
done
cmp -s "$work/first/sysop-screen.png" "$work/first/caller-screen.png" &&
  fail "the sysop's and the caller's pictures are the same: the status line is missing"
ls "$work/first" | grep -q '\.tmp$' && fail "a half-written picture was left"

echo "pictures: ok"
