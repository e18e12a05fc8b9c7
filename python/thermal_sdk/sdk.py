"""The SDK as a Python object.

The SDK is one per process: the library is loaded once, and its callbacks
are registered once and kept referenced for the rest of the process (the SDK
may call them until it is unloaded, which never happens). They do nothing but
put events on a thread-safe queue, so they return at once and never hold up
the SDK's threads; frames are pulled from the SDK's newest-frame mailbox (no
frame callback at all). Everything else happens on the caller's thread, where
any SDK function may be called.
"""

import ctypes
import os
import queue
import threading
import time

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None

from . import _native
from .errors import ThermalError
from .frames import FramePuller
from .records import (
    DeviceState,
    Distance,
    DistanceError,
    Limit,
    LogLine,
    Reading,
    UpdateProgress,
)

__all__ = ["Sdk", "sdk_version", "CAMERA", "MODULE"]

CAMERA = "camera"
MODULE = "module"
_DEVICES = (CAMERA, MODULE)  # index = THERMAL_DEVICE_*
_ERROR_TEXT_MAX = 1024
_TEXT_GETTER_MAX = 255
_MAP_WIDTH, _MAP_HEIGHT = 160, 120  # the measurement grid
_MAP_SIZE = _MAP_WIDTH * _MAP_HEIGHT


class _Binding:
    """The loaded library and the callbacks registered with it."""

    def __init__(self, sdk_library, camera_library):
        try:
            self.lib, self.camera = _native.load(sdk_library, camera_library)
        except OSError as error:
            raise ThermalError(f"cannot load the SDK: {error}") from error
        self.library_path = sdk_library or _native.sdk_library_path()
        self.events = queue.SimpleQueue()
        self.frames = FramePuller(self.lib)
        self.update_waiter = None  # a queue while update_firmware() waits
        self._callbacks = self._register()

    def _put(self, event):
        self.events.put(event)

    def _register(self):
        lib = self.lib
        put = self._put
        now = time.monotonic

        def on_distance(distance):
            put(Distance(now(), None if distance < 0 else distance))

        def on_update(success, progress):
            event = UpdateProgress(now(), bool(success), progress)
            waiter = self.update_waiter
            if waiter is not None:
                waiter.put(event)
            put(event)

        callbacks = {
            "SetNewDistanceDelegate": on_distance,
            "SetDistanceError": lambda: put(DistanceError(now())),
            "SetLimitEventListener": lambda placed: put(Limit(now(), bool(placed))),
            "SetUpdateCallback": on_update,
            "SetDeviceStateDelegate": lambda device, state: put(
                DeviceState(now(), _DEVICES[device] if 0 <= device < 2 else str(device), state == 1)
            ),
        }
        kept = {}
        for setter, function in callbacks.items():
            kept[setter] = _native.PROTOTYPES[setter][1][0](function)
            getattr(lib, setter)(kept[setter])
        kept["SetLogCallback"] = _native.LogCallback(
            lambda level, text: put(LogLine(now(), level, text.decode(errors="replace")))
        )
        return kept

    def renew(self):
        """A fresh event queue and frame puller for a new Sdk object."""
        self.events = queue.SimpleQueue()
        self.frames = FramePuller(self.lib)

    def capture_log(self, on):
        """Sends the SDK's printed lines to the events queue (or back to
        standard output)."""
        self.lib.SetLogCallback(self._callbacks["SetLogCallback"] if on else _native.LogCallback())


_binding = None
_binding_lock = threading.Lock()


def _bind(sdk_library, camera_library):
    global _binding
    with _binding_lock:
        if _binding is None:
            _binding = _Binding(sdk_library, camera_library)
        return _binding


def sdk_version(sdk_library=None):
    """The SDK version number (e.g. 10202) of the library that would be
    loaded; loads it without a camera library and creates no controller."""
    lib = ctypes.CDLL(sdk_library or _native.sdk_library_path(), mode=os.RTLD_LAZY)
    lib.GetSDKVersion.restype, lib.GetSDKVersion.argtypes = _native.PROTOTYPES["GetSDKVersion"]
    return lib.GetSDKVersion()


def _reading(result):
    return Reading(
        x=result.posX,
        y=result.posY,
        temperature=result.temperature,
        body_temperature=result.bodyTemperature,
        unit=result.unitMode,
        level=result.level,
    )


def _text(getter, size=_TEXT_GETTER_MAX):
    buffer = ctypes.create_string_buffer(size + 1)
    getter(buffer)
    return buffer.value.decode(errors="replace")


def _setting(key, setter, doc):
    """A property kept by the Sdk object (the SDK has no getters) and
    passed to the SDK's setter when assigned."""

    def get(self):
        return self._settings[key]

    def put(self, value):
        getattr(self._lib, setter)(value)
        self._settings[key] = value

    return property(get, put, doc=doc)


