"""The newest camera frame, handed from the camera's thread to Python.

The camera's thread only copies the image and replaces the newest slot; it
never waits for a consumer. A consumer that falls behind sees the newest
frame and the number of frames replaced since it took the last one.
"""

import ctypes
import threading
import time

from .records import Frame

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None

__all__ = ["FrameSlot"]


class FrameSlot:
    """Holds the newest frame; thread-safe."""

    def __init__(self):
        self._cond = threading.Condition(threading.Lock())
        self._newest = None  # (bytes, shape, sequence, time)
        self._sequence = 0
        self._taken = 0  # sequence of the frame taken last

    def put(self, image, width, height, bytes_per_pixel):
        """Called on the camera's frame thread: copies the image."""
        data = ctypes.string_at(image, width * height * bytes_per_pixel)
        stamp = time.monotonic()
        with self._cond:
            self._sequence += 1
            self._newest = (data, (height, width, bytes_per_pixel), self._sequence, stamp)
            self._cond.notify_all()

    def latest(self):
        """The newest frame, or None before the first one."""
        with self._cond:
            return self._take()

    def wait_newer(self, timeout):
        """The first frame newer than the last one taken; None when none
        came within timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while self._newest is None or self._newest[2] <= self._taken:
                left = deadline - time.monotonic()
                if left <= 0 or not self._cond.wait(left):
                    return None
            return self._take()

    def _take(self):
        if self._newest is None:
            return None
        data, shape, sequence, stamp = self._newest
        skipped = max(0, sequence - self._taken - 1)
        self._taken = sequence
        image = data
        if numpy is not None:
            image = numpy.frombuffer(data, dtype=numpy.uint8).reshape(shape)
        return Frame(image=image, shape=shape, sequence=sequence, time=stamp, skipped=skipped)
