#!/usr/bin/env python3
"""Figures of the Python package on the simulation:

1. per-frame cost the package adds at 160 x 120, from the SDK's frame
   callback to the copy being available to Python: the median of frames
   delivered synchronously on a Python thread with the package's callback
   minus the median without, the median time inside the package's callback
   on the camera library's own thread at 25 frames/s, and the CPU time per
   frame on that thread at 500 frames/s with and without the package;
2. frames lost by the SDK's frame thread at 25 frames/s while the Python
   consumer is idle (waiting for frames) and busy (pure-Python work holding
   the interpreter between frames it takes);
3. event latency from the SDK's distance callback to events() yielding it.

Run: PYTHONPATH=build/python /usr/bin/python3 bench/python/package_bench.py [SECONDS]
"""

import statistics
import sys
import time

from thermal_sdk import Distance, _native
from thermal_sdk.simulation import Simulation

STREAM_KIND = 2  # the kind of frame the SDK takes (RGB24 stream)


def delivery_times(stand_in, count):
    times = []
    for _ in range(count):
        began = time.perf_counter_ns()
        stand_in.magsim_deliver_frame(0, STREAM_KIND)
        times.append(time.perf_counter_ns() - began)
    return times


def frame_cost(sim, sdk, count=3000):
    stand_in = sim.stand_in
    stand_in.magsim_set_auto_frames(0)
    package_callback = sdk._binding._callbacks["SetNewIRFrameDelegate"]
    try:
        with_package = statistics.median(delivery_times(stand_in, count))
        sdk._lib.SetNewIRFrameDelegate(_native.FrameCallback())
        without = statistics.median(delivery_times(stand_in, count))
    finally:
        sdk._lib.SetNewIRFrameDelegate(package_callback)
        stand_in.magsim_set_auto_frames(1)
    frame = sdk.latest_frame()
    print(f"frame cost: median {(with_package - without) / 1000:.1f} us added per {frame.shape} "
          f"frame ({with_package / 1000:.1f} us with the package, {without / 1000:.1f} us "
          f"without; {count} frames each)")


def thread_cpu_per_frame(sim, sdk, rate=500, seconds=2.0):
    """CPU time per frame of the camera library's own thread at a high rate,
    with the package's callback (which there also takes the interpreter's
    lock from a foreign thread) and without; the consumer sleeps."""
    stand_in = sim.stand_in
    package_callback = sdk._binding._callbacks["SetNewIRFrameDelegate"]
    stand_in.magsim_set_frame_rate(rate)
    try:
        costs = []
        for callback in (package_callback, _native.FrameCallback()):
            sdk._lib.SetNewIRFrameDelegate(callback)
            began_cpu, began = time.process_time(), time.monotonic()
            time.sleep(seconds)
            frames = (time.monotonic() - began) * rate
            costs.append((time.process_time() - began_cpu) / frames * 1e6)
    finally:
        sdk._lib.SetNewIRFrameDelegate(package_callback)
        stand_in.magsim_set_frame_rate(25)
    print(f"frame cost on the camera's thread: {costs[0] - costs[1]:.1f} us CPU added per frame "
          f"({costs[0]:.1f} us with the package, {costs[1]:.1f} us without, {rate} frames/s)")


def callback_time_at_25(sdk, seconds):
    """Median wall time inside the package's frame callback (copy, stamp,
    newest slot) on the camera library's thread at 25 frames/s, where its
    caches are cold between frames; the interpreter's entry into the
    callback is not in it."""
    slot = sdk._binding.frames
    plain_put = slot.put
    times = []

    def timed_put(*frame):
        began = time.perf_counter_ns()
        plain_put(*frame)
        times.append(time.perf_counter_ns() - began)

    slot.put = timed_put
    try:
        time.sleep(seconds)
    finally:
        del slot.put
    print(f"frame callback on the camera's thread at 25 frames/s: median "
          f"{statistics.median(times) / 1000:.1f} us, 90th percentile "
          f"{sorted(times)[int(len(times) * 0.9)] / 1000:.1f} us over {len(times)} frames")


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


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    with Simulation() as sim, sim.sdk() as sdk:
        sim.visitor(distance_mm=600, skin_c=36.5)
        time.sleep(0.3)
        frame_cost(sim, sdk)
        callback_time_at_25(sdk, seconds)
        frame_loss(sdk, seconds, 0)
        frame_loss(sdk, seconds, 0.2)
        while sdk.next_event(timeout=0) is not None:
            pass
        event_latency(sdk, seconds)
        thread_cpu_per_frame(sim, sdk)


if __name__ == "__main__":
    main()
