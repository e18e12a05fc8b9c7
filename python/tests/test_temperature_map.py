"""The temperature map: every pixel of the newest frame in degrees Celsius,
as a numpy array or, without numpy, as rows of floats."""

import pytest

from conftest import wait_for_distance
from thermal_sdk import ThermalError
from thermal_sdk import sdk as sdk_module
from thermal_sdk.simulation import Simulation

ROOM_C = 23.0
# Skin and the reference have the SDK's default emissivity, 0.98: its
# correction reads them at their own temperatures.


def test_the_map_shows_the_scene_as_rows_of_floats_without_numpy(sim, sdk, monkeypatch):
    sim.visitor(distance_mm=500, skin_c=35.0)
    assert wait_for_distance(sdk, 500.0) is not None
    monkeypatch.setattr(sdk_module, "numpy", None)
    rows = sdk.read_temperature_map()
    assert len(rows) == 120 and all(len(row) == 160 for row in rows)
    x, y, width, height = sim.face_rect()
    forehead = max(max(row[x:x + width]) for row in rows[y:y + height])
    assert forehead == pytest.approx(35.0, abs=0.02)
    # The mouth is the warmest: canthi 1.25 above the forehead, mouth 0.11 above them.
    assert max(max(row) for row in rows) == pytest.approx(36.36, abs=0.002)
    sdk.unit_mode, sdk.offset = 1, 2.0
    try:
        assert sdk.read_temperature_map() == rows  # neither unit nor offset applies
    finally:
        sdk.unit_mode, sdk.offset = 0, 0.0


def test_the_map_is_an_array_with_numpy_and_refused_without_a_stream(tmp_path):
    numpy = pytest.importorskip("numpy")
    scenario = tmp_path / "reference.txt"
    scenario.write_text("reference temp=35.5 x=150 y=8\n")
    with Simulation(scenario=scenario) as sim, sim.sdk() as sdk:
        temperatures = None
        for _ in range(200):
            temperatures = sdk.read_temperature_map()
            if temperatures[8, 150] > 30:
                break
        assert temperatures.shape == (120, 160) and temperatures.dtype == numpy.float64
        assert temperatures[6:11, 148:153] == pytest.approx(35.5, abs=0.002)
        assert temperatures[60, 80] == pytest.approx(ROOM_C, abs=0.5)
        sdk.stop()
        with pytest.raises(ThermalError, match="temperature map: no camera stream is open"):
            sdk.read_temperature_map()
