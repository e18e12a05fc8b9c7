#!/bin/sh
# in-clean-root.sh <version>: run inside a fresh Debian root (check-packages.sh)
# with the packages in /tmp/debs. Installs them with dpkg -i, runs
# thermal-screen --version, a 3 s simulated run and a Python host, purges them
# and compares the file system with its state before.
set -eu
version=$1
list() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run \
    -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/log -o -path /var/lib/apt \
    -o -path /var/lib/systemd \) -prune -o -print | sort
}
list > /tmp/before
dpkg -i /tmp/debs/*.deb
for program in thermal-screen thermal-fleet-collect tcm-emulator; do
  "$program" --version | grep -qx "$program $version" || { echo "FAIL: $program --version"; exit 1; }
done
getent passwd thermal-screen > /dev/null || { echo "FAIL: no service user"; exit 1; }
id -nG thermal-screen | grep -qw dialout || { echo "FAIL: the user is not in dialout"; exit 1; }
mkdir -p /tmp/run && cd /tmp/run
thermal-screen --duration 3 > run.log 2>&1 || { echo "FAIL: simulated run"; cat run.log; exit 1; }
grep -q "summary      done" run.log || { echo "FAIL: no closing line"; cat run.log; exit 1; }
kiosk=/usr/share/doc/python3-thermal-sdk/examples/kiosk.py
[ -f "$kiosk" ] || { echo "FAIL: no $kiosk"; exit 1; }
python3 "$kiosk" --simulate --visitors 1 --timeout 60 > kiosk.log 2>&1 ||
  { echo "FAIL: the Python host"; cat kiosk.log; exit 1; }
grep -q "^screened 1 of 1" kiosk.log || { echo "FAIL: the Python host screened nobody"; cat kiosk.log; exit 1; }
python3 -m thermal_sdk --version || { echo "FAIL: python -m thermal_sdk --version"; exit 1; }
cd /
dpkg --purge thermal-screen python3-thermal-sdk thermal-sdk-sim libthermal-dev libthermal1 \
  libthermalscreening1
list > /tmp/after
if ! diff /tmp/before /tmp/after > /tmp/left; then
  echo "FAIL: left after the purge:"; cat /tmp/left; exit 1
fi
echo "clean root: installed, ran and purged without a trace"
