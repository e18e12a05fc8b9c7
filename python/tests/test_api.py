"""The package's public behaviour: errors by cause, refused settings, the
events' deadline, one firmware update at a time and a well default
visitor."""

import math
import os
import subprocess
import sys
import threading
import time

import pytest

import thermal_sdk
from thermal_sdk import (
    BadArgument,
    Distance,
    LibraryNotLoaded,
    ModuleNotAnswering,
    PortUnavailable,
    ThermalError,
    UpdateRunning,
)

from conftest import SOURCE_DIR, wait_for_distance

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(thermal_sdk.__file__)))


@pytest.mark.parametrize("cause, base", [
    (PortUnavailable, ThermalError),
    (ModuleNotAnswering, TimeoutError),
    (BadArgument, ValueError),
])
def test_each_cause_is_a_thermal_error_and_its_python_kind(cause, base):
    assert issubclass(cause, ThermalError) and issubclass(cause, base)
    error = cause("what happened")
    assert str(error) == "what happened" and error.code == cause.code != 0


def test_a_start_on_a_missing_port_raises_port_unavailable(sim):
    sdk = thermal_sdk.Sdk(camera_library=sim.sdk_arguments()["camera_library"],
                          module_port=os.path.join(sim.module_port + "-none"))
    with pytest.raises(PortUnavailable) as raised:
        sdk.start()
    assert raised.value.code == 5 and "module" in str(raised.value)


def test_a_camera_library_that_does_not_load_is_named():
    probe = ("import thermal_sdk\n"
             "try:\n"
             "    thermal_sdk.Sdk(camera_library='/opt/none/libcam.so')\n"
             "except thermal_sdk.LibraryNotLoaded as error:\n"
             "    print(error)\n")
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": PACKAGE_PARENT}, timeout=60)
    assert done.stdout.startswith("cannot load the camera library: /opt/none/libcam.so"), \
        done.stdout + done.stderr
    assert issubclass(LibraryNotLoaded, ThermalError)


@pytest.mark.parametrize("setting, refused", [
    ("emissivity", 2.0),
    ("emissivity", 0.0),
    ("offset", math.nan),
])
def test_a_refused_setting_raises_and_keeps_the_old_value(sdk, setting, refused):
    before = getattr(sdk, setting)
    with pytest.raises(BadArgument):
        setattr(sdk, setting, refused)
    assert getattr(sdk, setting) == before
    setattr(sdk, setting, before)  # a taken one raises nothing


def test_refused_boundaries_raise(sdk):
    with pytest.raises(BadArgument):
        sdk.set_boundaries(32.0, math.inf, 37.0)
    sdk.set_boundaries()


def test_events_timeout_is_a_deadline_while_reports_keep_coming(sim, sdk):
    sim.visitor(distance_mm=650)
    assert wait_for_distance(sdk, 650.0) is not None
    began = time.monotonic()
    seen = [e for e in sdk.events(timeout=0.6) if isinstance(e, Distance)]
    assert 0.55 <= time.monotonic() - began < 2.0
    assert seen, "the module reports the visitor several times a second"


def test_events_idle_ends_after_a_gap(sim):
    with sim.sdk(log_events=False) as sdk:
        pass
    while sdk.next_event(timeout=0) is not None:
        pass
    began = time.monotonic()
    assert list(sdk.events(idle=0.1)) == []
    assert time.monotonic() - began < 2.0


def test_a_second_concurrent_update_is_refused_and_the_first_completes(sdk):
    image = bytes(range(256)) * 3
    first = {}

    def update():
        try:
            sdk.update_firmware(image, timeout=20)
            first["done"] = True
        except ThermalError as error:
            first["error"] = error

    runner = threading.Thread(target=update)
    runner.start()
    try:
        deadline = time.monotonic() + 5
        while not sdk._binding.update_lock.locked() and time.monotonic() < deadline:
            time.sleep(0.005)
        began = time.monotonic()
        with pytest.raises(UpdateRunning):
            sdk.update_firmware(image, timeout=20)
        assert time.monotonic() - began < 1.0
    finally:
        runner.join(timeout=30)
    assert first == {"done": True}


def test_the_default_visitor_is_well(sim, sdk):
    sim.visitor()
    assert wait_for_distance(sdk, 600.0) is not None
    time.sleep(0.2)  # a frame of the visitor
    reading = sdk.read_rect(*sim.face_rect())
    assert reading.legal and reading.level == 0, reading


def test_the_package_version_is_the_sdks():
    with open(os.path.join(SOURCE_DIR, "python", "pyproject.toml")) as file:
        declared = next(line for line in file if line.startswith("version = "))
    version = thermal_sdk.sdk_version()
    dotted = f"{version // 10000}.{version // 100 % 100}.{version % 100}"
    assert declared.strip() == f'version = "{dotted}"'
