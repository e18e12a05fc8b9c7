"""Where the package finds the SDK's files.

CMake writes ``_layout.py`` beside this file, in the build tree and at
install, with paths relative to the package folder, so that a moved tree
still works. ``THERMAL_SDK_LIBRARY_DIR`` adds a folder searched first.
"""

import os

try:
    from ._layout import EMULATOR, LIBRARY_DIRS
except ImportError:  # a source checkout that CMake never laid out
    EMULATOR, LIBRARY_DIRS = None, ()

_HERE = os.path.dirname(os.path.abspath(__file__))


def library_dirs():
    """The folders searched for libThermal.so and libmagsim.so, in order."""
    dirs = [os.environ.get("THERMAL_SDK_LIBRARY_DIR")]
    dirs += [os.path.normpath(os.path.join(_HERE, d)) for d in LIBRARY_DIRS]
    return [d for d in dirs if d]


def emulator():
    """Path of the tcm-emulator program (on PATH when not laid out)."""
    if EMULATOR:
        return os.path.normpath(os.path.join(_HERE, EMULATOR))
    return "tcm-emulator"
