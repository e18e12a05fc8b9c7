"""Where the package finds the SDK's files.

CMake writes ``_layout.py`` beside this file, with paths relative to the
package folder, so that a moved tree still works: in the build tree (the
build's libraries and emulator), at ``cmake --install`` (the prefix's) and in
the wheel (the copies inside the package, ``lib/`` and ``bin/``). A package
without a layout (``pip install ./python``) looks beside itself and in the
``lib`` folder of its Python's prefixes (a virtual environment's and the
system's); the libraries are then left to the dynamic loader's search path.
``THERMAL_SDK_LIBRARY_DIR`` names a folder searched first.

Every function here runs on the caller's thread and blocks only for a few
file-system look-ups.
"""

import importlib
import os
import shutil
import sys
from typing import List, Optional, Tuple

from .errors import EmulatorNotFound


def _layout() -> Tuple[Optional[str], Tuple[str, ...]]:
    """The emulator and the library folders of _layout.py; none of either
    when installed from the source folder, or in a checkout CMake never laid
    out."""
    try:
        layout = importlib.import_module("._layout", __package__)
    except ImportError:
        return None, ()
    return str(layout.EMULATOR), tuple(str(d) for d in layout.LIBRARY_DIRS)


EMULATOR, LIBRARY_DIRS = _layout()

LIBRARY_DIR_VARIABLE = "THERMAL_SDK_LIBRARY_DIR"
_HERE = os.path.dirname(os.path.abspath(__file__))


def _prefix_dirs(folder: str) -> List[str]:
    prefixes = dict.fromkeys([sys.prefix, sys.base_prefix, "/usr/local", "/usr"])
    return [os.path.join(prefix, folder) for prefix in prefixes]


def _laid_out(path: str) -> str:
    return os.path.normpath(os.path.join(_HERE, path))


def library_dirs() -> List[str]:
    """The folders searched for libThermal.so, libThermalScreening.so and
    libmagsim.so, in order."""
    dirs = [os.environ.get(LIBRARY_DIR_VARIABLE, "")]
    if LIBRARY_DIRS:
        dirs += [_laid_out(d) for d in LIBRARY_DIRS]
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


def searched() -> str:
    """Where the libraries are looked for, for an error message."""
    return (f"searched {', '.join(library_dirs())}, then the dynamic loader's search path; "
            f"{LIBRARY_DIR_VARIABLE} names a folder searched first")


def emulator() -> str:
    """Path of the tcm-emulator program: the laid-out one, else the one
    beside the prefixes' programs or on PATH. Raises EmulatorNotFound naming
    the places looked at."""
    candidates = [_laid_out(EMULATOR)] if EMULATOR else [
        os.path.join(folder, "tcm-emulator") for folder in _prefix_dirs("bin")]
    for path in candidates:
        if os.access(path, os.X_OK):
            return path
    found = shutil.which("tcm-emulator")
    if found:
        return found
    raise EmulatorNotFound(f"the module emulator tcm-emulator is not at {', '.join(candidates)} "
                           "nor on PATH")
