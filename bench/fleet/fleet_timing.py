#!/usr/bin/python3
"""How fast a record reaches the fleet, and how a fleet comes back.

    fleet_timing.py THERMAL_SCREEN [KIOSKS] [OUTAGE_S]

On a real mosquitto (started here on a free loopback port):
1. commit -> subscriber: a kiosk screens scripted visitors with --records and
   --mqtt; for every screening message, the time it reached a subscriber
   minus the record's own time (taken when the outcome was decided, before
   its commit). Side by side: a bare publisher on the same broker, each
   message carrying the time it was published.
2. reconnect spread: KIOSKS kiosks (default 30) connected, the broker stopped
   for OUTAGE_S seconds (default 22) and started again; when each kiosk's line
   "mqtt connected" appears again, relative to the broker's start.
Prints medians, 99th percentiles and the spread; asserts nothing.
"""
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime

import paho.mqtt.client as mqtt


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    def __init__(self, folder):
        self.port = free_port()
        self.config = os.path.join(folder, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\nlog_dest none\n"
                    f"user {os.environ.get('USER', 'root')}\n")
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(["mosquitto", "-c", self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("the broker did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def subscriber(broker, topic, on_message):
    client = mqtt.Client()
    client.on_message = on_message
    client.connect("127.0.0.1", broker.port)
    client.subscribe(topic, qos=1)
    client.loop_start()
    time.sleep(0.3)
    return client


def kiosk_latency(screen, broker, folder):
    seen = []

    def on_message(_client, _data, message):
        received = time.time()
        record = json.loads(message.payload)
        at = datetime.fromisoformat(record["time"].replace("Z", "+00:00")).timestamp()
        seen.append((received - at) * 1000.0)
    client = subscriber(broker, "site/+/screening", on_message)
    run = subprocess.run([screen, "--visitors", "8", "--kiosk-id", "latency", "--records",
                          os.path.join(folder, "latency.db"), "--mqtt",
                          f"mqtt://127.0.0.1:{broker.port}/site"],
                         cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    client.loop_stop()
    if run.returncode != 0 or not seen:
        raise RuntimeError(f"the kiosk run failed ({run.returncode}) or sent nothing")
    return seen


def bare_latency(broker, count=50):
    seen = []

    def on_message(_client, _data, message):
        seen.append((time.time() - float(message.payload)) * 1000.0)
    client = subscriber(broker, "bare/#", on_message)
    publisher = mqtt.Client()
    publisher.connect("127.0.0.1", broker.port)
    publisher.loop_start()
    for _ in range(count):
        publisher.publish("bare/x", repr(time.time()), qos=1)
        time.sleep(0.1)
    time.sleep(0.5)
    publisher.loop_stop()
    client.loop_stop()
    return seen


def reconnect_spread(screen, broker, folder, kiosks, outage_s):
    screens = []
    for i in range(kiosks):
        home = os.path.join(folder, f"k{i}")
        os.makedirs(home)
        out = open(os.path.join(home, "out.txt"), "w")
        screens.append((subprocess.Popen(
            [screen, "--visitors", "1", "--duration", str(outage_s + 60), "--kiosk-id", f"k{i}",
             "--mqtt", f"mqtt://127.0.0.1:{broker.port}/site"],
            cwd=home, stdout=out, stderr=subprocess.STDOUT), out, os.path.join(home, "out.txt")))

    def connects(path):
        with open(path) as f:
            return len(re.findall(r"mqtt +connected", f.read()))
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not all(connects(p) >= 1 for _, _, p in screens):
        time.sleep(0.05)
    broker.stop()
    time.sleep(outage_s)
    broker.start()
    back_at = time.monotonic()
    back = {}
    while time.monotonic() < back_at + 70 and len(back) < kiosks:
        for i, (_, _, path) in enumerate(screens):
            if i not in back and connects(path) >= 2:
                back[i] = time.monotonic() - back_at
        time.sleep(0.02)
    for process, out, _ in screens:
        process.terminate()
        process.wait(30)
        out.close()
    return sorted(back.values())


def main():
    screen = os.path.abspath(sys.argv[1])
    kiosks = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    outage_s = float(sys.argv[3]) if len(sys.argv) > 3 else 22.0
    folder = tempfile.mkdtemp(prefix="fleet-timing-")
    broker = Broker(folder)
    try:
        kiosk = kiosk_latency(screen, broker, folder)
        bare = bare_latency(broker)
        print(f"commit -> subscriber, kiosk: median {statistics.median(kiosk):.1f} ms, "
              f"p99 {percentile(kiosk, 0.99):.1f} ms over {len(kiosk)} records "
              f"(from the record's own time: includes its commit)")
        print(f"bare publisher on the same broker: median {statistics.median(bare):.1f} ms, "
              f"p99 {percentile(bare, 0.99):.1f} ms over {len(bare)} messages")
        print(f"kiosk above the bare publisher: {statistics.median(kiosk) - statistics.median(bare):.1f} ms "
              f"at the median")
        back = reconnect_spread(screen, broker, folder, kiosks, outage_s)
        if back:
            print(f"reconnect after a {outage_s:.0f} s outage, {len(back)} of {kiosks} kiosks back: "
                  f"first {back[0]:.2f} s, median {statistics.median(back):.2f} s, last "
                  f"{back[-1]:.2f} s after the broker's start (spread {back[-1] - back[0]:.2f} s)")
        else:
            print(f"reconnect: none of {kiosks} kiosks came back within 70 s")
    finally:
        broker.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
