"""thermal_sdk.Screening over libThermalScreening.so: its records and
numbers against ThermalScreening.h, a host's screening on the simulation
(maps from the SDK, distances from its events), the settings and what is
refused."""

import dataclasses
import os
import re
import subprocess
import time

import pytest

from thermal_sdk import (
    BadArgument,
    BadSettings,
    Distance,
    ReferenceSource,
    Screening,
    ThermalError,
    _native,
    _screening_native,
    default_settings,
    screening_version,
)
from thermal_sdk.screening import _from_c_settings, _to_c_settings
from thermal_sdk.simulation import Simulation

from conftest import SOURCE_DIR

HEADER = os.path.join(SOURCE_DIR, "libThermalScreening", "include", "ThermalScreening.h")
SDK_HEADER = os.path.join(SOURCE_DIR, "include", "ThermalSDK.h")
REFERENCE = ReferenceSource(150, 10, 35.0)
ROOM = [[23.0] * _native.GRID_WIDTH for _ in range(_native.GRID_HEIGHT)]


def defines(path, prefix):
    with open(path) as file:
        return {name: float(value.strip("()")) for name, value in
                re.findall(r"#define " + prefix + r"(\w+) (\(?-?[\d.]+\)?)", file.read())}


def test_the_numbers_are_the_headers():
    screening = defines(HEADER, "THERMAL_SCREENING_")
    assert {name: screening[name] for name in
            ("OK", "NO_OUTCOME", "ERROR_BAD_ARGUMENT", "ERROR_BAD_SETTINGS", "ERROR_INTERNAL",
             "NOBODY", "SENSOR_FAILURE", "TEXT_MAX", "RULE_RELATIVE")} == {
        "OK": _screening_native.OK, "NO_OUTCOME": _screening_native.NO_OUTCOME,
        "ERROR_BAD_ARGUMENT": _screening_native.ERROR_BAD_ARGUMENT,
        "ERROR_BAD_SETTINGS": _screening_native.ERROR_BAD_SETTINGS,
        "ERROR_INTERNAL": _screening_native.ERROR_INTERNAL, "NOBODY": _screening_native.NOBODY,
        "SENSOR_FAILURE": _screening_native.SENSOR_FAILURE,
        "TEXT_MAX": _screening_native.TEXT_MAX,
        "RULE_RELATIVE": _screening_native.RULES.index("relative"),
    }
    grid = defines(SDK_HEADER, "THERMAL_GRID_")
    assert (grid["WIDTH"], grid["HEIGHT"]) == (_native.GRID_WIDTH, _native.GRID_HEIGHT)
    assert set(_screening_native.PROTOTYPES) == set(
        re.findall(r"^THERMAL_SCREENING_API\s+[^;(]*?\b(\w+)\s*\(", open(HEADER).read(), re.M))


def test_the_records_are_the_sizes_the_library_knows():
    # The library refuses a record of any other size than its own: each call
    # below would raise BadArgument for a mirror that lost or gained a field.
    with Screening() as screening:
        screening.frame(0.0, ROOM)
        assert screening.person().phase == "nobody"
        assert screening.health().reference == "none"
        assert screening.take_outcomes() == []
    assert default_settings().far_mm == 700.0
    # The project's version, which the SDK has too (loading the SDK here
    # would load it before the stand-in camera that later tests need).
    with open(os.path.join(SOURCE_DIR, "python", "pyproject.toml")) as file:
        major, minor, patch = re.search(r'version = "(\d+)\.(\d+)\.(\d+)"', file.read()).groups()
    assert screening_version() == int(major) * 10000 + int(minor) * 100 + int(patch)


def screen_on(sim, settings, seconds):
    """A host's loop on the simulation for seconds: the distance events and
    the temperature map of every new frame into a Screening; returns the
    outcomes and the screening's last person."""
    outcomes = []
    with sim.sdk() as sdk, Screening(settings) as screening:
        start = time.monotonic()
        for _ in sdk.frames(timeout=2.0):
            now = time.monotonic() - start
            for event in iter(lambda: sdk.next_event(timeout=0), None):
                if isinstance(event, Distance):
                    screening.distance(now, event.distance)
            screening.frame(now, sdk.read_temperature_map())
            outcomes += screening.take_outcomes()
            if now >= seconds:
                return outcomes, screening.person()
    pytest.fail("the camera stopped")


@pytest.fixture
def scenario(tmp_path):
    path = tmp_path / "scenario.txt"
    path.write_text(f"reference temp=35 x={REFERENCE.x} y={REFERENCE.y}\n"
                    "visitor at=0.3 canthus=35.4 from=1200 to=600 speed=1500 stand=20\n")
    return path


