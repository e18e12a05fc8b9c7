"""Fixtures: the simulated accessory and an SDK started on it.

The SDK is one per process, so every test that starts it runs in this
process one after the other; each gets a fresh simulation (a new emulator,
the stand-in reset) and a fresh event queue.
"""

import os
import time

import pytest

from thermal_sdk import Distance
from thermal_sdk.simulation import Simulation

SOURCE_DIR = os.environ.get(
    "THERMAL_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
)
BINARY_DIR = os.environ.get("THERMAL_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))


@pytest.fixture
def sim():
    """A running simulation with nobody in front."""
    with Simulation() as simulation:
        yield simulation


@pytest.fixture
def sdk(sim):
    """An SDK started on the simulation."""
    with sim.sdk() as started:
        yield started


def wait_for(sdk, predicate, timeout=5.0):
    """The first event that satisfies predicate within timeout, or None;
    the events before it are dropped."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        event = sdk.next_event(timeout=deadline - time.monotonic())
        if event is not None and predicate(event):
            return event
    return None


def wait_for_distance(sdk, distance, timeout=5.0):
    """The first distance report of exactly distance (None: nobody)."""
    return wait_for(
        sdk, lambda e: isinstance(e, Distance) and e.distance == distance, timeout
    )


def drain(sdk, seconds):
    """Every event that comes within the next seconds."""
    deadline = time.monotonic() + seconds
    events = []
    while True:
        event = sdk.next_event(timeout=max(0.0, deadline - time.monotonic()))
        if event is None:
            return events
        events.append(event)
