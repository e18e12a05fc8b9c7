"""The screening engine (libThermalScreening.so) as a Python object: the
person in front found and measured at the inner canthi, the reading
corrected by a reference source, judged normal / elevated / low / retry.

    from dataclasses import replace
    from thermal_sdk import ReferenceSource, Screening, default_settings

    settings = replace(default_settings(), reference=ReferenceSource(150, 10, 35.0))
    with Screening(settings) as screening:
        screening.distance(t, 600.0)                   # None: nobody
        screening.frame(t, sdk.read_temperature_map())  # degrees Celsius
        for outcome in screening.take_outcomes():
            print(outcome.verdict, outcome.estimate_c, outcome.reason)

Times are seconds since the start of screening (any clock, as long as every
call uses the same one), distances millimetres, temperatures degrees
Celsius. The engine is a pure function of what it is fed: it holds no
device. Every call returns at once but ``frame``, which does one frame's
work (well below a millisecond in the library). A Screening may be used
from several threads: its calls take turns on its own lock.
"""

import ctypes
import math
import threading
import weakref
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Tuple, Union

from . import _screening_native as _c
from ._native import GRID_HEIGHT, GRID_WIDTH
from .errors import BadArgument, ThermalError

__all__ = [
    "Screening", "ScreeningSettings", "ReferenceSource", "ScreeningOutcome", "PersonState",
    "ScreeningHealth", "GridPoint", "GridBox", "BadSettings", "default_settings",
    "screening_version",
]

_CELLS = GRID_WIDTH * GRID_HEIGHT

# A temperature map: GRID_HEIGHT rows of GRID_WIDTH values (a 2-D numpy array
# as Sdk.read_temperature_map gives, or a list of rows as
# Sdk.read_temperature_rows gives), or the GRID_WIDTH * GRID_HEIGHT values row
# by row.
TemperatureMap = Union[Iterable[float], Iterable[Iterable[float]]]


class BadSettings(BadArgument):
    """Settings the engine cannot work with; the message names the field."""


@dataclass(frozen=True)
class ReferenceSource:
    """A blackbody at ``temperature_c`` centred at grid column ``x``, row
    ``y``, in the camera's view."""

    x: int
    y: int
    temperature_c: float


@dataclass(frozen=True)
class ScreeningSettings:
    """Every boundary, margin and time of the screening; start from
    ``default_settings()`` and ``dataclasses.replace`` what differs. See
    ThermalScreening.h for each figure."""

    near_mm: float
    far_mm: float
    jump_mm: float
    warm_up_s: float
    reference: Optional[ReferenceSource]
    reference_window_s: float
    reference_stable_c: float
    reference_seen_c: float
    rule: str  # "absolute" or "relative"
    canthi_offset_c: float
    face_max_offset_c: float
    elevated_c: float
    low_c: float
    high_c: float
    margin_c: float
    baseline_count: int
    baseline_min: int
    baseline_reset_s: float
    hold_s: float
    retry_s: float
    face_width_px: float
    face_fit_share: float
    reference_hold_s: float
    ceiling_c: float
    relative_band_c: float


@dataclass(frozen=True)
class GridPoint:
    """A pixel of the measurement grid."""

    x: int
    y: int


@dataclass(frozen=True)
class GridBox:
    """A box on the measurement grid."""

    x: int
    y: int
    width: int
    height: int


@dataclass(frozen=True)
class ScreeningOutcome:
    """One person's screening outcome. ``verdict`` is "normal", "elevated",
    "low" or "retry"; ``message`` what the person is told; ``site`` "inner
    canthi" or "face max" ("" for a retry, which has no site_c and
    estimate_c)."""

    at_s: float
    person: int
    verdict: str
    message: str
    site: str
    site_c: Optional[float]
    estimate_c: Optional[float]
    threshold_c: float
    low_c: float
    rule: str
    reference: str
    reference_deviation_c: Optional[float]
    reason: str
    distance_mm: float
    face: Optional[GridBox]
    sites: Tuple[GridPoint, ...]


