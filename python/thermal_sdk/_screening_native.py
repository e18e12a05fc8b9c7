"""The C interface of libThermalScreening.so (ThermalScreening.h) as ctypes
declarations, and its loading.

Every exported function of the screening library is declared here, once,
with the exact return and argument types of ``ThermalScreening.h``; its
records are mirrored field by field. Nothing else in the package names
one of its C types.
"""

import ctypes
from typing import Dict, Sequence, Tuple, Type

from . import _paths
from ._native import open_library

__all__ = [
    "OK", "NO_OUTCOME", "ERROR_BAD_ARGUMENT", "ERROR_BAD_SETTINGS", "ERROR_INTERNAL",
    "NOBODY", "SENSOR_FAILURE", "RULES", "TEXT_MAX",
    "Settings", "Outcome", "Person", "Health", "load", "library_path",
]

OK = 0
NO_OUTCOME = 1
ERROR_BAD_ARGUMENT = 2
ERROR_BAD_SETTINGS = 3
ERROR_INTERNAL = 4
NOBODY = -1.0
SENSOR_FAILURE = -2.0
RULES = ("absolute", "relative")  # index = THERMAL_SCREENING_RULE_*
_SITES_MAX = 2
_NAME_MAX = 32
TEXT_MAX = 160

_double = ctypes.c_double
_int = ctypes.c_int
_bool = ctypes.c_bool
_name = ctypes.c_char * _NAME_MAX
_text = ctypes.c_char * TEXT_MAX


class Settings(ctypes.Structure):
    """ThermalScreeningSettings."""

    _fields_ = [
        ("nearMm", _double), ("farMm", _double), ("jumpMm", _double), ("warmUpS", _double),
        ("hasReference", _bool), ("referenceX", _int), ("referenceY", _int),
        ("referenceC", _double), ("referenceWindowS", _double), ("referenceStableC", _double),
        ("referenceSeenC", _double), ("rule", _int), ("canthiOffsetC", _double),
        ("faceMaxOffsetC", _double), ("elevatedC", _double), ("lowC", _double),
        ("highC", _double), ("marginC", _double), ("baselineCount", _int),
        ("baselineMin", _int), ("baselineResetS", _double), ("holdS", _double),
        ("retryS", _double), ("faceWidthPx", _double), ("faceFitShare", _double),
        ("referenceHoldS", _double), ("ceilingC", _double), ("relativeBandC", _double),
    ]


class Point(ctypes.Structure):
    """ThermalScreeningPoint."""

    _fields_ = [("x", _int), ("y", _int)]


class Box(ctypes.Structure):
    """ThermalScreeningBox."""

    _fields_ = [("x", _int), ("y", _int), ("width", _int), ("height", _int)]


class Outcome(ctypes.Structure):
    """ThermalScreeningOutcome."""

    _fields_ = [
        ("atS", _double), ("person", _int), ("verdict", _int), ("verdictKey", _name),
        ("message", _text), ("site", _name), ("siteC", _double), ("estimateC", _double),
        ("thresholdC", _double), ("lowC", _double), ("rule", _name), ("reference", _name),
        ("referenceDeviationC", _double), ("reason", _text), ("distanceMm", _double),
        ("face", Box), ("siteCount", _int), ("sites", Point * _SITES_MAX),
    ]


class Person(ctypes.Structure):
    """ThermalScreeningPerson."""

    _fields_ = [
        ("phase", _int), ("person", _int), ("phaseKey", _name), ("message", _text),
        ("notReadyReason", _name), ("distanceMm", _double), ("face", Box),
        ("siteCount", _int), ("sites", Point * _SITES_MAX), ("hasOutcome", _bool),
        ("outcome", Outcome),
    ]


class Health(ctypes.Structure):
    """ThermalScreeningHealth."""

    _fields_ = [
        ("ready", _bool), ("notReadyReason", _name), ("reference", _name),
        ("referenceDeviationC", _double), ("people", _int),
    ]


_handle = ctypes.c_void_p
_size = ctypes.c_size_t

# Function name -> (restype, argtypes).
PROTOTYPES: Dict[str, Tuple[object, Sequence[Type[object]]]] = {
    "ThermalScreeningVersion": (_int, ()),
    "ThermalScreeningDefaultSettings": (_int, (ctypes.POINTER(Settings), _size)),
    "ThermalScreeningCreate": (
        _int, (ctypes.POINTER(Settings), _size, ctypes.POINTER(_handle))
    ),
    "ThermalScreeningDestroy": (None, (_handle,)),
    "ThermalScreeningDistance": (_int, (_handle, _double, _double)),
    "ThermalScreeningFrame": (_int, (_handle, _double, ctypes.POINTER(ctypes.c_float), _int)),
    "ThermalScreeningDevices": (_int, (_handle, _double, _bool, _bool)),
    "ThermalScreeningGetPerson": (_int, (_handle, ctypes.POINTER(Person), _size)),
    "ThermalScreeningGetHealth": (_int, (_handle, ctypes.POINTER(Health), _size)),
    "ThermalScreeningTakeOutcome": (_int, (_handle, ctypes.POINTER(Outcome), _size)),
    "ThermalScreeningLastErrorText": (_int, (ctypes.c_char_p, _int)),
}

# The library's SONAME: what the dynamic loader finds when no file is found.
SONAME = "libThermalScreening.so.1"


def library_path() -> str:
    """Path of libThermalScreening.so: the build tree's, the install's, else
    the SONAME for the dynamic loader's search path (found the way
    libThermal.so is)."""
    return _paths.find_library("libThermalScreening.so", SONAME)


def load(path: str) -> ctypes.CDLL:
    """Loads the screening library with every prototype applied; raises
    LibraryNotLoaded naming it."""
    lib = open_library(path, "screening library")
    for name, (restype, argtypes) in PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = list(argtypes)
    return lib
