"""The SDK as a Python object.

The SDK is one per process: the library is loaded once, and its callbacks
are registered once and kept referenced while the interpreter lives. At the
interpreter's exit the SDK is stopped and its log callback taken back before
the interpreter frees them, so that no SDK thread calls into a callback that
is gone (a host that exits without stop() ends cleanly). They do nothing but
put events on a thread-safe queue, so they return at once and never hold up
the SDK's threads; frames are pulled from the SDK's newest-frame mailbox (no
frame callback at all). Everything else happens on the caller's thread, where
any SDK function may be called.
"""

import atexit
import ctypes
import os
import queue
import threading
import time
from typing import (TYPE_CHECKING, Any, Callable, Dict, Generic, Iterator, List, Optional, Tuple,
                    TypeVar, overload)

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None  # type: ignore[assignment]

if TYPE_CHECKING:
    import numpy.typing

from . import _native
from .errors import (
    BadArgument,
    ThermalError,
    ThermalTimeout,
    UpdateRunning,
    error_for_code,
)
from .frames import FramePuller
from .records import (
    CAMERA,
    MODULE,
    Device,
    DeviceState,
    Distance,
    DistanceError,
    Event,
    Frame,
    Limit,
    LogLine,
    Reading,
    UpdateProgress,
)

__all__ = ["Sdk", "sdk_version"]

_DEVICES: Tuple[Device, Device] = (CAMERA, MODULE)  # index = THERMAL_DEVICE_*
_ERROR_TEXT_MAX = 1024
_TEXT_GETTER_MAX = 255
_MAP_WIDTH, _MAP_HEIGHT = _native.GRID_WIDTH, _native.GRID_HEIGHT
_MAP_SIZE = _MAP_WIDTH * _MAP_HEIGHT


class _Binding:
    """The loaded library and the callbacks registered with it."""

    def __init__(self, sdk_library: Optional[str], camera_library: Optional[str]) -> None:
        self.lib, self.camera = _native.load(sdk_library, camera_library)
        self.library_path = sdk_library or _native.sdk_library_path()
        self.events: "queue.SimpleQueue[Event]" = queue.SimpleQueue()
        self.frames = FramePuller(self.lib)
        self.update_waiter: Optional["queue.SimpleQueue[UpdateProgress]"] = None
        # Held while update_firmware() waits: one update at a time.
        self.update_lock = threading.Lock()
        self._callbacks = self._register()
        # The SDK's threads call into the interpreter: they must be gone
        # before it shuts down.
        atexit.register(self._release)

    def _put(self, event: Event) -> None:
        self.events.put(event)

    def _register(self) -> Dict[str, Any]:
        """Registers the callbacks (called on the SDK's threads, they only
        queue); returns the ctypes objects, to be kept while the library
        may call them."""
        lib = self.lib
        put = self._put
        now = time.monotonic

        def on_distance(distance: float) -> None:
            put(Distance(now(), None if distance < 0 else distance))

        def on_device_state(device: int, state: int) -> None:
            if 0 <= device < len(_DEVICES):  # the SDK reports no other device
                put(DeviceState(now(), _DEVICES[device], state == 1))

        def on_update(success: bool, progress: int) -> None:
            event = UpdateProgress(now(), bool(success), progress)
            waiter = self.update_waiter
            if waiter is not None:
                waiter.put(event)
            put(event)

        callbacks: Dict[str, Callable[..., None]] = {
            "SetNewDistanceDelegate": on_distance,
            "SetDistanceError": lambda: put(DistanceError(now())),
            "SetLimitEventListener": lambda placed: put(Limit(now(), bool(placed))),
            "SetUpdateCallback": on_update,
            "SetDeviceStateDelegate": on_device_state,
        }
        kept: Dict[str, Any] = {}
        for setter, function in callbacks.items():
            kept[setter] = _native.PROTOTYPES[setter][1][0](function)
            getattr(lib, setter)(kept[setter])
        kept["SetLogCallback"] = _native.LogCallback(
            lambda level, text: put(LogLine(now(), level, text.decode(errors="replace")))
        )
        return kept

    def _release(self) -> None:
        """At exit: stops the SDK (a start may not have been followed by a
        stop); no SDK thread calls back once this has returned."""
        self.lib.Stop()
        self.lib.SetLogCallback(_native.LogCallback(0))

    def renew(self) -> None:
        """A fresh event queue and frame puller for a new Sdk object."""
        self.events = queue.SimpleQueue()
        self.frames = FramePuller(self.lib)

    def capture_log(self, on: bool) -> None:
        """Sends the SDK's printed lines to the events queue (or back to
        standard output)."""
        self.lib.SetLogCallback(self._callbacks["SetLogCallback"] if on else _native.LogCallback(0))


