#!/usr/bin/env python3
"""A small screening kiosk in Python: screens each visitor at the inner
canthi, corrected by the reference source, with the screening library
(thermal_sdk.Screening) fed the SDK's temperature maps, distance reports and
device states.

    kiosk.py --port /dev/ttyUSB0 --camera-library /path/to/camera-library.so \\
             --reference 150,10,35
    kiosk.py --simulate [SCENARIO]      # no hardware: the simulated accessory

Prints one line per visitor ("person 1: normal, inner canthi 35.21 C,
estimate 36.51 C, threshold 37.50 C, reference ok") and exits after
--visitors visitors or --timeout seconds.
"""

import argparse
import contextlib
import dataclasses
import os
import sys
import time
from typing import Dict, List, Optional

from thermal_sdk import (
    CAMERA,
    MODULE,
    Device,
    DeviceState,
    Distance,
    DistanceError,
    Event,
    ReferenceSource,
    Screening,
    ScreeningOutcome,
    Sdk,
    ThermalError,
    default_settings,
)

DEFAULT_SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kiosk-scenario.txt")


def parse_reference(text: str) -> ReferenceSource:
    """"COL,ROW,C": the reference source's grid pixel and temperature."""
    column, row, celsius = text.split(",")
    return ReferenceSource(int(column), int(row), float(celsius))


def scenario_reference(path: str) -> Optional[ReferenceSource]:
    """The reference source a scenario file places ("reference temp=C x=COL
    y=ROW"), or None."""
    with open(path) as scenario:
        for line in scenario:
            words = line.split("#")[0].split()
            if words and words[0] == "reference":
                keys = dict(word.split("=", 1) for word in words[1:])
                return ReferenceSource(int(keys["x"]), int(keys["y"]), float(keys["temp"]))
    return None


def describe(outcome: ScreeningOutcome) -> str:
    """One visitor's line."""
    line = f"person {outcome.person}: {outcome.verdict}"
    if outcome.estimate_c is not None:
        line += (f", {outcome.site} {outcome.site_c:.2f} C, estimate {outcome.estimate_c:.2f} C,"
                 f" threshold {outcome.threshold_c:.2f} C")
    return line + f", reference {outcome.reference}"


class Kiosk:
    """The screening fed from the SDK on the caller's thread: the events as
    they come, the temperature map of every new frame."""

    def __init__(self, sdk: Sdk, screening: Screening) -> None:
        self.sdk, self.screening = sdk, screening
        self.start = time.monotonic()
        self.up: Dict[Device, bool] = {CAMERA: True, MODULE: True}

    def now(self) -> float:
        return time.monotonic() - self.start

    def handle(self, event: Event) -> None:
        if isinstance(event, Distance):  # None: nobody; millimetres in unit mode 0
            self.screening.distance(self.now(), event.distance)
        elif isinstance(event, DistanceError):
            self.screening.sensor_failure(self.now())
        elif isinstance(event, DeviceState):
            self.up[event.device] = event.up
            self.screening.devices(self.now(), self.up[CAMERA], self.up[MODULE])

    def run(self, visitors: int, timeout: float) -> int:
        """Screens until visitors outcomes or timeout seconds; returns the
        number screened. The map is taken as lists, so that the kiosk runs
        without numpy too."""
        screened = 0
        for _ in self.sdk.frames(timeout=2.0):
            while (event := self.sdk.next_event(timeout=0)) is not None:
                self.handle(event)
            self.screening.frame(self.now(), self.sdk.read_temperature_rows())
            for outcome in self.screening.take_outcomes():
                print(describe(outcome), flush=True)
                screened += 1
            if screened >= visitors or self.now() >= timeout:
                break
        return screened


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the kiosk; exit code 0 when every expected visitor was screened."""
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--simulate", nargs="?", const=DEFAULT_SCENARIO, metavar="SCENARIO",
                        help="run on the simulated accessory playing SCENARIO")
    parser.add_argument("--port", help="the module's serial device")
    parser.add_argument("--camera-library", help="the camera maker's library")
    parser.add_argument("--reference", type=parse_reference, metavar="COL,ROW,C",
                        help="the reference source (default: the scenario's, with --simulate)")
    parser.add_argument("--visitors", type=int, default=2, help="visitors to screen (2)")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds at most (30)")
    args = parser.parse_args(argv)
    reference = args.reference
    if reference is None and args.simulate:
        reference = scenario_reference(args.simulate)
    settings = dataclasses.replace(default_settings(), reference=reference)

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
        screening = stack.enter_context(Screening(settings))
        screened = Kiosk(sdk, screening).run(args.visitors, args.timeout)
    print(f"screened {screened} of {args.visitors}")
    return 0 if screened == args.visitors else 1


if __name__ == "__main__":
    sys.exit(main())
