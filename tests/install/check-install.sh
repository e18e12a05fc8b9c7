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
echo "install check passed"
