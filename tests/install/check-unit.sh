#!/usr/bin/env bash
# check-unit.sh <unit file> <thermal-screen binary> <scratch dir> <device group> <user>
# The kiosk unit: systemd reads it without a complaint (with the built
# thermal-screen in place of the installed one), it runs the program as its
# system user in the device group with its configuration file, and
# systemd-analyze rates its exposure at most 3.0. Exits 77 (skipped) where
# systemd-analyze is missing. Its man page is not looked up (--man=no): the
# build tree has it, not the system.
set -euo pipefail
unit=$1 binary=$2 scratch=$3 group=$4 user=$5
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for setting in "Restart=on-failure" "User=$user" "SupplementaryGroups=$group" \
               "ProtectSystem=strict" "PrivateTmp=yes" "NoNewPrivileges=yes" \
               "DevicePolicy=closed" "StateDirectory=thermal-screen"; do
  grep -qxF -- "$setting" "$unit" || fail "no '$setting' line"
done
grep -qE '^ExecStart=\S+/thermal-screen --config \S+/thermal-screen\.conf$' "$unit" ||
  fail "ExecStart does not read the configuration file"

command -v systemd-analyze > /dev/null || { echo "systemd-analyze is missing"; exit 77; }
rm -rf "$scratch" && mkdir -p "$scratch"
checked="$scratch/$(basename "$unit")"
sed "s|^ExecStart=\S*/thermal-screen|ExecStart=$binary|" "$unit" > "$checked"
if ! report=$(systemd-analyze verify --man=no "$checked" 2>&1) || [ -n "$report" ]; then
  fail "systemd-analyze verify: $report"
fi
exposure=$(systemd-analyze security --offline=true "$checked" 2>&1 |
  awk '/Overall exposure level/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+$/) print $i }')
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e + 0 <= 3.0) }' ||
  fail "exposure $exposure (at most 3.0): $(systemd-analyze security --offline=true "$checked" 2>&1 | grep -E '^✗' | head -n 20)"
[ "$failures" -eq 0 ] || exit 1
echo "unit check passed: exposure $exposure"
