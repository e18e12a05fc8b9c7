#!/usr/bin/env bash
# Set-up for the Thermal SDK on a Debian machine: installs the missing build
# dependencies, configures and builds, then runs what was asked.
#
#   ./setup.sh run [thermal-screen options]   build, then run the reference
#                                             application on the simulation
#   ./setup.sh test                           build everything, run all tests
#   ./setup.sh build                          only install and build
#
# BUILD_DIR (default: build) and JOBS (default: all cores) can be set.
set -euo pipefail

cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
PACKAGES=(cmake ninja-build g++ pkg-config libcxx-serial-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev libcairo2-dev)

install_missing() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  run)
    install_missing
    build
    exec "$BUILD_DIR/apps/thermal-screen/thermal-screen" "$@"
    ;;
  test)
    install_missing
    build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" -L nohardware
    ;;
  build)
    install_missing
    build "$@"
    ;;
  *)
    echo "usage: $0 run [options] | test | build" >&2
    exit 2
    ;;
esac
