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

from . import _native, _paths
from .errors import ThermalError
from .sdk import Sdk

__all__ = ["Simulation"]

_DEVICE_LINE = "device: "
_START_TIMEOUT = 10.0


class Simulation:
    """Starts the simulated accessory.

    ``scenario``: path of a scenario file played from the start (None: an
    empty world, driven by the run-time commands). ``emulator``: path of
    tcm-emulator (None: the build tree's or the installed one). The camera
    stand-in is loaded into this process on creation (it must be there
    before the SDK); the emulator starts on creation and stops at close().
    """

    def __init__(self, scenario=None, emulator=None):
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
        self._folder = tempfile.TemporaryDirectory(prefix="thermal-sim-")
        self.module_port = os.path.join(self._folder.name, "module")
        """Path the SDK opens for the module: a link to the emulator's
        current pseudo-terminal."""
        self.epoch_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        """The scenario's time zero, CLOCK_MONOTONIC nanoseconds."""
        self._devices = []
        self._announced = threading.Condition()
        command = [emulator or _paths.emulator(), "--link", self.module_port]
        if scenario is not None:
            command += ["--scenario", os.fspath(scenario), "--epoch", str(self.epoch_ns)]
        self._emulator = subprocess.Popen(
            command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1
        )
        self._reader = threading.Thread(target=self._read_announcements, daemon=True)
        self._reader.start()
        try:
            self._wait_for_device(1)
            if scenario is not None and not self._camera.magsim_run_scenario(
                os.fsencode(scenario), self.epoch_ns
            ):
                raise ThermalError(f"scenario {scenario} cannot be played")
        except BaseException:
            self.close()
            raise

    def _read_announcements(self):
        for line in self._emulator.stdout:
            if line.startswith(_DEVICE_LINE):
                with self._announced:
                    self._devices.append(line[len(_DEVICE_LINE):].strip())
                    self._announced.notify_all()
        with self._announced:
            self._announced.notify_all()

    def _wait_for_device(self, count):
        with self._announced:
            ready = self._announced.wait_for(
                lambda: len(self._devices) >= count or self._emulator.poll() is not None,
                _START_TIMEOUT,
            )
            if not ready or len(self._devices) < count:
                raise ThermalError("the module emulator did not announce its device")

    def _command(self, line):
        try:
            self._emulator.stdin.write(line + "\n")
            self._emulator.stdin.flush()
        except (BrokenPipeError, ValueError) as error:
            raise ThermalError("the module emulator has stopped") from error

    @property
    def module_device(self):
        """The emulator's current pseudo-terminal (module_port points at
        it)."""
        with self._announced:
            return self._devices[-1]

    def sdk_arguments(self):
        """The Sdk keyword arguments that reach this simulation."""
        return {"camera_library": self._camera_path, "module_port": self.module_port}

    def sdk(self, **options):
        """An Sdk on this simulation (options go to Sdk as well)."""
        return Sdk(**{**self.sdk_arguments(), **options})

    def visitor(self, distance_mm=600, skin_c=36.5):
        """Somebody stands at distance_mm with a forehead at skin_c degrees
        Celsius, for the sensor and the camera alike."""
        self._command(f"person {int(distance_mm)}")
        self._camera.magsim_set_person(1, int(distance_mm), round(skin_c * 1000))

    def leave(self):
        """Nobody in front of the accessory any more."""
        self._command("nobody")
        self._camera.magsim_set_person(0, 0, 0)

    def sensor_failure(self):
        """The proximity sensor reports a failure."""
        self._command("fail")

    def unplug(self, device):
        """Unplugs "module" (the SDK's line hangs up) or "camera" (frames
        stop, linking fails)."""
        self._plug(device, False)

    def plug(self, device):
        """Plugs "module" (a new pseudo-terminal behind module_port; waits
        until it is there) or "camera" back."""
        self._plug(device, True)

    def _plug(self, device, plugged):
        if device == "camera":
            self._camera.magsim_set_unplugged(0 if plugged else 1)
        elif device == "module":
            with self._announced:
                count = len(self._devices) + 1
            self._command("plug" if plugged else "unplug")
            if plugged:
                self._wait_for_device(count)
        else:
            raise ValueError(f"no such device {device!r}: camera or module")

    def face_rect(self):
        """The stand-in's forehead rectangle (x, y, width, height) in grid
        pixels, or None when nobody is there."""
        values = [ctypes.c_int() for _ in range(4)]
        if not self._camera.magsim_face_rect(*(ctypes.byref(v) for v in values)):
            return None
        return tuple(v.value for v in values)

    def close(self):
        """Stops the scenario and the emulator; waits for it to end."""
        self._camera.magsim_run_scenario(None, 0)
        if self._emulator.poll() is None:
            try:
                self._command("quit")
                self._emulator.wait(timeout=5)
            except (ThermalError, subprocess.TimeoutExpired):
                self._emulator.kill()
                self._emulator.wait()
        self._emulator.stdin.close()
        self._reader.join(timeout=5)
        self._emulator.stdout.close()
        self._folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
