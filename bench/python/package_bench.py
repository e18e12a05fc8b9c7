#!/usr/bin/env python3
"""Figures of the Python package on the simulation:

1. per-frame cost the package adds at 160 x 120 and 25 frames/s: the CPU
   time per frame of the camera library's frame thread while a Python
   consumer pulls every frame, against the SDK alone (the package registers
   no frame callback: the SDK's frame thread copies each frame into its
   newest-frame mailbox and the consumer takes it on its own thread); and
   the time from the SDK's receipt of a frame to its copy in Python, and
   the package's work per frame on the consumer's thread with warm caches;
2. frames lost by the SDK's frame thread at 25 frames/s while the Python
   consumer is idle (waiting for frames) and busy (pure-Python work holding
   the interpreter between frames it takes);
3. event latency from the SDK's distance callback to events() yielding it.

Run: PYTHONPATH=build/python /usr/bin/python3 bench/python/package_bench.py [SECONDS]
"""

import os
import statistics
import sys
import threading
import time

from thermal_sdk import Distance, _native
from thermal_sdk.simulation import Simulation

FRAME_RATE = 25  # the stand-in's default


def frame_thread_cpu_ns():
    """CPU time so far of the stand-in camera's frame thread (which runs the
    SDK's frame path), from the scheduler's per-thread account."""
    for tid in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{tid}/comm") as comm:
            if comm.read().strip() != "magsim-frames":
                continue
        with open(f"/proc/self/task/{tid}/schedstat") as stat:
            return int(stat.read().split()[0])
    raise RuntimeError("the stand-in's frame thread is not running")


def frame_thread_cost(seconds):
    """CPU microseconds per frame of the camera's frame thread over seconds."""
    began_cpu, began = frame_thread_cpu_ns(), time.monotonic()
    time.sleep(seconds)
    frames = (time.monotonic() - began) * FRAME_RATE
    return (frame_thread_cpu_ns() - began_cpu) / frames / 1000


def sdk_alone_cost(sim, seconds):
    """The frame thread's cost with the SDK started by hand: no package
    object, so nothing pulls frames and the SDK keeps none."""
    lib, _ = _native.load()
    lib.SetModulePort(sim.module_port.encode())
    lib.Start()
    try:
        time.sleep(0.3)
        return frame_thread_cost(seconds)
    finally:
        lib.Stop()


def frame_cost(sdk_alone, sdk, seconds):
    """The frame thread's cost while a Python consumer pulls every frame, and
    the time from the SDK's receipt of a frame to its copy in Python."""
    latencies = []
    stop = threading.Event()

    def consume():
        for frame in sdk.frames(timeout=2):
            latencies.append(time.monotonic() - frame.time)
            if stop.is_set():
                return

    consumer = threading.Thread(target=consume)
    consumer.start()
    try:
        time.sleep(0.3)
        with_package = frame_thread_cost(seconds)
    finally:
        stop.set()
        consumer.join()
    print(f"frame cost on the camera's thread at {FRAME_RATE} frames/s: {with_package - sdk_alone:.1f} "
          f"us CPU added per {sdk.latest_frame().shape} frame ({with_package:.1f} us with the "
          f"package pulling every frame, {sdk_alone:.1f} us for the stand-in and the SDK alone)")
    latencies.sort()
    print(f"frame from the SDK's receipt to its copy in Python: median "
          f"{statistics.median(latencies) * 1e6:.1f} us, 90th percentile "
          f"{latencies[int(len(latencies) * 0.9)] * 1e6:.1f} us over {len(latencies)} frames")


def take_cost(sdk, count=2000):
    """Median time of latest_frame() called back to back (warm caches): the
    package's own work per frame on the consumer's thread, the copy out of
    the SDK's mailbox and a new image included."""
    times = []
    for _ in range(count):
        began = time.perf_counter_ns()
        sdk.latest_frame()
        times.append(time.perf_counter_ns() - began)
    print(f"taking a frame in Python, warm: median {statistics.median(times) / 1000:.1f} us "
          f"({count} calls of latest_frame)")


def busy(seconds):
    end = time.perf_counter() + seconds
    total = 0
    while time.perf_counter() < end:
        total += sum(range(200))
    return total


def frame_loss(sdk, seconds, work_s):
    first = next(sdk.frames(timeout=2))
    began = time.monotonic()
    skipped = taken = 0
    for frame in sdk.frames(timeout=2):
        skipped += frame.skipped
        taken += 1
        if work_s:
            busy(work_s)
        if frame.time - began >= seconds:
            break
    received = frame.sequence - first.sequence
    expected = round((frame.time - first.time) * 25)
    mode = f"busy {work_s * 1000:.0f} ms per frame taken" if work_s else "idle"
    print(f"frames at 25/s, consumer {mode}: the SDK's thread delivered {received} of "
          f"{expected} expected in {frame.time - first.time:.1f} s (lost "
          f"{max(0, expected - received)}); the consumer took {taken}, skipped {skipped}")


def event_latency(sdk, seconds):
    latencies = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        event = sdk.next_event(timeout=1)
        now = time.monotonic()
        if isinstance(event, Distance):
            latencies.append(now - event.time)
    latencies.sort()
    print(f"event latency: median {statistics.median(latencies) * 1e6:.0f} us, "
          f"90th percentile {latencies[int(len(latencies) * 0.9)] * 1e6:.0f} us, "
          f"max {latencies[-1] * 1e6:.0f} us over {len(latencies)} distance reports")


def run_with_package(sdk, sdk_alone, seconds):
    time.sleep(0.3)
    frame_cost(sdk_alone, sdk, seconds)
    take_cost(sdk)
    frame_loss(sdk, seconds, 0)
    frame_loss(sdk, seconds, 0.2)
    while sdk.next_event(timeout=0) is not None:
        pass
    event_latency(sdk, seconds)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    with Simulation() as sim:
        sim.visitor(distance_mm=600, skin_c=36.5)
        sdk_alone = sdk_alone_cost(sim, seconds)
        with sim.sdk() as sdk:
            run_with_package(sdk, sdk_alone, seconds)


if __name__ == "__main__":
    main()
