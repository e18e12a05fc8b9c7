#!/usr/bin/env bash
# check-package.sh <build dir> <scratch dir> <version> <source dir>
# Builds the Debian package with CPack and checks what it holds and which
# runtime packages it depends on (read from the binaries by dpkg-shlibdeps);
# then unpacks it into a scratch root and runs thermal-screen from there with
# nothing pointing at the build tree: its programs hold no path of the build
# or the source tree, and find their libraries beside themselves.
set -euo pipefail
build=$1 scratch=$2 version=$3 source=$4
rm -rf "$scratch"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" > "$scratch.log" 2>&1 ||
  { cat "$scratch.log"; exit 1; }
package=$(ls "$scratch"/thermal-sdk_"$version"_*.deb)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

contents=$(dpkg-deb -c "$package" | awk '{ print $1 " " substr($0, index($0, "./")) }')
for entry in \
    "-rwxr-xr-x ./usr/bin/thermal-screen" \
    "-rwxr-xr-x ./usr/bin/thermal-fleet-collect" \
    "-rw-r--r-- ./usr/share/doc/thermal-sdk/examples/fleet/thermal-alerts.yml" \
    "-rw-r--r-- ./usr/share/doc/thermal-sdk/examples/fleet/thermal-fleet-collect.service" \
    "-rwxr-xr-x ./usr/bin/tcm-emulator" \
    "-rw-r--r-- ./usr/lib/libThermal.so.$version" \
    "lrwxrwxrwx ./usr/lib/libThermal.so.${version%%.*} -> libThermal.so.$version" \
    "lrwxrwxrwx ./usr/lib/libThermal.so -> libThermal.so.${version%%.*}" \
    "-rw-r--r-- ./usr/lib/libmagsim.so" \
    "-rw-r--r-- ./usr/include/ThermalSDK.h" \
    "-rw-r--r-- ./usr/include/ThermalSDKVersion.h" \
    "-rw-r--r-- ./usr/include/thermal-sim/MagApi.h" \
    "-rw-r--r-- ./usr/include/thermal-sim/magsim.h" \
    "-rw-r--r-- ./usr/lib/pkgconfig/thermal-sdk.pc" \
    "-rw-r--r-- ./usr/lib/pkgconfig/thermal-sim.pc" \
    "-rw-r--r-- ./usr/lib/cmake/ThermalSDK/ThermalSDKConfig.cmake" \
    "-rw-r--r-- ./usr/lib/cmake/ThermalSDK/ThermalSDKTargets.cmake" \
    "-rw-r--r-- ./usr/lib/udev/rules.d/70-thermal-module.rules" \
    "-rw-r--r-- ./usr/share/doc/thermal-sdk/examples/thermal-screen.service" \
    "-rw-r--r-- ./usr/share/doc/thermal-sdk/copyright" \
    "-rw-r--r-- ./usr/share/doc/thermal-sdk/examples/minimal_host.c" \
    "-rw-r--r-- ./usr/share/doc/thermal-sdk/examples/CMakeLists.txt" \
    "-rwxr-xr-x ./usr/share/doc/thermal-sdk/examples/python/kiosk.py" \
    "-rw-r--r-- ./usr/share/doc/thermal-sdk/examples/python/kiosk-scenario.txt" \
    "-rw-r--r-- ./usr/lib/python3.11/dist-packages/thermal_sdk/py.typed"; do
  grep -qxF -- "$entry" <<<"$contents" || fail "no '$entry' in the package"
done

# Unpacked outside the build tree, as an installed system has it.
unpacked=$(mktemp -d /tmp/thermal-sdk-root-XXXXXX)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked"
soname=$(objdump -p "$unpacked/usr/lib/libThermal.so.$version" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libThermal.so.${version%%.*}" ] || fail "SONAME is '$soname'"
grep -q "^Version: ${version}\$" "$unpacked/usr/lib/pkgconfig/thermal-sdk.pc" ||
  fail "thermal-sdk.pc has another version"

[ "$(dpkg-deb -f "$package" Package)" = thermal-sdk ] || fail "package name"
[ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb -f "$package" Depends)
# The serial library's runtime package (libThermal.so), cairo's, the HTTP
# server's, the JPEG encoder's, the records database's and the broker
# client's (thermal-screen), PostgreSQL's client library (thermal-fleet-collect),
# and the C and C++ runtimes.
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for dependency in libcxx-serial1 libcairo2 libmicrohttpd12 libturbojpeg0 libsqlite3-0 \
    libmosquitto1 libpq5 libc6 libstdc++6; do
  grep -qxF "$dependency" <<<"$names" || fail "Depends lacks $dependency: $depends"
done

grep -q "^Upstream-Name: thermal-sdk" "$unpacked/usr/share/doc/thermal-sdk/copyright" ||
  fail "the copyright file is not the package's"
grep -q -- "--sdk-lib" "$unpacked/usr/share/doc/thermal-sdk/examples/thermal-screen.service" &&
  fail "the example unit still names the SDK by hand"

for program in thermal-screen thermal-fleet-collect tcm-emulator; do
  for tree in "$(realpath "$build")" "$(realpath "$source")"; do
    if strings "$unpacked/usr/bin/$program" | grep -qF "$tree"; then
      fail "$program holds the path $tree"
    fi
  done
done

# From the unpacked root, with a bare environment, in a folder of its own.
run_dir="$unpacked/work"
mkdir -p "$run_dir"
screen() { (cd "$run_dir" && env -i PATH=/usr/bin:/bin "$unpacked/usr/bin/thermal-screen" "$@"); }
screen --help | grep -q "^usage: thermal-screen" || fail "thermal-screen --help from the package"
if run=$(screen --duration 3 --snapshots "$run_dir/snapshots" 2>&1); then
  grep -qF "loaded      $unpacked/usr/lib/libThermal.so.${version%%.*}," <<<"$run" ||
    fail "the SDK was not the package's: $(head -n 2 <<<"$run")"
  grep -qF "library     $unpacked/usr/lib/libmagsim.so" <<<"$run" ||
    fail "the stand-in was not the package's"
  grep -q "summary      done" <<<"$run" || fail "no closing line: $run"
else
  fail "a simulated run from the package failed: $run"
fi
env -i PATH=/usr/bin:/bin "$unpacked/usr/bin/thermal-fleet-collect" --version |
  grep -qx "thermal-fleet-collect $version" || fail "thermal-fleet-collect --version from the package"

[ "$failures" -eq 0 ] || exit 1
echo "package check passed: $(basename "$package"), Depends: $depends"
