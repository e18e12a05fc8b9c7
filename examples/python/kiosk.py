#!/usr/bin/env python3
"""A small screening kiosk in Python: waits for somebody in range, measures
the forehead, judges, turns the camera toward the face, and waits for the
visitor to leave before the next one.

    kiosk.py --port /dev/ttyUSB0 --camera-library /path/to/camera-library.so
    kiosk.py --simulate [SCENARIO]      # no hardware: the simulated accessory

Prints one line per visitor ("visitor 1: forehead 36.62 C, body 36.60 C:
normal") and exits after --visitors visitors or --timeout seconds.
"""

import argparse
import contextlib
import os
import sys
import time

from thermal_sdk import Distance, Sdk, ThermalError

GRID_W, GRID_H = 160, 120
FOREHEAD_W, FOREHEAD_H = 24, 12
IN_RANGE_MM = 800
# Motor units per grid row that the face lies off the grid's middle.
ROTATE_PER_ROW = 2
DEFAULT_SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kiosk-scenario.txt")


def forehead(sdk):
    """A forehead-sized rectangle around the warmest pixel of the picture."""
    warmest = sdk.read_rect(0, 0, GRID_W, GRID_H)
    if not warmest.legal:
        return None
    x = min(max(round(warmest.x * GRID_W) - FOREHEAD_W // 2, 0), GRID_W - FOREHEAD_W)
    y = min(max(round(warmest.y * GRID_H) - FOREHEAD_H // 2, 0), GRID_H - FOREHEAD_H)
    return x, y, FOREHEAD_W, FOREHEAD_H


def screen(sdk, number):
    """Measures and judges the visitor in front; True when measured."""
    rect = forehead(sdk)
    reading = sdk.read_rect(*rect) if rect else None
    if reading is None or not reading.legal:
        return False
    verdict = {1: "FEVER", 0: "normal"}.get(reading.level, "out of range")
    print(f"visitor {number}: forehead {reading.temperature:.2f} C, "
          f"body {reading.body_temperature:.2f} C: {verdict}", flush=True)
    rows_off = rect[1] + FOREHEAD_H // 2 - GRID_H // 2
    sdk.rotate(rows_off * ROTATE_PER_ROW)
    return True


def run(sdk, visitors, timeout):
    """The kiosk loop on the events of sdk; returns the number screened."""
    screened, waiting_for_leave = 0, False
    deadline = time.monotonic() + timeout
    while screened < visitors and time.monotonic() < deadline:
        event = sdk.next_event(timeout=max(0.0, deadline - time.monotonic()))
        if not isinstance(event, Distance):
            continue
        if event.distance is None:
            waiting_for_leave = False
        elif not waiting_for_leave and event.distance <= IN_RANGE_MM:
            time.sleep(0.2)  # let the camera show the face at that distance
            if screen(sdk, screened + 1):
                screened += 1
                waiting_for_leave = True
                sdk.limit_reset()
    return screened


def main(argv=None):
    """Runs the kiosk; exit code 0 when every expected visitor was screened."""
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--simulate", nargs="?", const=DEFAULT_SCENARIO, metavar="SCENARIO",
                        help="run on the simulated accessory playing SCENARIO")
    parser.add_argument("--port", help="the module's serial device")
    parser.add_argument("--camera-library", help="the camera maker's library")
    parser.add_argument("--visitors", type=int, default=2, help="visitors to screen (2)")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds at most (30)")
    args = parser.parse_args(argv)

    with contextlib.ExitStack() as stack:
        if args.simulate:
            from thermal_sdk.simulation import Simulation

            sim = stack.enter_context(Simulation(scenario=args.simulate))
            sdk = sim.sdk()
        else:
            sdk = Sdk(camera_library=args.camera_library, module_port=args.port)
        try:
            stack.enter_context(sdk)
        except ThermalError as error:
            print(f"kiosk: {error}", file=sys.stderr)
            return 1
        screened = run(sdk, args.visitors, args.timeout)
    print(f"screened {screened} of {args.visitors}")
    return 0 if screened == args.visitors else 1


if __name__ == "__main__":
    sys.exit(main())
