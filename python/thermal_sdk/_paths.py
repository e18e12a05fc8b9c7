"""Where the package finds the SDK's files.

CMake writes ``_layout.py`` beside this file, in the build tree and at
install, with paths relative to the package folder, so that a moved tree
still works. A package installed with pip has no layout: it looks beside
itself, then in the ``lib`` folder of its Python's prefixes (a virtual
environment's and the system's), and finally leaves the name to the dynamic
loader's search path. ``THERMAL_SDK_LIBRARY_DIR`` adds a folder searched
first.
"""

import os
import shutil
import sys
from typing import List, Optional

try:
    from ._layout import EMULATOR, LIBRARY_DIRS
except ImportError:  # installed by pip, or a source checkout CMake never laid out
    EMULATOR, LIBRARY_DIRS = None, ()

_HERE = os.path.dirname(os.path.abspath(__file__))


def _prefix_dirs(folder: str) -> List[str]:
    prefixes = dict.fromkeys([sys.prefix, sys.base_prefix, "/usr/local", "/usr"])
    return [os.path.join(prefix, folder) for prefix in prefixes]


def library_dirs() -> List[str]:
    """The folders searched for libThermal.so and libmagsim.so, in order."""
    dirs = [os.environ.get("THERMAL_SDK_LIBRARY_DIR", "")]
    if LIBRARY_DIRS:
        dirs += [os.path.normpath(os.path.join(_HERE, d)) for d in LIBRARY_DIRS]
    else:
        dirs += [_HERE, *_prefix_dirs("lib")]
    return [d for d in dirs if d]


def find_library(name: str, loader_name: str) -> str:
    """Path of the library file name in library_dirs(), else loader_name for
    the dynamic loader's own search."""
    for folder in library_dirs():
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return path
    return loader_name


def emulator() -> str:
    """Path of the tcm-emulator program: the laid-out one, else the one
    beside the prefixes' programs or on PATH."""
    if EMULATOR:
        return os.path.normpath(os.path.join(_HERE, EMULATOR))
    for folder in _prefix_dirs("bin"):
        path = os.path.join(folder, "tcm-emulator")
        if os.access(path, os.X_OK):
            return path
    found: Optional[str] = shutil.which("tcm-emulator")
    return found or "tcm-emulator"
