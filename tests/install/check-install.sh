#!/usr/bin/env bash
# check-install.sh <build dir> <examples dir> <scratch dir>
set -euo pipefail
build=$1 examples=$2 scratch=$3
rm -rf "$scratch"
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null

# Through the CMake package, out of the source tree.
cmake -S "$examples" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$scratch/cmake-build" > /dev/null
LD_LIBRARY_PATH="$prefix/lib" "$scratch/cmake-build/minimal-host"

# Through pkg-config.
libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n 1)
export PKG_CONFIG_PATH="$libdir"
cc -o "$scratch/minimal-host-pc" "$examples/minimal_host.c" $(pkg-config --cflags --libs thermal-sdk thermal-sim)
LD_LIBRARY_PATH="$(dirname "$libdir")" "$scratch/minimal-host-pc"
cc -std=c11 -o "$scratch/screening-host-pc" "$examples/screening_host.c" \
  $(pkg-config --cflags --libs thermal-sdk thermal-screening thermal-sim)

# The screening host on the installed emulator and stand-in camera, both
# playing the example scenario from one epoch: a well and an elevated visitor
# screened at the inner canthi with the scenario's reference source.
scenario="$examples/python/kiosk-scenario.txt"
screen_scenario() {
  local host=$1 link="$scratch/module" epoch emulator
  rm -f "$link"
  epoch=$(python3 -c 'import time; print(time.clock_gettime_ns(time.CLOCK_MONOTONIC))')
  "$prefix/bin/tcm-emulator" --link "$link" --scenario "$scenario" --epoch "$epoch" \
    < /dev/null > "$scratch/emulator.log" 2>&1 &
  emulator=$!
  for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.1; done
  local status=0
  LD_LIBRARY_PATH="$prefix/lib" "$host" "$link" "$scenario" "$epoch" 150,10,35 \
    > "$scratch/screening.out" || status=$?
  kill "$emulator"
  wait "$emulator" || true
  cat "$scratch/screening.out"
  [ "$status" -eq 0 ] && grep -q '^person 1: normal, inner canthi' "$scratch/screening.out" &&
    grep -q '^person 2: elevated, inner canthi' "$scratch/screening.out"
}
screen_scenario "$scratch/cmake-build/screening-host"
screen_scenario "$scratch/screening-host-pc"
echo "install check passed"
