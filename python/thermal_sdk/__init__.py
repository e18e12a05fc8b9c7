"""Python interface of the Thermal SDK (libThermal.so), the host side of the
body-temperature screening accessory.

    from thermal_sdk import Distance, Sdk
    with Sdk(module_port="/dev/ttyUSB0") as sdk:
        for event in sdk.events(timeout=5):  # the events of the next 5 s
            if isinstance(event, Distance):
                print(event.distance)

Failures raise ``ThermalError`` subclasses that name the cause
(``PortUnavailable``, ``NoCamera``, ``BadArgument``, ...).
``thermal_sdk.simulation.Simulation`` runs the same code without hardware.
``Screening`` (libThermalScreening.so) screens the person in front at the
inner canthi from the SDK's temperature maps and distances.
"""

from . import errors, records, screening
from .errors import *  # noqa: F401,F403 - ThermalError and one subclass per cause
from .records import *  # noqa: F401,F403 - Reading, Frame and the events
from .screening import *  # noqa: F401,F403 - Screening, its settings and results
from .sdk import Sdk, sdk_version

__all__ = ["Sdk", "sdk_version", *errors.__all__, *records.__all__, *screening.__all__]
