"""The C interface of libThermal.so as ctypes declarations, and its loading.

Every exported function is declared here, once, with the exact return and
argument types of ``ThermalSDK.h``; nothing else in the package names a C
type.
"""

import ctypes
import os
from typing import Any, Dict, Optional, Tuple

from . import _paths
from .errors import LibraryNotLoaded

__all__ = [
    "TemperatureResult", "FrameInfo", "BytePointer", "PROTOTYPES", "CALLBACK_TYPES", "load",
    "GRID_WIDTH", "GRID_HEIGHT",
]

# The measurement grid: THERMAL_GRID_WIDTH, THERMAL_GRID_HEIGHT of ThermalSDK.h.
GRID_WIDTH, GRID_HEIGHT = 160, 120


class TemperatureResult(ctypes.Structure):
    """The SDK's 40-byte reading record."""

    _fields_ = [
        ("posX", ctypes.c_double),
        ("posY", ctypes.c_double),
        ("temperature", ctypes.c_double),
        ("bodyTemperature", ctypes.c_double),
        ("unitMode", ctypes.c_int32),
        ("level", ctypes.c_int32),
    ]


class FrameInfo(ctypes.Structure):
    """The SDK's description of a pulled frame (ThermalFrameInfo)."""

    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("bytesPerPixel", ctypes.c_int32),
        ("sequence", ctypes.c_uint64),
        ("monotonicNs", ctypes.c_int64),
    ]


BytePointer = ctypes.POINTER(ctypes.c_ubyte)  # the SDK's unsigned char*

FrameCallback = ctypes.CFUNCTYPE(None, BytePointer, ctypes.c_int, ctypes.c_int, ctypes.c_int)
DistanceCallback = ctypes.CFUNCTYPE(None, ctypes.c_float)
DistanceErrorCallback = ctypes.CFUNCTYPE(None)
LimitCallback = ctypes.CFUNCTYPE(None, ctypes.c_bool)
UpdateCallback = ctypes.CFUNCTYPE(None, ctypes.c_bool, ctypes.c_int)
DeviceStateCallback = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int)
LogCallback = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p)

# Callback typedef name in the header -> its ctypes function type.
CALLBACK_TYPES = {
    "ThermalFrameCallback": FrameCallback,
    "ThermalDistanceCallback": DistanceCallback,
    "ThermalDistanceErrorCallback": DistanceErrorCallback,
    "ThermalLimitCallback": LimitCallback,
    "ThermalUpdateCallback": UpdateCallback,
    "ThermalDeviceStateCallback": DeviceStateCallback,
    "ThermalLogCallback": LogCallback,
}

_int = ctypes.c_int
_bool = ctypes.c_bool
_double = ctypes.c_double
_text = ctypes.c_char_p
_result = ctypes.POINTER(TemperatureResult)

# Function name -> (restype, argtypes).
Prototypes = Dict[str, Tuple[Any, Tuple[Any, ...]]]
PROTOTYPES: Prototypes = {
    "GetSDKVersion": (_int, ()),
    "Start": (_bool, ()),
    "Stop": (None, ()),
    "IsWorking": (_bool, ()),
    "IsTCMOpen": (_bool, ()),
    "IsIROpen": (_bool, ()),
    "SetModulePort": (None, (_text,)),
    "SetDeviceStateDelegate": (None, (DeviceStateCallback,)),
    "GetDeviceState": (_int, (_int,)),
    "SetAutoReconnect": (None, (_bool,)),
    "GetLastErrorCode": (_int, ()),
    "GetLastErrorText": (_int, (_text, _int)),
    "SetLogCallback": (None, (LogCallback,)),
    "SetFrameLogging": (None, (_bool,)),
    "WaitNewIRFrame": (
        _int,
        (ctypes.c_uint64, _int, BytePointer, _int, ctypes.POINTER(FrameInfo)),
    ),
    "ReadTemperatureMap": (_int, (ctypes.POINTER(ctypes.c_int32), _int)),
    "ReadTemperatureRegion": (
        _int,
        (_int, _int, _int, _int, _int, ctypes.POINTER(ctypes.c_int32), _int),
    ),
    "SetNewIRFrameDelegate": (None, (FrameCallback,)),
    "SetNewDistanceDelegate": (None, (DistanceCallback,)),
    "SetDistanceError": (None, (DistanceErrorCallback,)),
    "SetLimitEventListener": (None, (LimitCallback,)),
    "SetUpdateCallback": (None, (UpdateCallback,)),
    "ReadTemperatureAtPoint": (None, (_int, _int, _result)),
    "ReadTemperatureInRect": (None, (_int, _int, _int, _int, _result)),
    "SetTempBoundary": (None, (_double, _double, _double)),
    "SetTempOffset": (None, (_double,)),
    "SetUnitMode": (None, (_int,)),
    "SetEmissivity": (None, (_double,)),
    "GetInnerIRCameraTemp": (_double, ()),
    "GetInnerIRCameraSerial": (None, (_text,)),
    "Trigger": (_bool, ()),
    "Rotate": (_bool, (_int,)),
    "LimitReset": (_bool, ()),
    "UpdatePreset": (_bool, (_int, _int, _text)),
    "HasPreset": (_bool, ()),
    "GetPresetOffsetX": (_int, ()),
    "GetPresetOffsetY": (_int, ()),
    "GetPresetSerial": (None, (_text,)),
    "GetDefaultCalibration": (None, (ctypes.POINTER(_int),)),
    "GetTCMVersion": (None, (_text,)),
    "SetFirmwareData": (None, (BytePointer, _int)),
    "StartUpdate": (None, ()),
    "SoftResetTCM": (_bool, ()),
}


