"""The temperature map: every pixel of the newest frame in degrees Celsius,
as a float32 numpy array or, without numpy, as rows of floats; per pixel,
where a point reading is a 3 x 3 mean."""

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
    with pytest.raises(ImportError, match=r"read_temperature_rows\(\) gives the map as lists"):
        sdk.read_temperature_map()
    rows = sdk.read_temperature_rows()
    assert len(rows) == 120 and all(len(row) == 160 for row in rows)
    x, y, width, height = sim.face_rect()
    forehead = max(max(row[x:x + width]) for row in rows[y:y + height])
    assert forehead == pytest.approx(35.0, abs=0.02)
    # The mouth is the warmest: canthi 1.25 above the forehead, mouth 0.11 above them.
    assert max(max(row) for row in rows) == pytest.approx(36.36, abs=0.002)
    sdk.unit_mode, sdk.offset = 1, 2.0
    try:
        assert sdk.read_temperature_rows() == rows  # neither unit nor offset applies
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
        assert temperatures.shape == (120, 160) and temperatures.dtype == numpy.float32
        assert temperatures[6:11, 148:153] == pytest.approx(35.5, abs=0.002)
        assert temperatures[60, 80] == pytest.approx(ROOM_C, abs=0.5)
        sdk.stop()
        with pytest.raises(ThermalError) as refused:
            sdk.read_temperature_map()
        assert str(refused.value) == "temperature map: no camera stream is open"


def test_a_point_reading_is_the_3x3_mean_where_the_map_is_per_pixel(sim, sdk):
    """At the face's warmest pixel (the mouth's) the map is warmer than the
    point reading, which is the mean of the 3 x 3 block there."""
    numpy = pytest.importorskip("numpy")
    sim.visitor(distance_mm=500, skin_c=35.0)
    assert wait_for_distance(sdk, 500.0) is not None
    temperatures = sdk.read_temperature_map()
    row, column = (int(i) for i in numpy.unravel_index(numpy.argmax(temperatures),
                                                         temperatures.shape))
    block = temperatures[row - 1:row + 2, column - 1:column + 2]
    point = sdk.read_point(column, row).temperature
    assert point == pytest.approx(float(block.mean()), abs=0.01)
    assert temperatures[row, column] > point + 0.1