@dataclass(frozen=True)
class PersonState:
    """The person in front now. ``phase`` is "nobody", "not-ready",
    "come-closer", "step-back", "not-in-view", "one-at-a-time",
    "step-to-middle", "remove-glasses", "look-at-camera", "hold-still" or
    "verdict"; ``message`` what they are told; ``outcome``
    theirs while the phase is "verdict"."""

    phase: str
    person: int
    message: str
    not_ready_reason: str
    distance_mm: Optional[float]
    face: Optional[GridBox]
    sites: Tuple[GridPoint, ...]
    outcome: Optional[ScreeningOutcome]


@dataclass(frozen=True)
class ScreeningHealth:
    """Whether a person can be measured now, and the reference source's
    state ("ok", "none", "not seen", "unstable")."""

    ready: bool
    not_ready_reason: str
    reference: str
    reference_deviation_c: Optional[float]
    people: int


class _Library:
    """The screening library, loaded once per process."""

    _lock = threading.Lock()
    _loaded: Optional[ctypes.CDLL] = None

    @classmethod
    def get(cls) -> ctypes.CDLL:
        with cls._lock:
            if cls._loaded is None:
                cls._loaded = _c.load(_c.library_path())
            return cls._loaded


def _last_error(lib: ctypes.CDLL) -> str:
    text = ctypes.create_string_buffer(_c.TEXT_MAX)
    lib.ThermalScreeningLastErrorText(text, len(text))
    return text.value.decode(errors="replace")


def _check(lib: ctypes.CDLL, code: int, what: str) -> int:
    """code when it is no failure, else raises its exception."""
    if code in (_c.OK, _c.NO_OUTCOME):
        return code
    message = f"{what}: {_last_error(lib)}"
    if code == _c.ERROR_BAD_SETTINGS:
        raise BadSettings(message)
    if code == _c.ERROR_BAD_ARGUMENT:
        raise BadArgument(message)
    raise ThermalError(message)


# Python field name -> the C record's field, for the plain figures.
_FIGURES = (
    ("near_mm", "nearMm"), ("far_mm", "farMm"), ("jump_mm", "jumpMm"), ("warm_up_s", "warmUpS"),
    ("reference_window_s", "referenceWindowS"), ("reference_stable_c", "referenceStableC"),
    ("reference_seen_c", "referenceSeenC"), ("canthi_offset_c", "canthiOffsetC"),
    ("face_max_offset_c", "faceMaxOffsetC"), ("elevated_c", "elevatedC"), ("low_c", "lowC"),
    ("high_c", "highC"), ("margin_c", "marginC"), ("baseline_reset_s", "baselineResetS"),
    ("hold_s", "holdS"), ("retry_s", "retryS"), ("face_width_px", "faceWidthPx"),
    ("face_fit_share", "faceFitShare"), ("reference_hold_s", "referenceHoldS"),
    ("ceiling_c", "ceilingC"), ("relative_band_c", "relativeBandC"),
)
_COUNTS = (("baseline_count", "baselineCount"), ("baseline_min", "baselineMin"))


def _to_c_settings(settings: ScreeningSettings) -> _c.Settings:
    if settings.rule not in _c.RULES:
        raise BadSettings(f"rule must be one of {', '.join(_c.RULES)}, not {settings.rule!r}")
    c = _c.Settings()
    for name, field in _FIGURES:
        setattr(c, field, float(getattr(settings, name)))
    for name, field in _COUNTS:
        setattr(c, field, int(getattr(settings, name)))
    c.rule = _c.RULES.index(settings.rule)
    c.hasReference = settings.reference is not None
    if settings.reference is not None:
        c.referenceX = int(settings.reference.x)
        c.referenceY = int(settings.reference.y)
        c.referenceC = float(settings.reference.temperature_c)
    return c


