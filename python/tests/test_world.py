"""The simulated world: a visitor, scripted at run time or by a scenario,
is seen the same by the module's sensor and the camera, and a fever visitor
is measured as fever."""

import time

import pytest

from conftest import wait_for_distance
from thermal_sdk import ThermalError
from thermal_sdk.simulation import InFront, Simulation


def forehead_reading(sim, sdk):
    rect = sim.face_rect()
    assert rect is not None, "the camera shows nobody"
    return sdk.read_rect(*rect)


@pytest.mark.parametrize("skin_c, level", [(38.4, 1), (35.5, 0)])
def test_a_visitor_at_run_time_is_measured_and_judged(sim, sdk, skin_c, level):
    sim.visitor(distance_mm=600, skin_c=skin_c)
    assert wait_for_distance(sdk, 600.0) is not None
    reading = forehead_reading(sim, sdk)
    assert reading.legal and reading.level == level
    assert reading.fever == (level == 1)


def test_a_scripted_fever_visitor_walks_up_and_is_measured_as_fever(tmp_path):
    scenario = tmp_path / "fever.txt"
    scenario.write_text("visitor at=0.3 skin=38.4 from=1200 to=600 speed=1500 stand=20\n")
    with Simulation(scenario=scenario) as sim, sim.sdk() as sdk:
        assert wait_for_distance(sdk, 600.0, timeout=10) is not None
        reading = forehead_reading(sim, sdk)
        assert reading.fever, reading


def test_an_unreadable_scenario_is_refused(tmp_path):
    scenario = tmp_path / "bad.txt"
    scenario.write_text("visitor skin=38\n")
    with pytest.raises(ThermalError, match="emulator"):
        Simulation(scenario=scenario)


def test_the_truth_says_who_was_in_front_when_with_their_oral_temperature(tmp_path):
    scenario = tmp_path / "truth.txt"
    scenario.write_text("visitor at=0.3 speed=0 stand=0.5 oral=38.6\n"
                        "visitor at=1.2 speed=0 stand=0.3 canthus=35.2\n")
    with Simulation(scenario=scenario) as sim:
        deadline = time.monotonic() + 10
        while len(sim.in_front()) < 5 and time.monotonic() < deadline:
            time.sleep(0.05)
        truth = sim.in_front()
    assert [(t.visitor, t.oral_c) for t in truth] == [
        (0, None), (1, 38.6), (0, None), (2, pytest.approx(36.5)), (0, None)]
    expected_at = [0, 0.3, 0.8, 1.2, 1.5]
    assert all(abs(t.at_s - at) < 0.1 for t, at in zip(truth, expected_at)), truth
    assert isinstance(truth[1], InFront)
