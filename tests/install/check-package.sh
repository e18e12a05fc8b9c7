#!/usr/bin/env bash
# check-package.sh <build dir> <scratch dir> <version>
# Builds the Debian package with CPack and checks what it holds and which
# runtime packages it depends on (read from the binaries by dpkg-shlibdeps).
set -euo pipefail
build=$1 scratch=$2 version=$3
rm -rf "$scratch"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" > "$scratch.log" 2>&1 ||
  { cat "$scratch.log"; exit 1; }
package=$(ls "$scratch"/thermal-sdk_"$version"_*.deb)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

contents=$(dpkg-deb -c "$package" | awk '{ print $1 " " substr($0, index($0, "./")) }')
for entry in \
    "-rwxr-xr-x ./usr/bin/thermal-screen" \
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
    "-rw-r--r-- ./usr/share/doc/thermal-sdk/examples/thermal-screen.service"; do
  grep -qxF -- "$entry" <<<"$contents" || fail "no '$entry' in the package"
done

unpacked="$scratch/unpacked"
dpkg-deb -x "$package" "$unpacked"
soname=$(objdump -p "$unpacked/usr/lib/libThermal.so.$version" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libThermal.so.${version%%.*}" ] || fail "SONAME is '$soname'"
grep -q "^Version: ${version}\$" "$unpacked/usr/lib/pkgconfig/thermal-sdk.pc" ||
  fail "thermal-sdk.pc has another version"

[ "$(dpkg-deb -f "$package" Package)" = thermal-sdk ] || fail "package name"
[ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb -f "$package" Depends)
# The serial library's runtime package (libThermal.so), cairo's
# (thermal-screen), and the C and C++ runtimes.
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for dependency in libcxx-serial1 libcairo2 libsqlite3-0 libmosquitto1 libc6 libstdc++6; do
  grep -qxF "$dependency" <<<"$names" || fail "Depends lacks $dependency: $depends"
done

[ "$failures" -eq 0 ] || exit 1
echo "package check passed: $(basename "$package"), Depends: $depends"
