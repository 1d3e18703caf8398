#!/usr/bin/env bash
# Runs the fuzz targets of the fuzzing build, one after another (or FUZZ_PARALLEL at a time).
#   scripts/fuzz.sh BUILD_DIR [TARGET ...]      all targets when none is named
# FUZZ_SECONDS  time for each target (default 60)
# FUZZ_RUNS     executions for each target instead of a time (for the long runs)
# FUZZ_PARALLEL targets run at once (default 1)
# FUZZ_WORKERS  processes for each target (default 1), sharing what they learn; FUZZ_RUNS is
#               then split between them and the figure is their sum
# FUZZ_MAX_LEN  the longest input tried (default 512: every input format here shows its
#               structure well within it, and shorter inputs run many more times)
# Each target starts from its seed corpus fuzz/corpus/<target>/ (never written) and its
# dictionary fuzz/<target>.dict when there is one; what it learns goes to
# BUILD_DIR/fuzz-work/<target>/, a finding to BUILD_DIR/fuzz-findings/<target>/. The line
# "fuzz: <target> <executions> executions, ..." is the figure for the README. Any finding
# makes the exit code 1.
set -uo pipefail

build="${1:?usage: fuzz.sh BUILD_DIR [TARGET ...]}"
shift
here="${FUZZ_HERE:-$(cd "$(dirname "$0")/.." && pwd)}"
seconds="${FUZZ_SECONDS:-60}"
runs="${FUZZ_RUNS:-}"
parallel="${FUZZ_PARALLEL:-1}"
workers="${FUZZ_WORKERS:-1}"
max_len="${FUZZ_MAX_LEN:-512}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$here"/fuzz/*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets in $build" >&2; exit 1; }

# The targets' temporary files on a memory file system where there is one, removed at the end.
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
scratch="$(mktemp -d "$base/korva-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

run_one() {
  local target="$1"
  local exe="$build/fuzz_$target"
  local work="$build/fuzz-work/$target" findings="$build/fuzz-findings/$target"
  mkdir -p "$work" "$findings" "$scratch/$target"
  local args=(-print_final_stats=1 -timeout=20 -rss_limit_mb=2048 -max_len="$max_len"
              -artifact_prefix="$findings/")
  if [ -n "$runs" ]; then args+=(-runs="$(( (runs + workers - 1) / workers ))")
  else args+=(-max_total_time="$seconds"); fi
  [ -f "$here/fuzz/$target.dict" ] && args+=(-dict="$here/fuzz/$target.dict")
  local seeds=()
  [ -d "$here/fuzz/corpus/$target" ] && seeds=("$here/fuzz/corpus/$target")
  local start=$SECONDS w pids=() logs=()
  for ((w = 1; w <= workers; w++)); do
    local log="$build/fuzz-work/$target.log"
    [ "$workers" -gt 1 ] && log="$build/fuzz-work/$target.$w.log"
    logs+=("$log")
    mkdir -p "$scratch/$target/$w"
    TMPDIR="$scratch/$target/$w" ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      "$exe" "${args[@]}" "$work" "${seeds[@]}" >"$log" 2>&1 &
    pids+=($!)
  done
  local rc=0 one
  for ((w = 0; w < workers; w++)); do
    wait "${pids[$w]}"
    one=$?
    if [ $one -ne 0 ] && { [ $rc -eq 0 ] || [ $rc -eq 72 ]; }; then rc=$one; fi
  done
  local execs=0 found=0 n
  for log in "${logs[@]}"; do
    n="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    [ -n "$n" ] && { execs=$((execs + n)); found=1; }
  done
  [ $found -eq 1 ] || execs="?"
  if [ $rc -eq 0 ]; then
    echo "fuzz: $target $execs executions, $((SECONDS - start)) s, no finding"
  elif [ $rc -eq 72 ]; then
    echo "fuzz: $target interrupted after $execs executions, no finding"
  else
    echo "fuzz: $target FINDING after $execs executions (exit $rc); logs ${logs[*]}, input in $findings/"
    grep -hE "ERROR|SUMMARY|property failed|runtime error" "${logs[@]}" | head -5
  fi
  return $rc
}
export -f run_one
export build here seconds runs workers max_len scratch

printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {}
