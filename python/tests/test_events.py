"""Events reach the caller's thread through the queue, each kind of them,
and a handler may make a module request while handling one."""

import threading
import time

import pytest

from thermal_sdk import Distance, DistanceError, Limit, LogLine, UpdateProgress

from conftest import drain, wait_for, wait_for_distance


def test_distance_reports_follow_the_visitor(sim, sdk):
    sim.visitor(distance_mm=600, skin_c=36.5)
    assert wait_for_distance(sdk, 600.0) is not None
    sim.leave()
    assert wait_for_distance(sdk, None) is not None


@pytest.mark.parametrize("kind, provoke", [
    (DistanceError, lambda sim, sdk: sim.sensor_failure()),
    (Limit, lambda sim, sdk: sdk.rotate(40)),
])
def test_each_kind_of_event_is_queued(sim, sdk, kind, provoke):
    provoke(sim, sdk)
    assert wait_for(sdk, lambda e: isinstance(e, kind)) is not None


def test_the_sdks_printed_lines_are_queued_as_log_lines(sim, sdk, capfd):
    sdk.set_frame_logging(True)
    try:
        assert sdk.firmware_version
        line = wait_for(sdk, lambda e: isinstance(e, LogLine), timeout=1)
    finally:
        sdk.set_frame_logging(False)
    if line is None and "Recv:" in capfd.readouterr().out:
        pytest.skip("this libThermal prints its frame dump past the log callback")
    assert line is not None and line.text


def test_events_come_on_the_callers_thread_and_a_handler_may_make_a_request(sim, sdk):
    sim.visitor(distance_mm=700)
    for event in sdk.events(timeout=5):
        if isinstance(event, Distance) and event.distance == 700.0:
            assert threading.current_thread() is threading.main_thread()
            # Made from the module's reader thread, this request could not
            # get its reply and would raise.
            assert sdk.firmware_version == "1.0.5"
            break
    else:
        pytest.fail("no distance report of the visitor")


def test_events_end_after_the_timeout_without_events(sim):
    with sim.sdk(log_events=False) as sdk:
        pass
    began = time.monotonic()
    while sdk.next_event(timeout=0) is not None:
        pass
    assert list(sdk.events(timeout=0.1)) == []
    assert time.monotonic() - began < 5


def test_update_firmware_reports_progress_and_queues_it(sim, sdk):
    image = bytes(range(256)) * 3
    steps = []
    sdk.update_firmware(image, progress=steps.append, timeout=20)
    assert steps and steps[-1] == 100 and steps == sorted(steps)
    queued = [e.progress for e in drain(sdk, 0.3) if isinstance(e, UpdateProgress)]
    assert queued == steps
