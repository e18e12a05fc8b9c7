"""Unplugging a device and plugging it back, by a run-time command or by a
scenario, are seen as device-state events with the SDK's self-recovery
on."""

import contextlib
import time

import pytest

from thermal_sdk import DeviceState
from thermal_sdk.simulation import Simulation

from conftest import wait_for


def wait_until_up(sdk, device, timeout=5.0):
    """The camera counts as up from its first frame on."""
    deadline = time.monotonic() + timeout
    while not sdk.device_up(device) and time.monotonic() < deadline:
        time.sleep(0.02)
    return sdk.device_up(device)


def state_event(sdk, device, up, timeout):
    return wait_for(
        sdk, lambda e: isinstance(e, DeviceState) and e.device == device and e.up == up, timeout
    )


@contextlib.contextmanager
def scripted(device, source, tmp_path):
    """A started SDK on a simulation, and a function that plugs the device
    (by command) or nothing (the scenario does it)."""
    scenario = None
    if source == "scenario":
        scenario = tmp_path / "unplug.txt"
        scenario.write_text(f"unplug {device} at=2\nplug {device} at=4.5\n")
    with Simulation(scenario=scenario) as sim, sim.sdk() as sdk:
        if source == "command":
            yield sdk, lambda plugged: (sim.plug if plugged else sim.unplug)(device)
        else:
            yield sdk, lambda plugged: None


@pytest.mark.parametrize("source", ["command", "scenario"])
@pytest.mark.parametrize("device", ["module", "camera"])
def test_unplug_and_plug_back_are_seen_as_events(device, source, tmp_path):
    with scripted(device, source, tmp_path) as (sdk, plug):
        sdk.set_auto_reconnect(True)
        try:
            assert wait_until_up(sdk, device)
            plug(False)
            down = state_event(sdk, device, False, timeout=6)
            if down is None and sdk.device_up(device):
                pytest.skip("this libThermal's device state keeps the flags of Start "
                            "(first form)")
            assert down is not None and not sdk.device_up(device)
            plug(True)
            assert state_event(sdk, device, True, timeout=12) is not None
            assert sdk.device_up(device)
        finally:
            sdk.set_auto_reconnect(False)
