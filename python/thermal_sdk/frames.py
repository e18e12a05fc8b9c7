"""Camera frames, pulled from the SDK on the consumer's thread.

The SDK keeps the newest frame for pullers (WaitNewIRFrame): its frame thread
copies each frame once and never waits for Python. The package registers no
frame callback, so the camera's thread never enters the interpreter, where
it would have to wait for the interpreter's lock whenever a Python thread is
busy. A consumer that falls behind gets the newest frame and the number of
frames it missed since it took the last one.
"""

import ctypes
import threading
import time
from typing import TYPE_CHECKING, Optional, Tuple, Union

from . import _native
from .records import Frame

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None  # type: ignore[assignment]

if TYPE_CHECKING:
    import numpy.typing

    _Image = Union[bytearray, numpy.typing.NDArray[numpy.uint8]]
    _Pointer = Union["ctypes._Pointer[ctypes.c_ubyte]", "ctypes.Array[ctypes.c_ubyte]"]

_Shape = Tuple[int, int, int]

__all__ = ["FramePuller"]

_NEWEST = 2**64 - 1  # no frame is newer: asks for the description only
_WAIT_SLICE_S = 0.2  # longest single wait in C, so that Ctrl-C gets through


class FramePuller:
    """Takes copies of the SDK's newest frame; thread-safe: any thread may
    call, each call blocks for at most its timeout."""

    def __init__(self, lib: ctypes.CDLL) -> None:
        self._lib = lib
        self._lock = threading.Lock()
        newest = self._describe()  # the first call switches keeping on
        self._base = newest.sequence  # frames before this object do not count
        self._taken = newest.sequence  # the SDK's sequence of the frame taken last
        self._shape = (newest.height, newest.width, newest.bytesPerPixel)

    def latest(self) -> Optional[Frame]:
        """The newest frame, or None before the first one."""
        return self._pull(self._base, 0)

    def wait_newer(self, timeout: float) -> Optional[Frame]:
        """The first frame newer than the last one taken; None when none
        came within timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            frame = self._pull(self._taken, min(max(left, 0), _WAIT_SLICE_S))
            if frame is not None or left <= _WAIT_SLICE_S:
                return frame

    def _describe(self) -> _native.FrameInfo:
        info = _native.FrameInfo()
        self._lib.WaitNewIRFrame(_NEWEST, 0, None, 0, ctypes.byref(info))
        return info

    def _pull(self, after: int, timeout_s: float) -> Optional[Frame]:
        info = _native.FrameInfo()
        timeout_ms = int(timeout_s * 1000)
        while True:
            # Everything is allocated before the wait, so that a frame is
            # wrapped at once when the SDK hands it over.
            shape = self._shape
            image, pointer = _buffer(shape)
            found = self._lib.WaitNewIRFrame(after, timeout_ms, pointer, _size(shape),
                                             ctypes.byref(info))
            if found == 0:
                return None
            framed = (info.height, info.width, info.bytesPerPixel)
            if found == 1 and framed == shape:
                return self._frame(image, shape, info)
            # The frame did not fit the buffer (the first frame, or a camera
            # of another size): again at once with a buffer of its size.
            self._shape = framed
            timeout_ms = 0

    def _frame(self, image: "Optional[_Image]", shape: _Shape,
               info: _native.FrameInfo) -> Frame:
        with self._lock:
            skipped = max(0, info.sequence - self._taken - 1)
            self._taken = max(self._taken, info.sequence)
        if image is None or isinstance(image, bytearray):
            taken: "Union[bytes, numpy.typing.NDArray[numpy.uint8]]" = bytes(image or b"")
        else:
            image.flags.writeable = False
            taken = image
        return Frame(image=taken, shape=shape, sequence=info.sequence - self._base,
                     time=info.monotonicNs / 1e9, skipped=skipped)


def _size(shape: _Shape) -> int:
    return shape[0] * shape[1] * shape[2]


def _buffer(shape: _Shape) -> "Tuple[Optional[_Image], Optional[_Pointer]]":
    """A frame's image of shape to be filled by the SDK (a numpy array, else a
    bytearray) and the pointer to pass for it."""
    size = _size(shape)
    if not size:
        return None, None
    if numpy is not None:
        image = numpy.empty(shape, dtype=numpy.uint8)
        return image, image.ctypes.data_as(_native.BytePointer)
    image = bytearray(size)
    return image, (ctypes.c_ubyte * size).from_buffer(image)
