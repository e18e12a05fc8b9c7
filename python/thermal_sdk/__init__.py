"""Python interface of the Thermal SDK (libThermal.so), the host side of the
body-temperature screening accessory.

    from thermal_sdk import Sdk
    with Sdk(module_port="/dev/ttyUSB0") as sdk:
        for event in sdk.events(timeout=5):
            ...

``thermal_sdk.simulation.Simulation`` runs the same code without hardware.
"""

from .errors import ThermalError
from . import records
from .records import *  # noqa: F401,F403 - Reading, Frame and the events
from .sdk import CAMERA, MODULE, Sdk, sdk_version

__all__ = ["Sdk", "sdk_version", "CAMERA", "MODULE", "ThermalError", *records.__all__]
