"""Immutable records the package hands out: readings, events and frames."""

from dataclasses import dataclass
from typing import TYPE_CHECKING, Final, Literal, Optional, Tuple, Union

if TYPE_CHECKING:
    import numpy
    import numpy.typing

__all__ = [
    "Device",
    "CAMERA",
    "MODULE",
    "Reading",
    "Event",
    "Distance",
    "DistanceError",
    "Limit",
    "UpdateProgress",
    "DeviceState",
    "LogLine",
    "Frame",
]

ILLEGAL_LEVEL = -100000000

# The accessory's two devices, as the SDK's events and Sdk.device_up name them.
Device = Literal["camera", "module"]
CAMERA: "Final[Device]" = "camera"
MODULE: "Final[Device]" = "module"


@dataclass(frozen=True)
class Reading:
    """One temperature reading.

    ``x``/``y`` are the measured pixel's column / 160 and row / 120 (-1.0
    when illegal); ``temperature`` is the mean of the 3 x 3 block around
    that pixel (not the pixel's own, as in Sdk.read_temperature_map) and
    ``body_temperature`` is estimated from the same block, both in the unit
    of ``unit`` (the SDK's unit mode at the time), offset added; ``level`` is
    -1 out of range, 0 normal, 1 at or above the alert boundary."""

    x: float
    y: float
    temperature: float
    body_temperature: float
    unit: int
    level: int

    @property
    def legal(self) -> bool:
        """False for the SDK's illegal reading (nothing measurable there)."""
        return self.level != ILLEGAL_LEVEL

    @property
    def fever(self) -> bool:
        """True for a legal reading at or above the alert boundary."""
        return self.level == 1


@dataclass(frozen=True)
class Event:
    """Base of every event; ``time`` is time.monotonic() when the SDK
    called back."""

    time: float


@dataclass(frozen=True)
class Distance(Event):
    """A distance report: None when nobody is in range, else millimetres
    (inches in a non-zero unit mode)."""

    distance: Optional[float]


@dataclass(frozen=True)
class DistanceError(Event):
    """The proximity sensor failed."""


@dataclass(frozen=True)
class Limit(Event):
    """The limit switch changed; ``placed`` when the camera is at its limit
    place."""

    placed: bool


@dataclass(frozen=True)
class UpdateProgress(Event):
    """A firmware update step; ``final`` marks the update's last report."""

    success: bool
    progress: int

    @property
    def final(self) -> bool:
        """True for the last report of an update (a failure, or 100 %)."""
        return not self.success or self.progress >= 100


@dataclass(frozen=True)
class DeviceState(Event):
    """A device ("camera" or "module") went down (``up`` False) or came
    up."""

    device: Device
    up: bool


@dataclass(frozen=True)
class LogLine(Event):
    """A line the SDK would have printed; ``level`` 0 error .. 3 debug."""

    level: int
    text: str


@dataclass(frozen=True)
class Frame:
    """A copy of one camera frame.

    ``image`` is a read-only numpy array of shape (height, width, 3) when
    numpy is importable, else the RGB24 bytes; ``shape`` is (height, width,
    3) either way. ``sequence`` counts the frames since the Sdk was created
    (from 1), ``time`` is time.monotonic() when the SDK received it and
    ``skipped`` is how many newer-than-the-last-taken frames were replaced
    before this one was taken."""

    image: "Union[bytes, numpy.typing.NDArray[numpy.uint8]]"
    shape: Tuple[int, int, int]
    sequence: int
    time: float
    skipped: int
