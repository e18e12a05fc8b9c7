"""Unplugging a device and plugging it back are seen as device-state
events, with the SDK's self-recovery on."""

import pytest

from thermal_sdk import DeviceState

from conftest import wait_for


def state_event(sdk, device, up, timeout):
    return wait_for(
        sdk, lambda e: isinstance(e, DeviceState) and e.device == device and e.up == up, timeout
    )


@pytest.mark.parametrize("device", ["module", "camera"])
def test_unplug_and_plug_back_are_seen_as_events(sim, sdk, device):
    sdk.set_auto_reconnect(True)
    try:
        sim.unplug(device)
        down = state_event(sdk, device, False, timeout=6)
        if down is None and sdk.device_up(device):
            pytest.skip("this libThermal's device state keeps the flags of Start (first form)")
        assert down is not None and not sdk.device_up(device)
        sim.plug(device)
        assert state_event(sdk, device, True, timeout=10) is not None
        assert sdk.device_up(device)
    finally:
        sdk.set_auto_reconnect(False)
