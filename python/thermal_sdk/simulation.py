"""The accessory without hardware: the stand-in camera inside this process
and the module emulator on a pseudo-terminal, both seeing one world.

A scenario file (format: the README's "Scenario format", or ``tcm-emulator
--help``) is played by both halves on their own, timed from one
CLOCK_MONOTONIC epoch that the Simulation hands to both, so they agree on
every visitor without talking to each other. Run-time commands go to both
halves at once: the emulator's through its command input, the camera's
through the stand-in's control functions.

    with Simulation() as sim, sim.sdk() as sdk:
        sim.visitor(distance_mm=600, skin_c=38.4)
        ...
"""

import ctypes
import os
import subprocess
import tempfile
import threading
import time
import weakref
from typing import Any, Dict, List, NamedTuple, Optional, Tuple, Union

from . import _native, _paths
from .errors import EmulatorNotFound, ThermalError
from .records import CAMERA, MODULE, Device
from .sdk import Sdk

__all__ = ["InFront", "Simulation"]

_DEVICE_LINE = "device: "
_TRUTH_LINE = "truth: "
_START_TIMEOUT = 10.0
# A well visitor's forehead: the body estimate stays below the alert
# boundary (37.0).
NORMAL_SKIN_C = 35.6


class InFront(NamedTuple):
    """The scenario's truth from at_s on (seconds since the epoch): visitor
    number `visitor` (1 for the first visitor line; 0: nobody) in front,
    with that visitor's own oral temperature (None for nobody)."""

    visitor: int
    at_s: float
    oral_c: Optional[float]


def _in_front(line: str) -> InFront:
    """Parses "visitor N in front at=T oral=C" or "nobody in front at=T"."""
    words = line.split()
    fields = dict(word.split("=", 1) for word in words if "=" in word)
    visitor = int(words[1]) if words[0] == "visitor" else 0
    oral = fields.get("oral")
    return InFront(visitor, float(fields["at"]), float(oral) if oral is not None else None)


