#!/usr/bin/env bash
# Set-up for the Thermal SDK on a Debian machine: installs the missing build
# dependencies, configures and builds, then runs what was asked.
#
#   ./setup.sh run [thermal-screen options]   build the reference application
#                                             alone (only its packages are
#                                             installed), then run it on the
#                                             simulation
#   ./setup.sh test                           build everything and run all
#                                             tests: plain, under ASan+UBSan,
#                                             under TSan, the fuzz targets for
#                                             a bounded time, and the soak
#   ./setup.sh build [cmake options]          only install and build
#   ./setup.sh wheel                          build the Python wheel, with the
#                                             libraries and the emulator in it,
#                                             into BUILD_DIR/wheel/ (offline)
#
# The configurations are the presets of CMakePresets.json (plain, asan, tsan,
# fuzz); `cmake --preset asan && cmake --build build-asan` builds one by hand.
# BUILD_DIR (default: build; the sanitizer builds go to BUILD_DIR-asan, ...),
# JOBS (default: all cores), TEST_JOBS (tests at once, default: 2 x JOBS) and
# SOAK_SECONDS (default: 60) can be set. `test` keeps each stage's output in
# BUILD_DIR-logs/.
set -euo pipefail

cd "$(dirname "$(readlink -f "$0")")"
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
# Tests mostly wait on the simulated world in real time: twice as many run
# at once as there are cores (but under TSan, see sanitizer_chain).
TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}
# What building and running thermal-screen needs (./setup.sh run) ...
RUN_PACKAGES=(cmake ninja-build g++ pkg-config help2man libcxx-serial-dev nlohmann-json3-dev
              libcairo2-dev libmicrohttpd-dev libturbojpeg0-dev libsqlite3-dev
              libmosquitto-dev libssl-dev libpq-dev)
# ... what building the Python wheel needs besides (and a host's venv) ...
WHEEL_PACKAGES=(python3-venv python3-setuptools python3-pip python3-wheel)
# ... and what the tests, benchmarks and fuzzers need besides.
TEST_PACKAGES=("${WHEEL_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev clang
               libclang-rt-14-dev binutils dpkg-dev udev python3-pytest python3-numpy
               libcpp-httplib-dev openssl chromium mosquitto
               mosquitto-clients python3-paho-mqtt tzdata mypy postgresql prometheus
               python3-yaml iproute2 debhelper dh-python lintian mmdebstrap systemd)