_binding: Optional[_Binding] = None
_binding_lock = threading.Lock()


def _bind(sdk_library: Optional[str], camera_library: Optional[str]) -> _Binding:
    global _binding
    with _binding_lock:
        if _binding is None:
            _binding = _Binding(sdk_library, camera_library)
        return _binding


def sdk_version(sdk_library: Optional[str] = None) -> int:
    """The SDK version number (major * 10000 + minor * 100 + patch) of the library that would be
    loaded; loads it without a camera library and creates no controller."""
    lib = _native.open_library(sdk_library or _native.sdk_library_path(), "SDK", os.RTLD_LAZY)
    lib.GetSDKVersion.restype, argtypes = _native.PROTOTYPES["GetSDKVersion"]
    lib.GetSDKVersion.argtypes = list(argtypes)
    return int(lib.GetSDKVersion())


def _reading(result: _native.TemperatureResult) -> Reading:
    return Reading(
        x=result.posX,
        y=result.posY,
        temperature=result.temperature,
        body_temperature=result.bodyTemperature,
        unit=result.unitMode,
        level=result.level,
    )


def _text(getter: Callable[[Any], None], size: int = _TEXT_GETTER_MAX) -> str:
    buffer = ctypes.create_string_buffer(size + 1)
    getter(buffer)
    return buffer.value.decode(errors="replace")


_Value = TypeVar("_Value", int, float)


class _Setting(Generic[_Value]):
    """A property of type _Value kept by the Sdk object (the SDK has no
    getters) and passed to the SDK's setter when assigned, on the caller's
    thread without blocking. A value the SDK refuses (a refusable setter sets
    the last error) raises BadArgument and leaves the property as it was."""

    def __init__(self, default: _Value, setter: str, doc: str, refusable: bool = True) -> None:
        self.default: _Value = default
        self._setter = setter
        self._refusable = refusable
        self.__doc__ = doc
        self._key = ""

    def __set_name__(self, owner: type, name: str) -> None:
        self._key = name

    @overload
    def __get__(self, sdk: None, owner: type) -> "_Setting[_Value]": ...

    @overload
    def __get__(self, sdk: "Sdk", owner: type) -> _Value: ...

    def __get__(self, sdk: "Optional[Sdk]", owner: type) -> "Any":
        return self if sdk is None else sdk._settings.get(self._key, self.default)

    def __set__(self, sdk: "Sdk", value: _Value) -> None:
        getattr(sdk._lib, self._setter)(value)
        if self._refusable and sdk._lib.GetLastErrorCode() == BadArgument.code:
            raise sdk._error(f"{self._key} {value!r} refused")
        sdk._settings[self._key] = value


