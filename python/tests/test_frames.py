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


@pytest.mark.parametrize("width, height", [(320, 240), (80, 60)])
def test_frames_follow_a_camera_of_another_size_and_back(sim, sdk, width, height):
    default = (b"160Core-160019093", 160, 120)
    assert next(sdk.frames(timeout=2)).shape == (120, 160, 3)
    try:
        for camera in ((default[0], width, height), default):
            sdk.stop()
            sim.stand_in.magsim_set_camera(*camera)
            sdk.start()
            frame = next(sdk.frames(timeout=2))
            assert frame.shape == (camera[2], camera[1], 3) == frame.image.shape
    finally:
        sdk.stop()
        sim.stand_in.magsim_set_camera(*default)
