#!/usr/bin/env bash
# check-packages.sh <source dir> <scratch dir> <version>
# Builds the Debian packages from a copy of the source tree with
# dpkg-buildpackage (packaging/debian), then checks them: the changelog's
# version is the project's, lintian finds no error and no warning that is
# not overridden, each package holds its files, the README's dependency
# table is the packages' Depends, and in a clean Debian root made now with
# mmdebstrap they install with dpkg -i, thermal-screen --version answers, a
# 3 s simulated run and a Python host work, and after a purge nothing of
# them is left. Exits 77 (skipped) where no clean root can be made.
set -euo pipefail
source=$1 scratch=$2 version=$3
rm -rf "$scratch" && mkdir -p "$scratch/src"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The tree as git has it (committed or not), without build folders.
git -C "$source" ls-files -co --exclude-standard -z | (cd "$source" && tar --null -T - -cf -) |
  tar -xf - -C "$scratch/src"
launcher=""
command -v ccache > /dev/null && launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
(cd "$scratch/src" && THERMAL_CMAKE_FLAGS="$launcher" dpkg-buildpackage -b -uc -us -j6) \
  > "$scratch/build.log" 2>&1 || { tail -n 40 "$scratch/build.log"; exit 1; }
debs=("$scratch"/*.deb)
deb() { ls "$scratch/$1"_"$version"_*.deb; }

changelog=$(dpkg-parsechangelog -l "$scratch/src/packaging/debian/changelog" -S Version)
[ "$changelog" = "$version" ] || fail "packaging/debian/changelog is at $changelog, the project at $version"
grep -qx "version = \"$version\"" "$scratch/src/python/pyproject.toml" ||
  fail "python/pyproject.toml has another version than the project's $version"

# Overridden tags show as O:, each with its reason in the override file.
hints=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -E '^[EW]: ' || true)
[ -z "$hints" ] || fail "lintian: $hints"

# package: files it must hold.
while read -r package path; do
  contents=$(dpkg-deb -c "$(deb "$package")")
  grep -qE " \./${path}( ->.*)?\$" <<<"$contents" || fail "$package lacks $path"
done <<'TABLE'
libthermal1 usr/lib/x86_64-linux-gnu/libThermal\.so\.1
libthermal1 usr/share/doc/libthermal1/changelog\.gz
libthermalscreening1 usr/lib/x86_64-linux-gnu/libThermalScreening\.so\.1
libthermal-dev usr/include/ThermalSDK\.h
libthermal-dev usr/include/ThermalScreening\.h
libthermal-dev usr/lib/x86_64-linux-gnu/libThermalScreening\.so
libthermal-dev usr/lib/x86_64-linux-gnu/pkgconfig/thermal-screening\.pc
libthermal-dev usr/lib/x86_64-linux-gnu/libThermal\.so
libthermal-dev usr/lib/x86_64-linux-gnu/pkgconfig/thermal-sdk\.pc
libthermal-dev usr/lib/x86_64-linux-gnu/cmake/ThermalSDK/ThermalSDKConfig\.cmake
thermal-screen usr/bin/thermal-screen
thermal-screen usr/share/man/man1/thermal-screen\.1\.gz
thermal-screen usr/bin/thermal-fleet-collect
thermal-screen usr/share/man/man1/thermal-fleet-collect\.1\.gz
thermal-screen usr/share/doc/thermal-screen/examples/thermal-alerts\.yml
thermal-screen usr/lib/systemd/system/thermal-screen\.service
thermal-screen usr/lib/sysusers\.d/thermal-screen\.conf
thermal-screen usr/lib/udev/rules\.d/70-thermal-module\.rules
thermal-screen etc/thermal-screen/thermal-screen\.conf
python3-thermal-sdk usr/lib/python3/dist-packages/thermal_sdk/__init__\.py
thermal-sdk-sim usr/bin/tcm-emulator
thermal-sdk-sim usr/share/man/man1/tcm-emulator\.1\.gz
thermal-sdk-sim usr/lib/x86_64-linux-gnu/libmagsim\.so
thermal-sdk-sim usr/lib/x86_64-linux-gnu/pkgconfig/thermal-sim\.pc
TABLE
copyright=$(dpkg-deb --fsys-tarfile "$(deb libthermal1)" | tar -xOf - ./usr/share/doc/libthermal1/copyright)
grep -q "^License: Apache-2.0" <<<"$copyright" || fail "libthermal1's copyright names no licence"

# Package names of a Depends field: versions dropped, every alternative kept.
names() { tr ',|' '\n\n' <<<"$1" | awk 'NF { sub(/:any$/, "", $1); print $1 }' | sort -u; }
# The README's table: "| `package` | `dep`, `dep` ... |".
for deb_file in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb_file" Package)
  [[ $package == *-dbgsym ]] && continue
  readme=$(awk -F'|' -v p="\`$package\`" '$2 ~ p { print $3 }' "$scratch/src/README.md" | tr -d '`' |
    tr ',' '\n' | awk 'NF { print $1 }' | sort -u)
  actual=$(names "$(dpkg-deb -f "$deb_file" Depends)")
  [ "$readme" = "$actual" ] ||
    fail "README's dependencies of $package: $(echo $readme), the package's: $(echo $actual)"
done

if ! command -v mmdebstrap > /dev/null; then
  [ "$failures" -eq 0 ] || exit 1
  echo "no clean root: mmdebstrap is missing"; exit 77
fi
# The root gets the packages' dependencies from the machine's Debian archive
# (the first of each set of alternatives), then ours by dpkg -i.
ours=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | grep -v -- -dbgsym)
includes=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Depends; done | tr ',' '\n' |
  awk -F'|' 'NF { split($1, a, " "); print a[1] }' | sed 's/:any$//' | sort -u |
  grep -vxF -f <(echo "$ours") | paste -sd, -)
# The machine's Debian archive: the first apt sources file that names one
# (deb822 or one-line), for the machine's own release.
sources=$(grep -lE '^(URIs:|deb) .*debian' /etc/apt/sources.list.d/*.sources \
  /etc/apt/sources.list.d/*.list /etc/apt/sources.list 2>/dev/null | head -n 1 || true)
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-stable}")
mkdir -p "$scratch/debs"
cp $(for p in $ours; do deb "$p"; done) "$scratch/debs/"
cp "$(dirname "$0")/in-clean-root.sh" "$scratch/debs/"
if ! mmdebstrap --variant=minbase --include="$includes" --format=directory \
    --customize-hook="copy-in $scratch/debs /tmp" \
    --customize-hook="chroot \"\$1\" sh /tmp/debs/in-clean-root.sh $version" \
    "$suite" "$scratch/root" ${sources:+"$sources"} > "$scratch/root.log" 2>&1; then
  if grep -qE "Failed to fetch|Temporary failure resolving|Could not resolve" "$scratch/root.log"; then
    [ "$failures" -eq 0 ] || exit 1
    echo "no clean root: the Debian archive is out of reach"; exit 77
  fi
  fail "in the clean root: $(grep -E 'FAIL|rror' "$scratch/root.log" | tail -n 20)"
fi
grep "^clean root:" "$scratch/root.log" || true
rm -rf "$scratch/root"
[ "$failures" -eq 0 ] || exit 1
echo "package check passed: ${#debs[@]} packages"