@pytest.mark.parametrize("change, verdict", [
    ({}, "normal"),
    ({"elevated_c": 36.5}, "elevated"),
    ({"canthi_offset_c": 2.5}, "elevated"),
    ({"low_c": 37.0}, "low"),
])
def test_a_visitor_is_screened_at_the_inner_canthi_from_the_sdks_maps(scenario, change, verdict):
    settings = dataclasses.replace(default_settings(), reference=REFERENCE, **change)
    with Simulation(scenario=scenario) as sim:
        outcomes, person = screen_on(sim, settings, 4.0)
    assert [o.verdict for o in outcomes] == [verdict]
    outcome = outcomes[0]
    assert outcome.person == 1 and outcome.site == "inner canthi"
    assert outcome.site_c == pytest.approx(35.4, abs=0.15)
    assert outcome.estimate_c == pytest.approx(outcome.site_c + settings.canthi_offset_c)
    assert outcome.reference == "ok" and outcome.reference_deviation_c is not None
    assert outcome.distance_mm == 600 and outcome.face is not None and len(outcome.sites) == 2
    assert outcome.reason
    assert person.phase == "verdict" and person.outcome == outcome
    assert person.message == outcome.message


def test_a_screening_without_the_reference_it_expects_is_not_ready():
    settings = dataclasses.replace(default_settings(), reference=ReferenceSource(20, 100, 35.0))
    with Simulation() as sim:
        sim.visitor(distance_mm=600)
        outcomes, person = screen_on(sim, settings, 3.0)
    assert outcomes == []
    assert person.phase == "not-ready" and person.not_ready_reason == "reference not seen"
    assert person.message == "Not ready: please wait"


def test_every_field_of_the_settings_round_trips_through_the_library():
    settings = dataclasses.replace(
        default_settings(), reference=REFERENCE, rule="relative", near_mm=300.0, far_mm=800.0,
        baseline_count=7, baseline_min=2, hold_s=0.5, retry_s=6.0, warm_up_s=1.0)
    assert _from_c_settings(_to_c_settings(settings)) == settings


@pytest.mark.parametrize("change, message", [
    ({"far_mm": 300.0}, "farMm must be above nearMm"),
    ({"hold_s": float("nan")}, "every figure must be finite"),
    ({"reference": ReferenceSource(160, 10, 35.0)}, "the reference must lie on the grid"),
    ({"baseline_min": 30}, "baselineMin must be from 1 to baselineCount"),
    ({"rule": "median"}, "rule must be one of absolute, relative"),
])
def test_settings_the_engine_cannot_work_with_are_refused(change, message):
    with pytest.raises(BadSettings, match=message):
        Screening(dataclasses.replace(default_settings(), **change))


def test_refused_calls_raise_and_a_closed_screening_says_so():
    screening = Screening()
    with pytest.raises(BadArgument, match="19200 values, not 160"):
        screening.frame(0.0, [23.0] * 160)
    with pytest.raises(BadArgument, match="no distance"):
        screening.distance(0.0, -1.0)  # nobody is None, never a negative distance
    with pytest.raises(BadArgument, match="the time is not finite"):
        screening.devices(float("inf"), True, True)
    screening.sensor_failure(0.1)
    screening.close()
    screening.close()
    with pytest.raises(ThermalError, match="closed"):
        screening.person()


def test_a_numpy_map_a_list_of_rows_and_a_flat_list_are_the_same_map():
    numpy = pytest.importorskip("numpy")
    forms = [ROOM, [c for row in ROOM for c in row], numpy.array(ROOM)]
    for form in forms:
        with Screening(dataclasses.replace(default_settings(), warm_up_s=0.0)) as screening:
            screening.distance(0.0, 600.0)
            screening.frame(0.0, form)
            person = screening.person()
            # Someone at 600 mm whom the camera does not see: the same answer
            # whatever form the empty room came in.
            assert (person.phase, person.distance_mm, person.face) == ("not-in-view", 600.0, None)


def test_the_module_is_typed_strictly():
    package = os.path.dirname(os.path.dirname(os.path.abspath(_native.__file__)))
    done = subprocess.run(
        ["mypy", "--strict", "--follow-imports=silent", "--cache-dir=/dev/null",
         os.path.join(package, "thermal_sdk", "screening.py"),
         os.path.join(package, "thermal_sdk", "_screening_native.py")],
        capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