class Sdk:
    """The screening accessory through libThermal.so.

    ``camera_library``: path of the camera library, loaded with RTLD_GLOBAL
    before the SDK (None: the process already provides the MAG_* functions;
    THERMAL_CAMERA_LIBRARY in the environment names one). ``sdk_library``:
    path of libThermal.so (None: the one beside the installed package, or
    the build tree's). ``module_port``: the module's serial device (None:
    the SDK searches the USB serial ports). ``log_events``: the SDK's printed
    lines become LogLine events instead of standard output.

    The library is loaded by the first Sdk of the process; later ones use it
    as it is, each with a fresh event queue and frame count. As a context manager it starts on enter and stops on exit.
    Every method runs on the caller's thread; module requests block for at
    most the time ThermalSDK.h gives them.
    """

    def __init__(self, camera_library=None, sdk_library=None, module_port=None, log_events=True):
        camera_library = camera_library or os.environ.get("THERMAL_CAMERA_LIBRARY")
        self._binding = _bind(sdk_library, camera_library)
        self._lib = self._binding.lib
        self._binding.renew()
        self._binding.capture_log(log_events)
        self._lib.SetModulePort(module_port.encode() if module_port else None)
        self._settings = {"offset": 0.0, "unit_mode": 0, "emissivity": 0.98}

    # ---- life cycle ----------------------------------------------------

    def start(self):
        """Opens the camera stream and the module link (about 200 ms and the
        port search); raises ThermalError, with both stopped again, unless
        both opened."""
        if self._lib.Start():
            return
        error = self._error("start failed")
        parts = [f"camera {'open' if self.camera_open else 'closed'}",
                 f"module {'open' if self.module_open else 'closed'}"]
        self._lib.Stop()
        raise ThermalError(f"{error} ({', '.join(parts)})", error.code)

    def stop(self):
        """Closes the camera stream and the module link; waits for the
        SDK's threads to leave (about 20 ms)."""
        self._lib.Stop()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    @property
    def working(self):
        """Both devices opened at the last start (kept until stop)."""
        return self._lib.IsWorking()

    @property
    def camera_open(self):
        """The camera stream opened at the last start."""
        return self._lib.IsIROpen()

    @property
    def module_open(self):
        """The module link opened at the last start."""
        return self._lib.IsTCMOpen()

    def device_up(self, device):
        """Live state of "camera" or "module": True while it works."""
        return self._lib.GetDeviceState(_DEVICES.index(device)) == 1

    @property
    def library_path(self):
        """Path of the loaded libThermal.so."""
        return self._binding.library_path

    @property
    def version(self):
        """The SDK version number, e.g. 10202."""
        return self._lib.GetSDKVersion()

    def set_auto_reconnect(self, on):
        """Self-recovery of failed devices on the SDK's own thread."""
        self._lib.SetAutoReconnect(bool(on))

    def set_frame_logging(self, on):
        """Dump of the module's sent and received frames in the log."""
        self._lib.SetFrameLogging(bool(on))

    # ---- events and frames ---------------------------------------------

    def next_event(self, timeout=None):
        """The oldest pending event, waiting up to timeout seconds (None:
        for ever); None when none came."""
        try:
            return self._binding.events.get(timeout=timeout)
        except queue.Empty:
            return None

    def events(self, timeout=None):
        """Yields the events on the caller's thread as they come; ends when
        none came for timeout seconds (None: never ends). A handler may call
        any method, module requests included."""
        while True:
            event = self.next_event(timeout)
            if event is None:
                return
            yield event

    def latest_frame(self):
        """The newest camera frame (a Frame), or None before the first."""
        return self._binding.frames.latest()

    def frames(self, timeout=1.0):
        """Yields each newest frame as it comes; a slow consumer gets the
        newest one and its ``skipped`` count. Ends when no frame came for
        timeout seconds."""
        while True:
            frame = self._binding.frames.wait_newer(timeout)
            if frame is None:
                return
            yield frame

    # ---- measurement and settings ----------------------------------------

    def read_point(self, x, y):
        """Reading at grid pixel (x, y) of 160 x 120."""
        result = _native.TemperatureResult()
        self._lib.ReadTemperatureAtPoint(x, y, ctypes.byref(result))
        return _reading(result)

    def read_rect(self, x, y, width, height):
        """Reading at the pixel the camera picks in the rectangle."""
        result = _native.TemperatureResult()
        self._lib.ReadTemperatureInRect(x, y, width, height, ctypes.byref(result))
        return _reading(result)

    def read_temperature_map(self):
        """The newest frame's temperatures in degrees Celsius, emissivity-
        corrected (unit mode and offset not applied): a (120, 160) float
        array when numpy is importable, else a list of 120 rows of 160.
        Raises ThermalError when no camera stream is open."""
        values = (ctypes.c_int32 * _MAP_SIZE)()
        if self._lib.ReadTemperatureMap(values, _MAP_SIZE) != _MAP_SIZE:
            raise self._error("temperature map")
        if numpy is not None:
            return numpy.ctypeslib.as_array(values).reshape(_MAP_HEIGHT, _MAP_WIDTH) / 1000.0
        return [[values[row * _MAP_WIDTH + column] / 1000.0 for column in range(_MAP_WIDTH)]
                for row in range(_MAP_HEIGHT)]

    def set_boundaries(self, low=32.0, high=40.0, alert=37.0):
        """Body-temperature range and alert boundary, in the readings'
        unit."""
        self._lib.SetTempBoundary(low, high, alert)

    offset = _setting(
        "offset", "SetTempOffset", "Degrees added to both temperatures of every legal reading."
    )
    unit_mode = _setting(
        "unit_mode",
        "SetUnitMode",
        "0 Celsius and millimetres, 1 Fahrenheit and inches, any other non-zero value "
        "Celsius and inches.",
    )
    emissivity = _setting(
        "emissivity", "SetEmissivity", "Emissivity of skin used by the camera (default 0.98)."
    )

    @property
    def camera_temperature(self):
        """The camera's inner temperature in the current unit."""
        return self._lib.GetInnerIRCameraTemp()

    @property
    def camera_serial(self):
        """Serial of the linked camera ("" before a link)."""
        return _text(self._lib.GetInnerIRCameraSerial)

    def trigger_ffc(self):
        """Starts one flat-field correction of the camera."""
        self._lib.Trigger()

    # ---- module ----------------------------------------------------------

    def rotate(self, angle):
        """Turns the camera by angle (clamped to +-250); up to 100 ms."""
        self._lib.Rotate(angle)

    def limit_reset(self):
        """Sends the camera back to its limit place; up to 1 s."""
        self._lib.LimitReset()

    def update_preset(self, offset_x, offset_y, serial):
        """Writes the preset to the module's EEPROM; raises ThermalError
        unless the module confirmed within 200 ms."""
        if not self._lib.UpdatePreset(offset_x, offset_y, serial.encode()):
            raise self._error("preset not written")

    def has_preset(self):
        """Reads the preset from the module again (up to 200 ms); True when
        valid."""
        return self._lib.HasPreset()

    @property
    def preset(self):
        """(offset_x, offset_y, serial) of the cached preset (0, 0, "" when
        not valid); may read the module (up to 200 ms)."""
        return (
            self._lib.GetPresetOffsetX(),
            self._lib.GetPresetOffsetY(),
            _text(self._lib.GetPresetSerial),
        )

    @property
    def default_calibration(self):
        """(x, y) offsets: the preset's, else the calibration table's."""
        values = (ctypes.c_int * 2)()
        self._lib.GetDefaultCalibration(values)
        return values[0], values[1]

    @property
    def firmware_version(self):
        """The module's firmware version (up to 200 ms); raises
        ThermalError when the module did not answer."""
        text = _text(self._lib.GetTCMVersion)
        if not text:
            raise self._error("no firmware version")
        return text

    def soft_reset(self):
        """Restarts the module (up to 500 ms); raises ThermalError when it
        did not answer."""
        if not self._lib.SoftResetTCM():
            raise self._error("module did not restart")

    def update_firmware(self, data, progress=None, timeout=300.0):
        """Writes a firmware image to the module and blocks until the
        update's last report. ``progress(percent)`` is called on the
        caller's thread at every step. Raises ThermalError when the update
        fails, is refused or reports nothing for timeout seconds. The reports
        are also queued as UpdateProgress events."""
        data = bytes(data)
        waiter = queue.SimpleQueue()
        self._binding.update_waiter = waiter
        try:
            image = (ctypes.c_ubyte * len(data)).from_buffer_copy(data)
            self._lib.SetFirmwareData(image, len(data))
            self._lib.StartUpdate()
            refused = self._lib.GetLastErrorCode()
            while True:
                try:
                    report = waiter.get(timeout=timeout)
                except queue.Empty:
                    raise (self._error("update refused") if refused else
                           ThermalError(f"firmware update: no report for {timeout} s")) from None
                if progress is not None:
                    progress(report.progress)
                if not report.success:
                    raise ThermalError(f"firmware update failed at {report.progress} %")
                if report.final:
                    return
        finally:
            self._binding.update_waiter = None

    # ---- errors ----------------------------------------------------------

    def _error(self, what):
        code = self._lib.GetLastErrorCode()
        buffer = ctypes.create_string_buffer(_ERROR_TEXT_MAX)
        self._lib.GetLastErrorText(buffer, _ERROR_TEXT_MAX)
        text = buffer.value.decode(errors="replace")
        return ThermalError(f"{what}: {text}" if text else what, code)
