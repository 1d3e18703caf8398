#!/usr/bin/env bash
# `make demo`: the virtual PC at work in this terminal. Without a terminal it runs headless
# for a few seconds instead, so an unattended `make demo` ends by itself.
set -euo pipefail

build="${1:-build}"
program="$build/machine_demo"
[ -x "$program" ] || { echo "demo: $program is missing; run make first" >&2; exit 1; }

if [ -t 0 ] && [ -t 1 ]; then
  echo "The virtual PC at work: type keys, Escape or q ends."
  sleep 1
  exec "$program"
fi

echo "demo: no terminal attached; running the machine headless for 3 seconds."
status=0
KORVA_CONSOLE=none timeout 3 "$program" </dev/null || status=$?
# timeout's 124 is the planned end here.
if [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; then
  echo "demo: machine_demo ended with exit code $status" >&2
  exit "$status"
fi
echo "demo: done."