# install_missing <package>...
install_missing() {
  local missing=()
  for package in "$@"; do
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

# build <preset> <dir> [cmake options...]
build() {
  local preset=$1 dir=$2
  shift 2
  cmake --preset "$preset" -B "$dir" "$@"
  cmake --build "$dir" -j "$JOBS"
}

# The application alone, without tests and benchmarks. On a terminal the
# build shows its progress; elsewhere its output goes to BUILD_DIR.log and
# is shown only when it fails.
build_app() {
  local log="$BUILD_DIR.log"
  echo "building thermal-screen in $BUILD_DIR/ (about a minute the first time; log: $log)"
  cmake --preset plain -B "$BUILD_DIR" -DTHERMAL_BUILD_TESTS=OFF -DTHERMAL_BUILD_BENCH=OFF \
    > "$log" 2>&1 || { cat "$log"; exit 1; }
  if [ -t 1 ]; then
    cmake --build "$BUILD_DIR" -j "$JOBS" --target thermal-screen
  else
    cmake --build "$BUILD_DIR" -j "$JOBS" --target thermal-screen >> "$log" 2>&1 ||
      { cat "$log"; exit 1; }
  fi
}

# The wheel, in a build folder configured before as it was (a test build
# stays one), else in a new one without tests.
build_wheel() {
  [ -f "$BUILD_DIR/CMakeCache.txt" ] ||
    cmake --preset plain -B "$BUILD_DIR" -DTHERMAL_BUILD_TESTS=OFF -DTHERMAL_BUILD_BENCH=OFF
  cmake --build "$BUILD_DIR" -j "$JOBS" --target python_wheel
  ls "$BUILD_DIR"/wheel/*.whl
}

# run_tests <dir> <label> [ctest parallel level]: the tests of a build with
# their own temporary folder, removed afterwards.
# The page's accessibility test runs axe-core (npm's registry, a fixed
# version) in chromium; it is kept out of the tree, in build-tools/.
AXE_CORE_VERSION=4.14.1
install_axe_core() {
  [ -f build-tools/npm/node_modules/axe-core/axe.min.js ] && return
  npm install --silent --no-save --no-audit --no-fund --prefix build-tools/npm \
    "axe-core@$AXE_CORE_VERSION" > /dev/null
}

run_tests() {
  local scratch status=0
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/thermal-tests-XXXXXX")
  # Open to every user, as /tmp is: the tests run PostgreSQL as an
  # unprivileged user in a folder below it (else they would skip).
  chmod 1777 "$scratch"
  TMPDIR=$scratch ctest --test-dir "$1" --output-on-failure -j "${3:-$TEST_JOBS}" -L "$2" ||
    status=$?
  rm -rf "$scratch"
  return $status
}

# Every sanitizer report is a failure: ASan and UBSan abort, TSan exits
# non-zero. tests/tsan.supp: what TSan cannot judge (prebuilt libraries).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}

# The plain build with everything, also after a run configured it without.
ALL_TARGETS=(-DTHERMAL_BUILD_TESTS=ON -DTHERMAL_BUILD_BENCH=ON)

# The stages of `test` run side by side where their results stay apart
# (own build folders, temporary folders and ports): each configuration's
# tests run while the next configuration builds (at a lower priority, so that
# the tests keep their timing), and the soak runs beside the TSan tests. Each
# stage's output goes to LOG_DIR/<stage>.log and is shown when the stage
# fails; at the end each stage's wall time is printed.
LOG_DIR=$BUILD_DIR-logs

# stage <name> <command...>: runs the command as a stage; its status is the
# command's.
stage() {
  local name=$1 log="$LOG_DIR/$1.log" start seconds status=0
  shift
  start=$(date +%s)
  "$@" > "$log" 2>&1 || status=$?
  seconds=$(($(date +%s) - start))
  echo "$name $seconds $status" >> "$LOG_DIR/times"
  if [ $status -eq 0 ]; then
    echo "== $name: passed in $seconds s (log: $log)"
  else
    echo "== $name: FAILED (exit status $status) after $seconds s; its output:"
    cat "$log"
  fi
  return $status
}

# later_build <preset> <dir>: a build beside running tests, at a lower priority.
later_build() { (renice -n 10 -p $BASHPID > /dev/null; build "$@"); }

# The sanitizer chain: each build after the previous one, each stage's tests
# as soon as its build is done.
sanitizer_chain() {
  stage asan-build later_build asan "$BUILD_DIR-asan" &&
    { stage asan-tests run_tests "$BUILD_DIR-asan" nohardware & }
  if stage tsan-build later_build tsan "$BUILD_DIR-tsan"; then
    # The lifecycle stress run gets its long form (60 s) under TSan. Under
    # TSan a test costs the processor several times what it costs plain:
    # one test per core, so that their timeouts hold beside the soak.
    THERMAL_STRESS_SECONDS=${THERMAL_STRESS_SECONDS:-60} \
      stage tsan-tests run_tests "$BUILD_DIR-tsan" nohardware "$JOBS" &
    stage soak "$BUILD_DIR/bench/soak/soak" "${SOAK_SECONDS:-60}" &
  fi
  # clang, with the thread-safety analysis of the annotated mutexes as errors;
  # the fuzz targets are bound by the processor, not by waits.
  stage fuzz-build later_build fuzz "$BUILD_DIR-fuzz" &&
    stage fuzz-targets run_tests "$BUILD_DIR-fuzz" fuzz "$JOBS"
  wait
}

test_all() {
  local start
  start=$(date +%s)
  rm -rf "$LOG_DIR"
  mkdir -p "$LOG_DIR"
  stage plain-build build plain "$BUILD_DIR" "${ALL_TARGETS[@]}" || exit 1
  stage plain-tests run_tests "$BUILD_DIR" nohardware &
  sanitizer_chain
  wait
  echo "== wall time of each stage (s), in the order they ended:"
  awk '{ printf "  %-14s %5d%s\n", $1, $2, $3 == 0 ? "" : "  FAILED" }' "$LOG_DIR/times"
  echo "  whole command  $(($(date +%s) - start)) s on $(nproc) cores (JOBS=$JOBS)"
  ! awk '$3 != 0 { failed = 1 } END { exit !failed }' "$LOG_DIR/times"
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  run)
    install_missing "${RUN_PACKAGES[@]}"
    build_app
    exec "$BUILD_DIR/apps/thermal-screen/thermal-screen" "$@"
    ;;
  test)
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    install_axe_core
    test_all
    ;;
  build)
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    build plain "$BUILD_DIR" "${ALL_TARGETS[@]}" "$@"
    ;;
  wheel)
    install_missing "${RUN_PACKAGES[@]}" "${WHEEL_PACKAGES[@]}"
    build_wheel
    ;;
  *)
    echo "usage: $0 run [options] | test | build | wheel" >&2
    exit 2
    ;;
esac
