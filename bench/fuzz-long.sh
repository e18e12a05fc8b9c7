#!/usr/bin/env bash
# Runs every fuzz target for longer than CI does, all at once, each on one
# core at a lower priority (nice):
#
#   bench/fuzz-long.sh [seconds per target [target...]]   (default 600, all)
#
# FUZZ_BUILD_DIR (default: build-fuzz) is the clang build folder; it is
# configured and built when missing. New inputs collect in
# $FUZZ_BUILD_DIR/fuzz-long/<target>/ (kept between runs, so each run goes on
# from the last), crashes in $FUZZ_BUILD_DIR/fuzz-long/<target>-crash-*.
# Prints, per target, the executions, the coverage (cov) and features (ft)
# reached, the crashes found and the peak memory; exits non-zero when a
# target found a crash.
set -euo pipefail

cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-600}
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
TARGETS=(fuzz_module_device fuzz_module_requests fuzz_controller_events fuzz_preset_record
         fuzz_calibration)
[ $# -gt 1 ] && TARGETS=("${@:2}")

if [ ! -f "$BUILD/build.ninja" ] && [ ! -f "$BUILD/Makefile" ]; then
  cmake --preset fuzz -B "$BUILD"
fi
cmake --build "$BUILD" --target "${TARGETS[@]}"

echo "== ${#TARGETS[@]} targets, ${SECONDS_PER_TARGET} s each, in parallel"
pids=()
for target in "${TARGETS[@]}"; do
  work="$BUILD/fuzz-long/$target"
  mkdir -p "$work"
  nice "$BUILD/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
       -artifact_prefix="$BUILD/fuzz-long/$target-" "$work" "fuzz/corpus/$target" \
       >"$BUILD/fuzz-long/$target.log" 2>&1 &
  pids+=($!)
done

status=0
printf '%-24s %12s %6s %7s %8s %9s\n' target executions cov ft crashes peak-MB
for i in "${!TARGETS[@]}"; do
  target=${TARGETS[$i]}
  log="$BUILD/fuzz-long/$target.log"
  wait "${pids[$i]}" || status=1
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  crashes=$(find "$BUILD/fuzz-long" -maxdepth 1 -name "$target-*" | wc -l)
  [ "$crashes" -eq 0 ] || status=1
  printf '%-24s %12s %6s %7s %8s %9s\n' "$target" \
    "$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")" \
    "$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")" \
    "$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")" \
    "$crashes" "$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")"
done
[ $status -eq 0 ] || echo "a target failed: see $BUILD/fuzz-long/<target>.log and its artifacts"
exit $status
