"""Figures of thermal-fleet-collect on a real mosquitto and PostgreSQL (both
started here, as the tests do):
 1. screenings stored per second: 50 kiosks' messages (MESSAGES in all) published
    at once at QoS 1, from the first message to the last row committed;
 2. the catch-up of a successor: the same number queued by the broker while
    the collector was away, from its start to the last row.
Every message is committed before it is acknowledged, one statement each:
the rate is that of one PostgreSQL round trip and commit (flushed to the
disk, fsync on) per message.

  PYTHONPATH=tests/fleet:tests/collect THERMAL_COLLECT_BINARY=$PWD/build/apps/thermal-fleet-collect/\\
    thermal-fleet-collect /usr/bin/python3 bench/fleet/collect_bench.py [messages, default 5000]
"""
import json
import os
import shutil
import subprocess
import sys
import time

from fleet_helpers import Broker, Screen, scratch, wait_for
from postgres import Postgres

COLLECT = os.environ.get("THERMAL_COLLECT_BINARY", "thermal-fleet-collect")
KIOSKS = 50


def messages(total, first_id):
    per_kiosk = total // KIOSKS
    return {f"k{k}": [json.dumps({"id": first_id + i, "time": "2026-12-25T10:15:03.120Z",
                                  "kiosk_id": f"k{k}", "verdict": "normal", "estimate_c": 36.81})
                      for i in range(per_kiosk)] for k in range(KIOSKS)}


def publish_all(broker, batches):
    publishers = [subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port),
                                    "-q", "1", "-t", f"fleet/{kiosk}/screening", "-l"],
                                   stdin=subprocess.PIPE, text=True)
                  for kiosk in batches]
    for publisher, lines in zip(publishers, batches.values()):
        publisher.stdin.write("\n".join(lines) + "\n")
        publisher.stdin.close()
    for publisher in publishers:
        publisher.wait(60)


def count(pg):
    return int(pg.query("SELECT count(*) FROM screenings")[0][0])


def main():
    total = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    folder = scratch()
    pg = Postgres(durable=True)
    broker = Broker(folder, extra=["max_queued_messages 0"])
    try:
        args = ["--mqtt", broker.url("fleet"), "--postgres", pg.conninfo(), "--client-id", "bench"]
        run = Screen(os.path.join(folder, "c1"), *args, program=COLLECT)
        assert run.wait_line(r"mqtt +connected", 20), run.text()
        start = time.monotonic()
        publish_all(broker, messages(total, 1))
        assert wait_for(lambda: count(pg) == total, 600, step=0.1), count(pg)
        rate = total / (time.monotonic() - start)
        run.process.terminate()
        run.wait(20)

        publish_all(broker, messages(total, total // KIOSKS + 1))
        start = time.monotonic()
        run = Screen(os.path.join(folder, "c2"), *args, program=COLLECT)
        assert wait_for(lambda: count(pg) == 2 * total, 600, step=0.1), count(pg)
        catch_up = time.monotonic() - start
        run.process.terminate()
        run.wait(20)
        print(f"stored live:     {total} screenings of {KIOSKS} kiosks, {rate:.0f} per second")
        print(f"catch-up:        {total} queued while away, stored {catch_up:.2f} s after the "
              f"start ({total / catch_up:.0f} per second)")
        print(f"500 kiosks at one screening a minute make {500 / 60:.1f} per second")
    finally:
        broker.stop()
        pg.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