class Sdk:
    """The screening accessory through libThermal.so.

    ``camera_library``: path of the camera library, loaded with RTLD_GLOBAL
    before the SDK (None: the process already provides the MAG_* functions;
    THERMAL_CAMERA_LIBRARY in the environment names one). ``sdk_library``:
    path of libThermal.so (None: the build tree's, the install's, else the
    loader's libThermal.so.1). ``module_port``: the module's serial device (None:
    the SDK searches the USB serial ports). ``log_events``: the SDK's printed
    lines become LogLine events instead of standard output.

    The library is loaded by the first Sdk of the process; later ones use it
    as it is, each with a fresh event queue and frame count. As a context
    manager it starts on enter and stops on exit. Every method runs on the caller's thread; module requests block for at
    most the time ThermalSDK.h gives them.
    """

    def __init__(
        self,
        camera_library: Optional[str] = None,
        sdk_library: Optional[str] = None,
        module_port: Optional[str] = None,
        log_events: bool = True,
    ) -> None:
        camera_library = camera_library or os.environ.get("THERMAL_CAMERA_LIBRARY")
        self._binding = _bind(sdk_library, camera_library)
        self._lib = self._binding.lib
        self._binding.renew()
        self._binding.capture_log(log_events)
        self._lib.SetModulePort(module_port.encode() if module_port else None)
        self._settings: Dict[str, float] = {}

    # ---- life cycle ----------------------------------------------------

    def start(self) -> None:
        """Opens the camera stream and the module link (about 200 ms and the
        port search); unless both opened, stops both again and raises the
        ThermalError subclass of the cause (NoCamera, PortUnavailable, ...).
        A started SDK that is not stopped is stopped at interpreter exit."""
        if self._lib.Start():
            return
        error = self._error("start failed")
        parts = [f"camera {'open' if self.camera_open else 'closed'}",
                 f"module {'open' if self.module_open else 'closed'}"]
        self._lib.Stop()
        raise error_for_code(f"{error} ({', '.join(parts)})", error.code)

    def stop(self) -> None:
        """Closes the camera stream and the module link; waits for the
        SDK's threads to leave (about 20 ms)."""
        self._lib.Stop()

    def __enter__(self) -> "Sdk":
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    @property
    def working(self) -> bool:
        """Both devices opened at the last start (kept until stop)."""
        return bool(self._lib.IsWorking())

    @property
    def camera_open(self) -> bool:
        """The camera stream opened at the last start."""
        return bool(self._lib.IsIROpen())

    @property
    def module_open(self) -> bool:
        """The module link opened at the last start."""
        return bool(self._lib.IsTCMOpen())

    def device_up(self, device: Device) -> bool:
        """Live state of "camera" or "module": True while it works."""
        return bool(self._lib.GetDeviceState(_DEVICES.index(device)) == 1)

    @property
    def library_path(self) -> str:
        """Path of the loaded libThermal.so."""
        return self._binding.library_path

    @property
    def version(self) -> int:
        """The SDK version number: major * 10000 + minor * 100 + patch."""
        return int(self._lib.GetSDKVersion())

    def set_auto_reconnect(self, on: bool) -> None:
        """Self-recovery of failed devices on the SDK's own thread."""
        self._lib.SetAutoReconnect(bool(on))

    def set_frame_logging(self, on: bool) -> None:
        """Dump of the module's sent and received frames in the log."""
        self._lib.SetFrameLogging(bool(on))

    # ---- events and frames ---------------------------------------------

    def next_event(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The oldest pending event, waiting up to timeout seconds (None:
        for ever); None when none came."""
        try:
            return self._binding.events.get(timeout=timeout)
        except queue.Empty:
            return None

    def events(
        self, timeout: Optional[float] = None, idle: Optional[float] = None
    ) -> Iterator[Event]:
        """Yields the events on the caller's thread as they come. Ends
        ``timeout`` seconds after the call, however many events came, or
        once none came for ``idle`` seconds, whichever is first (None: no
        such end; both None: never ends). The module reports its distance
        several times a second while connected, so ``idle`` alone rarely
        ends. A handler may call any method, module requests included."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            wait = idle
            if deadline is not None:
                left = max(0.0, deadline - time.monotonic())
                wait = left if wait is None else min(wait, left)
            event = self.next_event(wait)
            if event is None:
                return
            yield event
            if deadline is not None and time.monotonic() >= deadline:
                return

    def latest_frame(self) -> Optional[Frame]:
        """The newest camera frame (a Frame), or None before the first."""
        return self._binding.frames.latest()

    def frames(self, timeout: float = 1.0) -> Iterator[Frame]:
        """Yields each newest frame as it comes; a slow consumer gets the
        newest one and its ``skipped`` count. Ends when no frame came for
        timeout seconds."""
        while True:
            frame = self._binding.frames.wait_newer(timeout)
            if frame is None:
                return
            yield frame

    # ---- measurement and settings ----------------------------------------

    def read_point(self, x: int, y: int) -> Reading:
        """Reading at grid pixel (x, y) of 160 x 120: the mean of the 3 x 3
        block centred on it (clipped at the grid's edges), so at a single
        warm pixel it is lower than the map's value there. The body
        temperature is estimated from the same block. Holds the camera's
        frame lock for the one measurement."""
        result = _native.TemperatureResult()
        self._lib.ReadTemperatureAtPoint(x, y, ctypes.byref(result))
        return _reading(result)

    def read_rect(self, x: int, y: int, width: int, height: int) -> Reading:
        """Reading at the pixel the camera picks in the rectangle (its
        warmest with the stand-in camera), taken as read_point takes it:
        the 3 x 3 block's mean around that pixel."""
        result = _native.TemperatureResult()
        self._lib.ReadTemperatureInRect(x, y, width, height, ctypes.byref(result))
        return _reading(result)

    def read_temperature_map(self) -> "numpy.typing.NDArray[numpy.float32]":
        """The newest frame's temperatures in degrees Celsius, one per pixel
        (no block mean: at a face's warmest pixel the map is warmer than
        read_point there), emissivity-corrected, unit mode and offset not
        applied: a (120, 160) float32 array. Needs numpy (ImportError
        without it; read_temperature_rows gives the same as lists). Raises
        ThermalError when no camera stream is open. Holds the camera's frame
        lock for the 19200 pixels (about a millisecond)."""
        if numpy is None:
            raise ImportError("read_temperature_map needs numpy; read_temperature_rows() "
                              "gives the map as lists without it")
        milli = numpy.ctypeslib.as_array(self._read_map()).reshape(_MAP_HEIGHT, _MAP_WIDTH)
        return milli.astype(numpy.float32) / numpy.float32(1000.0)

    def read_temperature_rows(self) -> List[List[float]]:
        """read_temperature_map as 120 lists of 160 floats (row by row),
        without numpy; on the caller's thread, blocking as that does."""
        values = self._read_map()
        return [[value / 1000.0 for value in values[row * _MAP_WIDTH:(row + 1) * _MAP_WIDTH]]
                for row in range(_MAP_HEIGHT)]

    def _read_map(self) -> "ctypes.Array[ctypes.c_int32]":
        values = (ctypes.c_int32 * _MAP_SIZE)()
        if self._lib.ReadTemperatureMap(values, _MAP_SIZE) != _MAP_SIZE:
            raise self._error("temperature map")
        return values

    def set_boundaries(self, low: float = 32.0, high: float = 40.0, alert: float = 37.0) -> None:
        """Body-temperature range and alert boundary, in the readings'
        unit; raises BadArgument (nothing changed) when one is not finite."""
        self._lib.SetTempBoundary(low, high, alert)
        if self._lib.GetLastErrorCode() == BadArgument.code:
            raise self._error("boundaries refused")

    offset = _Setting(
        0.0, "SetTempOffset", "Degrees added to both temperatures of every legal reading."
    )
    unit_mode = _Setting(
        0,
        "SetUnitMode",
        "0 Celsius and millimetres, 1 Fahrenheit and inches, any other non-zero value "
        "Celsius and inches.",
        refusable=False,
    )
    emissivity = _Setting(
        0.98, "SetEmissivity", "Emissivity of skin used by the camera (default 0.98)."
    )

    @property
    def camera_temperature(self) -> float:
        """The camera's inner temperature in the current unit."""
        return float(self._lib.GetInnerIRCameraTemp())

    @property
    def camera_serial(self) -> str:
        """Serial of the linked camera ("" before a link)."""
        return _text(self._lib.GetInnerIRCameraSerial)

    def trigger_ffc(self) -> None:
        """Starts one flat-field correction of the camera."""
        self._lib.Trigger()

    # ---- module ----------------------------------------------------------

    def rotate(self, angle: int) -> None:
        """Turns the camera by angle (clamped to +-250); up to 100 ms."""
        self._lib.Rotate(angle)

    def limit_reset(self) -> None:
        """Sends the camera back to its limit place; up to 1 s."""
        self._lib.LimitReset()

    def update_preset(self, offset_x: int, offset_y: int, serial: str) -> None:
        """Writes the preset to the module's EEPROM; raises ThermalError
        unless the module confirmed within 200 ms."""
        if not self._lib.UpdatePreset(offset_x, offset_y, serial.encode()):
            raise self._error("preset not written")

    def has_preset(self) -> bool:
        """Reads the preset from the module again (up to 200 ms); True when
        valid."""
        return bool(self._lib.HasPreset())

    @property
    def preset(self) -> Tuple[int, int, str]:
        """(offset_x, offset_y, serial) of the cached preset (0, 0, "" when
        not valid); may read the module (up to 200 ms)."""
        return (
            self._lib.GetPresetOffsetX(),
            self._lib.GetPresetOffsetY(),
            _text(self._lib.GetPresetSerial),
        )

    @property
    def default_calibration(self) -> Tuple[int, int]:
        """(x, y) offsets: the preset's, else the calibration table's."""
        values = (ctypes.c_int * 2)()
        self._lib.GetDefaultCalibration(values)
        return values[0], values[1]

    @property
    def firmware_version(self) -> str:
        """The module's firmware version (up to 200 ms); raises
        ThermalError when the module did not answer."""
        text = _text(self._lib.GetTCMVersion)
        if not text:
            raise self._error("no firmware version")
        return text

    def soft_reset(self) -> None:
        """Restarts the module (up to 500 ms); raises ThermalError when it
        did not answer."""
        if not self._lib.SoftResetTCM():
            raise self._error("module did not restart")

    def update_firmware(
        self,
        data: bytes,
        progress: Optional[Callable[[int], None]] = None,
        timeout: float = 300.0,
    ) -> None:
        """Writes a firmware image to the module and blocks until the
        update's last report. ``progress(percent)`` is called on the
        caller's thread at every step. Raises UpdateRunning at once while
        another update runs (from any thread), ThermalError when the update
        fails and ThermalTimeout when it reports nothing for timeout
        seconds. The reports are also queued as UpdateProgress events."""
        binding = self._binding
        if not binding.update_lock.acquire(blocking=False):
            raise UpdateRunning("firmware update refused: another update is running")
        try:
            self._run_update(bytes(data), progress, timeout)
        finally:
            binding.update_lock.release()

    def _run_update(
        self, data: bytes, progress: Optional[Callable[[int], None]], timeout: float
    ) -> None:
        waiter: "queue.SimpleQueue[UpdateProgress]" = queue.SimpleQueue()
        self._binding.update_waiter = waiter
        try:
            image = (ctypes.c_ubyte * len(data)).from_buffer_copy(data)
            self._lib.SetFirmwareData(image, len(data))
            self._lib.StartUpdate()
            while True:
                try:
                    report = waiter.get(timeout=timeout)
                except queue.Empty:
                    raise ThermalTimeout(f"firmware update: no report for {timeout} s") from None
                if progress is not None:
                    progress(report.progress)
                if not report.success:
                    raise ThermalError(f"firmware update failed at {report.progress} %")
                if report.final:
                    return
        finally:
            self._binding.update_waiter = None

    # ---- errors ----------------------------------------------------------

    def _error(self, what: str) -> ThermalError:
        code = self._lib.GetLastErrorCode()
        buffer = ctypes.create_string_buffer(_ERROR_TEXT_MAX)
        self._lib.GetLastErrorText(buffer, _ERROR_TEXT_MAX)
        text = buffer.value.decode(errors="replace")
        # The SDK's text may name the call already ("temperature map: ...").
        message = text if text.startswith(what) else f"{what}: {text}" if text else what
        return error_for_code(message, code)