def _from_c_settings(c: _c.Settings) -> ScreeningSettings:
    values: Dict[str, Any] = {name: float(getattr(c, field)) for name, field in _FIGURES}
    values.update({name: int(getattr(c, field)) for name, field in _COUNTS})
    reference = (ReferenceSource(int(c.referenceX), int(c.referenceY), float(c.referenceC))
                 if c.hasReference else None)
    return ScreeningSettings(reference=reference, rule=_c.RULES[int(c.rule)], **values)


def _text(value: bytes) -> str:
    return value.decode(errors="replace")


def _figure(value: float) -> Optional[float]:
    """A figure of the records: None for their NAN (not there)."""
    return None if math.isnan(value) else float(value)


def _box(box: _c.Box) -> Optional[GridBox]:
    if int(box.width) == 0:
        return None
    return GridBox(int(box.x), int(box.y), int(box.width), int(box.height))


def _sites(count: int, points: "ctypes.Array[_c.Point]") -> Tuple[GridPoint, ...]:
    return tuple(GridPoint(int(points[i].x), int(points[i].y)) for i in range(count))


def _outcome(c: _c.Outcome) -> ScreeningOutcome:
    return ScreeningOutcome(
        at_s=float(c.atS), person=int(c.person), verdict=_text(c.verdictKey),
        message=_text(c.message), site=_text(c.site), site_c=_figure(c.siteC),
        estimate_c=_figure(c.estimateC), threshold_c=float(c.thresholdC), low_c=float(c.lowC),
        rule=_text(c.rule), reference=_text(c.reference),
        reference_deviation_c=_figure(c.referenceDeviationC), reason=_text(c.reason),
        distance_mm=float(c.distanceMm), face=_box(c.face),
        sites=_sites(int(c.siteCount), c.sites),
    )


def _person(c: _c.Person) -> PersonState:
    return PersonState(
        phase=_text(c.phaseKey), person=int(c.person), message=_text(c.message),
        not_ready_reason=_text(c.notReadyReason), distance_mm=_figure(c.distanceMm),
        face=_box(c.face), sites=_sites(int(c.siteCount), c.sites),
        outcome=_outcome(c.outcome) if c.hasOutcome else None,
    )


def _celsius(temperatures: TemperatureMap) -> "ctypes.Array[ctypes.c_float]":
    """The map as the C interface takes it: GRID_WIDTH * GRID_HEIGHT floats
    row by row; raises BadArgument for any other number of values."""
    tolist = getattr(temperatures, "tolist", None)  # a numpy array: its rows as lists, at once
    if callable(tolist):
        temperatures = tolist()
    values: List[float] = []
    for item in temperatures:
        if isinstance(item, (int, float)):
            values.append(item)
        else:
            values.extend(item)
    if len(values) != _CELLS:
        raise BadArgument(f"a temperature map has {_CELLS} values, not {len(values)}")
    return (ctypes.c_float * _CELLS)(*values)


def _destroy(lib: ctypes.CDLL, handle: ctypes.c_void_p) -> None:
    lib.ThermalScreeningDestroy(handle)


def default_settings() -> ScreeningSettings:
    """The settings the engine runs on by default (the library's)."""
    lib = _Library.get()
    c = _c.Settings()
    _check(lib, lib.ThermalScreeningDefaultSettings(ctypes.byref(c), ctypes.sizeof(c)),
           "default settings")
    return _from_c_settings(c)


def screening_version() -> int:
    """The screening library's version: major * 10000 + minor * 100 +
    patch."""
    return int(_Library.get().ThermalScreeningVersion())