# The SDK's SONAME: what the dynamic loader finds when no file is found.
SDK_SONAME = "libThermal.so.1"


def sdk_library_path() -> str:
    """Path of libThermal.so: the build tree's, the install's, else the
    SONAME for the dynamic loader's search path."""
    return _paths.find_library("libThermal.so", SDK_SONAME)


def camera_library_path() -> str:
    """Path of the stand-in camera library libmagsim.so."""
    return _paths.find_library("libmagsim.so", "libmagsim.so")


def open_library(path: str, what: str, mode: int = ctypes.DEFAULT_MODE) -> ctypes.CDLL:
    """Loads one library; raises LibraryNotLoaded naming what it is and,
    for a bare name (none of the package's folders held it), where it was
    searched. Caller's thread; blocks for the dynamic loader."""
    try:
        return ctypes.CDLL(path, mode=mode)
    except OSError as error:
        where = "" if os.sep in path else f" ({_paths.searched()})"
        raise LibraryNotLoaded(f"cannot load the {what}: {error}{where}") from error


def load(sdk_library: Optional[str] = None,
         camera_library: Optional[str] = None) -> Tuple[ctypes.CDLL, Optional[ctypes.CDLL]]:
    """Loads the camera library (RTLD_GLOBAL, so that the SDK finds its
    MAG_* functions) and then the SDK; returns (sdk, camera) with every SDK
    prototype applied. ``camera_library`` None loads no camera library (the
    process provides the MAG_* functions already). Raises LibraryNotLoaded
    naming the library that failed."""
    camera = None
    if camera_library is not None:
        camera = open_library(camera_library, "camera library", ctypes.RTLD_GLOBAL)
    sdk = open_library(sdk_library or sdk_library_path(), "SDK")
    for name, (restype, argtypes) in PROTOTYPES.items():
        function = getattr(sdk, name)
        function.restype = restype
        function.argtypes = list(argtypes)
    return sdk, camera


# The stand-in camera's control face (sim/magsim.h) that the simulation uses:
# name -> (restype, argtypes).
MAGSIM_PROTOTYPES: Prototypes = {
    "magsim_set_person": (None, (_int, _int, _int)),
    "magsim_set_camera": (None, (_text, ctypes.c_uint, ctypes.c_uint)),
    "magsim_set_unplugged": (None, (_int,)),
    "magsim_face_rect": (_int, tuple(ctypes.POINTER(_int) for _ in range(4))),
    "magsim_run_scenario": (_int, (_text, ctypes.c_int64)),
    "magsim_set_auto_frames": (None, (_int,)),
    "magsim_set_frame_rate": (None, (_int,)),
    "magsim_deliver_frame": (_int, (ctypes.c_uint, ctypes.c_uint)),
}


def load_camera_stand_in(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads libmagsim.so with RTLD_GLOBAL (so that the SDK finds its MAG_*
    functions) with its control prototypes applied."""
    camera = open_library(path or camera_library_path(), "stand-in camera library",
                          ctypes.RTLD_GLOBAL)
    for name, (restype, argtypes) in MAGSIM_PROTOTYPES.items():
        function = getattr(camera, name)
        function.restype = restype
        function.argtypes = list(argtypes)
    return camera
