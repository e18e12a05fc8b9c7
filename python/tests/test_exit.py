"""A Python host that exits with the SDK running, without stop(), ends
cleanly: its interpreter ends the SDK's threads that call back into it
(the module reader among them) while the process exits."""

import contextlib
import os
import subprocess
import sys

from thermal_sdk.simulation import Simulation

RUNS = 40
AT_ONCE = 10  # hosts at once, each on a simulation of its own

HOST = """
import sys, time
from thermal_sdk import Sdk
sdk = Sdk(camera_library=sys.argv[1], module_port=sys.argv[2])
sdk.start()
time.sleep(0.3)
"""


def test_exit_without_stop_ends_cleanly():
    package_dir = os.path.dirname(os.path.dirname(sys.modules["thermal_sdk"].__file__))
    env = {**os.environ, "PYTHONPATH": package_dir}
    ends = []
    with contextlib.ExitStack() as stack:
        sims = [stack.enter_context(Simulation()) for _ in range(AT_ONCE)]
        for _ in range(RUNS // AT_ONCE):
            hosts = [
                subprocess.Popen(
                    [sys.executable, "-c", HOST, sim.sdk_arguments()["camera_library"],
                     sim.module_port],
                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                )
                for sim in sims
            ]
            for host in hosts:
                _, err = host.communicate(timeout=30)
                ends.append((host.returncode, err.decode(errors="replace")[-300:]))
    failures = [end for end in ends if end[0] != 0]
    assert failures == []
