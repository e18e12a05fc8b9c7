#!/usr/bin/env bash
# check-unit.sh <unit file> <thermal-screen binary> <scratch dir> <device group>
# The example kiosk unit: systemd reads it without a complaint (with the
# built thermal-screen in place of the installed one), and it runs the
# program without root in the device group, restarting it on failure.
# Exits 77 (skipped) where systemd-analyze is missing.
set -euo pipefail
unit=$1 binary=$2 scratch=$3 group=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for setting in "Restart=on-failure" "DynamicUser=yes" "SupplementaryGroups=$group" \
               "ExecStart=thermal-screen \\"; do
  grep -qxF -- "$setting" "$unit" || fail "no '$setting' line"
done
grep -qE '^(User|Group)=' "$unit" && fail "a fixed user or group"

command -v systemd-analyze > /dev/null || { echo "systemd-analyze is missing"; exit 77; }
rm -rf "$scratch" && mkdir -p "$scratch"
sed "s|^ExecStart=thermal-screen|ExecStart=$binary|" "$unit" > "$scratch/$(basename "$unit")"
if ! report=$(systemd-analyze verify "$scratch/$(basename "$unit")" 2>&1) || [ -n "$report" ]; then
  fail "systemd-analyze verify: $report"
fi
[ "$failures" -eq 0 ] || exit 1
echo "unit check passed"
