"""Clean exits: a Simulation's emulator ends with its Python process, however
that ends, and when the Simulation is collected; a started Sdk is stopped at
interpreter exit."""

import gc
import os
import signal
import subprocess
import sys
import time

import thermal_sdk
from thermal_sdk.simulation import Simulation

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(thermal_sdk.__file__)))


def gone(pid, timeout=5.0):
    """True once no process pid is left (a zombie of ours counts as gone)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().split(") ")[-1].startswith("Z"):
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.02)
    return False


def python(script):
    return subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True,
                            env={**os.environ, "PYTHONPATH": PACKAGE_PARENT})


def test_the_emulator_ends_when_its_python_process_is_killed():
    child = python("from thermal_sdk.simulation import Simulation\n"
                   "import time\n"
                   "sim = Simulation()\n"
                   "print(sim.emulator_pid, flush=True)\n"
                   "time.sleep(60)\n")
    try:
        emulator = int(child.stdout.readline())
        assert not gone(emulator, timeout=0.2)
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()
        child.stdout.close()
    assert gone(emulator), f"emulator {emulator} outlived its killed parent"


def test_a_collected_simulation_stops_its_emulator():
    sim = Simulation()
    emulator = sim._emulator.process
    del sim
    gc.collect()
    assert emulator.poll() is not None or emulator.wait(timeout=5) == 0


def test_a_started_sdk_is_stopped_at_interpreter_exit():
    # The probe's own exit handler runs after the package's (last in, first
    # out) and reports whether the SDK still works.
    child = python("import atexit, thermal_sdk\n"
                   "from thermal_sdk.simulation import Simulation\n"
                   "state = {}\n"
                   "atexit.register(lambda: print('working at exit:', state['sdk'].working))\n"
                   "sim = Simulation()\n"
                   "state['sdk'] = sim.sdk(log_events=False)\n"
                   "state['sdk'].start()\n"
                   "print('started', flush=True)\n")
    out, _ = child.communicate(timeout=60)
    assert child.returncode == 0, out
    assert out.splitlines() == ["started", "working at exit: False"]
