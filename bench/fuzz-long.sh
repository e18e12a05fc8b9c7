#!/usr/bin/env bash
# Runs every fuzz target for longer than CI does, one after the other:
#
#   bench/fuzz-long.sh [seconds per target]      (default 600)
#
# FUZZ_BUILD_DIR (default: build-fuzz) is the clang build folder; it is
# configured and built when missing. New inputs collect in
# $FUZZ_BUILD_DIR/fuzz-long/<target>/ (kept between runs, so each run goes on
# from the last), crashes in $FUZZ_BUILD_DIR/fuzz-long/<target>-crash-*.
# Prints the executions and the coverage each target reached; exits non-zero
# when a target found a crash.
set -euo pipefail

cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-600}
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
TARGETS=(fuzz_module_device fuzz_preset_record fuzz_calibration)

if [ ! -f "$BUILD/build.ninja" ] && [ ! -f "$BUILD/Makefile" ]; then
  cmake --preset fuzz -B "$BUILD"
fi
cmake --build "$BUILD" --target "${TARGETS[@]}"

status=0
for target in "${TARGETS[@]}"; do
  work="$BUILD/fuzz-long/$target"
  mkdir -p "$work"
  log="$BUILD/fuzz-long/$target.log"
  echo "== $target: ${SECONDS_PER_TARGET} s"
  if "$BUILD/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
       -artifact_prefix="$BUILD/fuzz-long/$target-" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || tail -n 3 "$log"
  else
    status=1
    echo "$target FAILED, see $log"
    grep -E 'ERROR|invariant|runtime error|Test unit written' "$log" || tail -n 20 "$log"
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
done
exit $status
