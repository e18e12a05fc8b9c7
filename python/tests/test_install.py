"""The README's way of installing the package: the wheel of ./setup.sh
wheel into a fresh virtual environment, run exactly as the README prints it,
under Debian's python3 and under another CPython when PATH has one; and what
the installed package says when one of its files is missing."""

import os
import re
import shutil
import subprocess

import pytest

from conftest import BINARY_DIR, SOURCE_DIR

DEBIAN_PYTHON = "/usr/bin/python3"
BARE_PATH = "/usr/bin:/bin"


def readme_install_lines():
    """The README's shell block that builds and installs the wheel."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as file:
        blocks = re.findall(r"```sh\n(.*?)```", file.read(), flags=re.S)
    install = [block for block in blocks if "./setup.sh wheel" in block]
    assert len(install) == 1, "one install block in the README"
    return install[0]


def other_python():
    """The interpreter that python3 on PATH runs, when it is not Debian's."""
    found = shutil.which("python3")
    if found is None:
        return None
    real = subprocess.run([found, "-c", "import sys; print(sys.executable)"],
                          capture_output=True, text=True, check=True).stdout.strip()
    return None if os.path.realpath(real) == os.path.realpath(DEBIAN_PYTHON) else real


def pythons():
    other = other_python()
    return [pytest.param(DEBIAN_PYTHON, id="debian")] + (
        [pytest.param(other, id="other")] if other else [])


def installed_from_readme(tmp_path, python):
    """Runs the README's lines in tmp_path, which looks like the source tree
    (setup.sh, build/, examples/), with python3 on a bare PATH and nothing
    else in the environment; returns what they printed and the venv."""
    os.symlink(os.path.join(SOURCE_DIR, "setup.sh"), tmp_path / "setup.sh")
    os.symlink(os.path.join(SOURCE_DIR, "examples"), tmp_path / "examples")
    os.symlink(BINARY_DIR, tmp_path / "build")
    env = {"PATH": f"{os.path.dirname(python)}:{BARE_PATH}", "HOME": str(tmp_path),
           "BUILD_DIR": BINARY_DIR, "JOBS": "6"}
    done = subprocess.run(["bash", "-e", "-c", readme_install_lines()], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout, tmp_path / "kiosk-env"


@pytest.mark.parametrize("python", pythons())
def test_the_readmes_install_lines_give_a_working_kiosk(tmp_path, python):
    printed, venv = installed_from_readme(tmp_path, python)
    # The SDK loaded is the wheel's copy, not one of the build tree.
    version = re.search(r"Thermal SDK 1\.\d+\.\d+ \(\d+\), (\S+)", printed)
    assert version is not None, printed
    assert version.group(1).startswith(str(venv)) and version.group(1).endswith("lib/libThermal.so")
    assert "screened 2 of 2" in printed


def test_a_wheel_without_its_files_names_what_is_missing_and_where_it_looked(tmp_path):
    _, venv = installed_from_readme(tmp_path, DEBIAN_PYTHON)
    python = str(venv / "bin" / "python")
    package = subprocess.run([python, "-c", "import os, thermal_sdk; "
                              "print(os.path.dirname(thermal_sdk.__file__))"],
                             env={"PATH": BARE_PATH}, cwd=tmp_path, capture_output=True, text=True,
                             check=True).stdout.strip()
    os.remove(os.path.join(package, "bin", "tcm-emulator"))
    os.remove(os.path.join(package, "lib", "libThermal.so"))
    cases = [
        ("from thermal_sdk.simulation import Simulation; Simulation()",
         f"EmulatorNotFound: the module emulator tcm-emulator is not at {package}/bin/tcm-emulator"
         " nor on PATH"),
        ("import thermal_sdk; thermal_sdk.sdk_version()",
         f"LibraryNotLoaded: cannot load the SDK: libThermal.so.1: .*searched {package}/lib, then"
         " the dynamic loader's search path; THERMAL_SDK_LIBRARY_DIR names a folder searched"),
    ]
    for code, message in cases:
        done = subprocess.run([python, "-c", code], env={"PATH": BARE_PATH}, cwd=tmp_path,
                              capture_output=True, text=True, timeout=60)
        assert done.returncode != 0
        assert re.search(message, done.stderr), done.stderr
