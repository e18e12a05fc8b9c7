"""The package's type hints under mypy --strict: the package and its example
kiosk check clean, and a host that misuses a call is told so on that line."""

import os
import re
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

pytest.importorskip("mypy")

# A host's lines, each of them wrong in one way mypy must see.
MISUSES = [
    'sdk.emissivity = "high"',
    'sdk.unit_mode = 0.5',
    'sdk.device_up("camra")',
    'sim.unplug("modul")',
    'sim.sdk(log_event=False)',
    'rows: List[List[float]] = sdk.read_temperature_map()',
    'grid: "numpy.typing.NDArray[numpy.float64]" = sdk.read_temperature_map()',
    'text: str = frame.image',
    'up: bool = sdk.offset',
]

HOST = """\
from typing import List

import numpy
import numpy.typing

from thermal_sdk import Frame, Sdk
from thermal_sdk.simulation import Simulation


def host(sim: Simulation, sdk: Sdk, frame: Frame) -> None:
    grid: "numpy.typing.NDArray[numpy.float32]" = sdk.read_temperature_map()
    rows: List[List[float]] = sdk.read_temperature_rows()
    image: "bytes | numpy.typing.NDArray[numpy.uint8]" = frame.image
    sdk.emissivity, sdk.offset, sdk.unit_mode = 0.95, 1, 1
    sim.unplug("camera")
    sim.sdk(log_events=False)
    print(grid, rows, image, sdk.device_up("module"))
"""


def mypy(tmp_path, *paths):
    """mypy --strict's report lines over paths, the package on its path."""
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         *paths],
        env={**os.environ, "MYPYPATH": os.path.join(SOURCE_DIR, "python")},
        capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout


def test_the_package_and_its_example_check_clean_under_strict_mypy(tmp_path):
    code, report = mypy(tmp_path, os.path.join(SOURCE_DIR, "python", "thermal_sdk"),
                        os.path.join(SOURCE_DIR, "examples", "python", "kiosk.py"))
    assert code == 0, report


def test_a_host_is_told_of_each_misuse_on_its_line(tmp_path):
    host = tmp_path / "host.py"
    host.write_text(HOST + "".join(f"    {line}\n" for line in MISUSES))
    code, report = mypy(tmp_path, str(host))
    first = HOST.count("\n") + 1
    flagged = {int(number) for number in re.findall(r"^.*host\.py:(\d+): error", report, re.M)}
    assert code == 1
    assert flagged == set(range(first, first + len(MISUSES))), report
