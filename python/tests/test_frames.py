"""Frames reach Python as copies with rising sequence numbers; a slow
consumer sees the newest frame and how many it missed."""

import time

import pytest

from thermal_sdk import frames as frames_module


def test_frames_are_copies_with_rising_sequence_numbers(sdk):
    taken = []
    for frame in sdk.frames(timeout=2):
        taken.append(frame)
        if len(taken) == 5:
            break
    sequences = [f.sequence for f in taken]
    assert sequences == sorted(set(sequences)) and len(sequences) == 5
    assert all(f.shape == (120, 160, 3) for f in taken)
    assert all(a.time <= b.time for a, b in zip(taken, taken[1:]))
    image = taken[0].image
    assert image.shape == (120, 160, 3) and not image.flags.writeable


def test_a_sleeping_consumer_gets_the_newest_frame_and_the_skip_count(sdk):
    first = next(sdk.frames(timeout=2))
    time.sleep(0.5)  # about 12 frames at 25 per second
    newest = sdk.latest_frame()
    assert newest.sequence > first.sequence + 5
    assert newest.skipped == newest.sequence - first.sequence - 1
    again = sdk.latest_frame()
    assert again.sequence == newest.sequence and again.skipped == 0


def test_without_numpy_the_image_is_bytes_with_its_shape(sdk, monkeypatch):
    monkeypatch.setattr(frames_module, "numpy", None)
    frame = next(sdk.frames(timeout=2))
    assert isinstance(frame.image, bytes) and len(frame.image) == 120 * 160 * 3
    assert frame.shape == (120, 160, 3)