class Screening:
    """One screening engine. ``settings`` None: ``default_settings()``.
    Raises BadSettings for settings the engine cannot work with and
    LibraryNotLoaded when libThermalScreening.so is not found (it is looked
    for where libThermal.so is)."""

    def __init__(self, settings: Optional[ScreeningSettings] = None) -> None:
        self._lib = _Library.get()
        c = _to_c_settings(settings if settings is not None else default_settings())
        handle = ctypes.c_void_p()
        _check(self._lib,
               self._lib.ThermalScreeningCreate(ctypes.byref(c), ctypes.sizeof(c),
                                                ctypes.byref(handle)),
               "settings refused")
        self._handle: Optional[ctypes.c_void_p] = handle
        self._lock = threading.Lock()
        self._finalizer = weakref.finalize(self, _destroy, self._lib, handle)

    def _live(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise ThermalError("the screening is closed")
        return self._handle

    def distance(self, t_s: float, distance_mm: Optional[float]) -> None:
        """A distance report at t_s: millimetres, or None for nobody (as the
        SDK's Distance event has it). Raises BadArgument for a negative or
        non-finite distance or time."""
        mm = _c.NOBODY if distance_mm is None else float(distance_mm)
        if distance_mm is not None and mm < 0:
            raise BadArgument(f"distance {distance_mm} is no distance")
        with self._lock:
            _check(self._lib, self._lib.ThermalScreeningDistance(self._live(), float(t_s), mm),
                   "distance refused")

    def sensor_failure(self, t_s: float) -> None:
        """The proximity sensor reported a failure at t_s (the SDK's
        DistanceError): the last distance stands."""
        with self._lock:
            _check(self._lib,
                   self._lib.ThermalScreeningDistance(self._live(), float(t_s), _c.SENSOR_FAILURE),
                   "sensor failure refused")

    def frame(self, t_s: float, celsius: TemperatureMap) -> None:
        """A camera frame's temperatures at t_s in degrees Celsius (what
        Sdk.read_temperature_map or Sdk.read_temperature_rows returns).
        Raises BadArgument for a map of another size."""
        values = _celsius(celsius)
        with self._lock:
            _check(self._lib,
                   self._lib.ThermalScreeningFrame(self._live(), float(t_s), values, _CELLS),
                   "frame refused")

    def devices(self, t_s: float, camera_up: bool, module_up: bool) -> None:
        """The camera and the module up or lost at t_s (the SDK's
        DeviceState events); nobody is measured while one is lost."""
        with self._lock:
            _check(self._lib,
                   self._lib.ThermalScreeningDevices(self._live(), float(t_s), bool(camera_up),
                                                     bool(module_up)),
                   "devices refused")

    def person(self) -> PersonState:
        """The person in front now."""
        c = _c.Person()
        with self._lock:
            _check(self._lib, self._lib.ThermalScreeningGetPerson(self._live(), ctypes.byref(c),
                                                                  ctypes.sizeof(c)), "person")
        return _person(c)

    def health(self) -> ScreeningHealth:
        """Whether a person can be measured now."""
        c = _c.Health()
        with self._lock:
            _check(self._lib, self._lib.ThermalScreeningGetHealth(self._live(), ctypes.byref(c),
                                                                  ctypes.sizeof(c)), "health")
        return ScreeningHealth(ready=bool(c.ready), not_ready_reason=_text(c.notReadyReason),
                               reference=_text(c.reference),
                               reference_deviation_c=_figure(c.referenceDeviationC),
                               people=int(c.people))

    def take_outcomes(self) -> List[ScreeningOutcome]:
        """The outcomes decided since the last call, in order."""
        outcomes = []
        c = _c.Outcome()
        with self._lock:
            while _check(self._lib,
                         self._lib.ThermalScreeningTakeOutcome(self._live(), ctypes.byref(c),
                                                               ctypes.sizeof(c)),
                         "outcome") == _c.OK:
                outcomes.append(_outcome(c))
        return outcomes

    def close(self) -> None:
        """Frees the engine; later calls raise ThermalError. Idempotent."""
        with self._lock:
            self._handle = None
            self._finalizer()

    def __enter__(self) -> "Screening":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
