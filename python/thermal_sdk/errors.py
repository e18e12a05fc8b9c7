"""The package's exceptions: ``ThermalError`` and one subclass per cause the
SDK reports (its THERMAL_ERROR_* codes), so that a host catches the cause it
can handle and lets the others through::

    try:
        sdk.start()
    except PortNotPermitted:
        print("add the user to the dialout group")
"""

from typing import Dict, Type

__all__ = [
    "ThermalError",
    "NoCamera",
    "CameraLibraryMissing",
    "NoAdapter",
    "PortNotPermitted",
    "PortUnavailable",
    "ModuleNotAnswering",
    "UpdateRunning",
    "BadArgument",
    "LibraryNotLoaded",
    "EmulatorNotFound",
    "ThermalTimeout",
]


class ThermalError(RuntimeError):
    """A failed SDK call. ``code`` is the SDK's THERMAL_ERROR_* value (0 when
    the SDK gave none) and the message carries its text where it gave
    one."""

    code = 0

    def __init__(self, message: str, code: int = 0) -> None:
        super().__init__(message)
        self.code = code or type(self).code


class NoCamera(ThermalError):
    """No camera found, or it could not be linked or started."""

    code = 1


class CameraLibraryMissing(ThermalError):
    """The process did not load the camera maker's library."""

    code = 2


class NoAdapter(ThermalError):
    """No FTDI adapter of the module in the USB port list."""

    code = 3


class PortNotPermitted(ThermalError):
    """The module's port exists but this user may not open it."""

    code = 4


class PortUnavailable(ThermalError):
    """The module's port is missing, unplugged or in use."""

    code = 5


class ModuleNotAnswering(ThermalError, TimeoutError):
    """The module did not answer a request in time."""

    code = 6


class UpdateRunning(ThermalError):
    """Refused because a firmware update runs."""

    code = 7


class BadArgument(ThermalError, ValueError):
    """A value the SDK refused (a setting out of range, a bad request)."""

    code = 8


class LibraryNotLoaded(ThermalError):
    """libThermal.so or the camera library could not be loaded; the message
    names which one."""


class EmulatorNotFound(ThermalError, FileNotFoundError):
    """The module emulator tcm-emulator that Simulation runs is in none of
    the places searched; the message names them."""


class ThermalTimeout(ThermalError, TimeoutError):
    """Nothing came within the time allowed (a firmware update that reported
    nothing)."""


_BY_CODE: Dict[int, Type[ThermalError]] = {
    cls.code: cls
    for cls in (
        NoCamera,
        CameraLibraryMissing,
        NoAdapter,
        PortNotPermitted,
        PortUnavailable,
        ModuleNotAnswering,
        UpdateRunning,
        BadArgument,
    )
}


def error_for_code(message: str, code: int) -> ThermalError:
    """The exception of the SDK's error code (ThermalError itself for 0 or an
    unknown code)."""
    return _BY_CODE.get(code, ThermalError)(message, code)
