#!/usr/bin/env python3
"""kiosk_soak.py BINARY [FIRST_MIN [SECOND_MIN]]: thermal-screen screening a
visitor every 3 s for SECOND_MIN minutes (default 60) with --serve, --records
and --mqtt (Debian's mosquitto on a free loopback port, started here), while
/api/status and /metrics are read every 5 s. Prints the kiosk's resident
memory after FIRST_MIN minutes (default 10) and at the end, the growth
between the two, and what was screened.

Exit status: 0 when the growth is under 1 MB, 2 when it is not, 1 when the
kiosk or the broker failed."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

VISITORS = 100  # one scenario round: 300 s; served, it starts over
PERIOD_S = 3
LIMIT_KB = 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def scenario(path):
    with open(path, "w") as out:
        out.write("reference temp=35 x=150 y=10\n")
        for n in range(VISITORS):
            canthus = 37.9 if n % 10 == 3 else 35.6
            out.write(f"visitor at={1 + PERIOD_S * n} canthus={canthus} from=500 to=500 "
                      f"speed=0 stand=1.6\n")


def main():
    binary = os.path.abspath(sys.argv[1])
    first_min = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    second_min = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    folder = tempfile.mkdtemp(prefix="kiosk-soak-")
    broker_port = free_port()
    with open(os.path.join(folder, "mosquitto.conf"), "w") as conf:
        conf.write(f"listener {broker_port} 127.0.0.1\nallow_anonymous true\n"
                   f"persistence false\nuser root\n")
    broker = subprocess.Popen(["mosquitto", "-c", os.path.join(folder, "mosquitto.conf")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    scenario(os.path.join(folder, "visitors.scn"))
    log = open(os.path.join(folder, "kiosk.log"), "w")
    kiosk = subprocess.Popen(
        [binary, "--serve", "127.0.0.1:0", "--records", "kiosk.db", "--scenario", "visitors.scn",
         "--mqtt", f"mqtt://127.0.0.1:{broker_port}/soak", "--kiosk-id", "soak"],
        cwd=folder, stdout=log, stderr=subprocess.STDOUT)
    try:
        port = None
        start = time.monotonic()
        samples = {}
        while time.monotonic() - start < second_min * 60:
            if kiosk.poll() is not None or broker.poll() is not None:
                print("kiosk or broker ended early:", open(log.name).read()[-2000:])
                return 1
            if port is None:
                found = re.search(r"serving +http://127\.0\.0\.1:(\d+)/", open(log.name).read())
                port = int(found.group(1)) if found else None
            if port:
                for path in ("/api/status", "/metrics"):
                    urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5).read()
            elapsed = time.monotonic() - start
            if "first" not in samples and elapsed >= first_min * 60:
                samples["first"] = rss_kb(kiosk.pid)
            time.sleep(5)
        samples["second"] = rss_kb(kiosk.pid)
        text = open(log.name).read()
        verdicts = len(re.findall(r"person \d+ +(normal|elevated|low|retry) ", text))
        growth = samples["second"] - samples["first"]
        print(f"kiosk soak: a visitor every {PERIOD_S} s with --serve, --records and --mqtt; "
              f"{verdicts} verdicts in {second_min:g} min")
        print(f"kiosk soak: RSS {samples['first']} kB after {first_min:g} min, "
              f"{samples['second']} kB after {second_min:g} min: growth {growth} kB "
              f"(limit {LIMIT_KB} kB)")
        return 0 if growth < LIMIT_KB else 2
    finally:
        kiosk.terminate()
        kiosk.wait()
        broker.terminate()
        broker.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