class _Emulator:
    """The tcm-emulator child and the reader of its device announcements.

    It holds no reference to the Simulation, so that a Simulation nobody
    refers to any more is collected and stops it. The emulator runs with
    --quit-on-eof: when this process ends, however it ends, the kernel
    closes the emulator's command input and the emulator stops."""

    def __init__(self, command: List[str]) -> None:
        try:
            self.process = subprocess.Popen(
                [*command, "--quit-on-eof"],
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                text=True,
                bufsize=1,
            )
        except FileNotFoundError as error:
            raise EmulatorNotFound(f"the module emulator cannot be started: {error}") from error
        self.devices: List[str] = []
        self.in_front: List[InFront] = []
        self.announced = threading.Condition()
        self._reader = threading.Thread(target=self._read_announcements, daemon=True)
        self._reader.start()

    def _read_announcements(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            if line.startswith(_DEVICE_LINE):
                with self.announced:
                    self.devices.append(line[len(_DEVICE_LINE):].strip())
                    self.announced.notify_all()
            elif line.startswith(_TRUTH_LINE):
                with self.announced:
                    self.in_front.append(_in_front(line[len(_TRUTH_LINE):]))
        with self.announced:
            self.announced.notify_all()

    def wait_for_device(self, count: int) -> None:
        with self.announced:
            ready = self.announced.wait_for(
                lambda: len(self.devices) >= count or self.process.poll() is not None,
                _START_TIMEOUT,
            )
            if not ready or len(self.devices) < count:
                raise ThermalError("the module emulator did not announce its device")

    def command(self, line: str) -> None:
        assert self.process.stdin is not None
        try:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
        except (BrokenPipeError, ValueError) as error:
            raise ThermalError("the module emulator has stopped") from error

    def close(self) -> None:
        """Ends the emulator (quit, else kill) and waits for it."""
        assert self.process.stdin is not None and self.process.stdout is not None
        if self.process.poll() is None:
            try:
                self.command("quit")
                self.process.wait(timeout=5)
            except (ThermalError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.process.stdin.close()
        self._reader.join(timeout=5)
        self.process.stdout.close()


def _shut_down(camera: ctypes.CDLL, emulator: _Emulator,
               folder: "tempfile.TemporaryDirectory[str]") -> None:
    camera.magsim_run_scenario(None, 0)
    emulator.close()
    folder.cleanup()


class Simulation:
    """Starts the simulated accessory.

    ``scenario``: path of a scenario file played from the start (None: an
    empty world, driven by the run-time commands). ``emulator``: path of
    tcm-emulator (None: the build tree's or the installed one). The camera
    stand-in is loaded into this process on creation (it must be there
    before the SDK); the emulator starts on creation and stops at close(),
    when the Simulation is collected, at interpreter exit, and when this
    process dies.
    """

    def __init__(self, scenario: Optional[Union[str, "os.PathLike[str]"]] = None,
                 emulator: Optional[str] = None) -> None:
        self._camera_path = _native.camera_library_path()
        self._camera = _native.load_camera_stand_in(self._camera_path)
        self.stand_in = self._camera
        """The stand-in camera library (ctypes), its control functions of
        _native.MAGSIM_PROTOTYPES declared, for scripting it further."""
        # The scene only: a reset would also free the channels that an SDK
        # of this process may hold.
        self._camera.magsim_run_scenario(None, 0)
        self._camera.magsim_set_person(0, 0, 0)
        self._camera.magsim_set_unplugged(0)
        folder = tempfile.TemporaryDirectory(prefix="thermal-sim-")
        self.module_port = os.path.join(folder.name, "module")
        """Path the SDK opens for the module: a link to the emulator's
        current pseudo-terminal."""
        self.epoch_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        """The scenario's time zero, CLOCK_MONOTONIC nanoseconds."""
        command = [emulator or _paths.emulator(), "--link", self.module_port]
        if scenario is not None:
            command += ["--scenario", os.fspath(scenario), "--epoch", str(self.epoch_ns)]
        self._emulator = _Emulator(command)
        self._finalizer = weakref.finalize(self, _shut_down, self._camera, self._emulator, folder)
        try:
            self._emulator.wait_for_device(1)
            if scenario is not None and not self._camera.magsim_run_scenario(
                os.fsencode(scenario), self.epoch_ns
            ):
                raise ThermalError(f"scenario {scenario} cannot be played")
        except BaseException:
            self.close()
            raise

    @property
    def emulator_pid(self) -> int:
        """Process id of the module emulator."""
        return self._emulator.process.pid

    @property
    def module_device(self) -> str:
        """The emulator's current pseudo-terminal (module_port points at
        it)."""
        with self._emulator.announced:
            return self._emulator.devices[-1]

    def sdk_arguments(self) -> Dict[str, str]:
        """The Sdk keyword arguments that reach this simulation."""
        return {"camera_library": self._camera_path, "module_port": self.module_port}

    def sdk(self, sdk_library: Optional[str] = None, log_events: bool = True) -> Sdk:
        """An Sdk on this simulation, not started; sdk_library and log_events
        as for Sdk. Caller's thread; loads the SDK on the first call."""
        return Sdk(camera_library=self._camera_path, module_port=self.module_port,
                   sdk_library=sdk_library, log_events=log_events)

    def visitor(self, distance_mm: int = 600, skin_c: float = NORMAL_SKIN_C) -> None:
        """Somebody stands at distance_mm with a forehead at skin_c degrees
        Celsius, for the sensor and the camera alike. The default skin is a
        well visitor's; 38.4 gives a fever."""
        self._emulator.command(f"person {int(distance_mm)}")
        self._camera.magsim_set_person(1, int(distance_mm), round(skin_c * 1000))

    def leave(self) -> None:
        """Nobody in front of the accessory any more."""
        self._emulator.command("nobody")
        self._camera.magsim_set_person(0, 0, 0)

    def sensor_failure(self) -> None:
        """The proximity sensor reports a failure."""
        self._emulator.command("fail")

    def unplug(self, device: Device) -> None:
        """Unplugs "module" (the SDK's line hangs up) or "camera" (frames
        stop, linking fails)."""
        self._plug(device, False)

    def plug(self, device: Device) -> None:
        """Plugs "module" (a new pseudo-terminal behind module_port; waits
        until it is there) or "camera" back."""
        self._plug(device, True)

    def _plug(self, device: Device, plugged: bool) -> None:
        if device == CAMERA:
            self._camera.magsim_set_unplugged(0 if plugged else 1)
        elif device == MODULE:
            with self._emulator.announced:
                count = len(self._emulator.devices) + 1
            self._emulator.command("plug" if plugged else "unplug")
            if plugged:
                self._emulator.wait_for_device(count)
        else:
            raise ValueError(f"no such device {device!r}: camera or module")

    def in_front(self) -> List[InFront]:
        """Who came in front of the accessory when, so far, as the scenario
        says (the emulator tells it as it plays; empty without a scenario):
        the truth a host's screening is judged against. Any thread."""
        with self._emulator.announced:
            return list(self._emulator.in_front)

    def face_rect(self) -> Optional[Tuple[int, int, int, int]]:
        """The stand-in's forehead rectangle (x, y, width, height) in grid
        pixels, or None when nobody is there."""
        values = [ctypes.c_int() for _ in range(4)]
        if not self._camera.magsim_face_rect(*(ctypes.byref(v) for v in values)):
            return None
        x, y, width, height = (v.value for v in values)
        return x, y, width, height

    def close(self) -> None:
        """Stops the scenario and the emulator; waits for it to end. Runs
        once: later calls do nothing."""
        self._finalizer()

    def __enter__(self) -> "Simulation":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
