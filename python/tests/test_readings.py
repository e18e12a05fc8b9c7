"""Readings as records, in the SDK's units, following the settings."""

import dataclasses

import pytest

from conftest import wait_for_distance


@pytest.fixture
def visitor(sim, sdk):
    sim.visitor(distance_mm=600, skin_c=36.5)
    assert wait_for_distance(sdk, 600.0) is not None
    yield sim.face_rect()
    sdk.offset, sdk.unit_mode = 0.0, 0


@pytest.mark.parametrize("setting, value, convert, unit", [
    ("offset", 1.5, lambda c: c + 1.5, 0),
    ("unit_mode", 1, lambda c: c * 9 / 5 + 32, 1),
])
def test_readings_follow_the_settings(sdk, visitor, setting, value, convert, unit):
    before = sdk.read_rect(*visitor)
    setattr(sdk, setting, value)
    after = sdk.read_rect(*visitor)
    assert getattr(sdk, setting) == value
    assert after.unit == unit
    assert after.temperature == pytest.approx(convert(before.temperature), abs=0.01)
    assert after.body_temperature == pytest.approx(convert(before.body_temperature), abs=0.01)


def test_readings_are_immutable_and_illegal_outside_the_grid(sdk, visitor):
    inside = sdk.read_point(visitor[0] + 1, visitor[1] + 1)
    outside = sdk.read_point(160, 5)
    assert inside.legal and 0 <= inside.x < 1 and 0 <= inside.y < 1
    assert not outside.legal and outside.x == -1.0 and not outside.fever
    with pytest.raises(dataclasses.FrozenInstanceError):
        inside.temperature = 0.0
