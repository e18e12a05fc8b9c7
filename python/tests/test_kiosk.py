"""The example kiosk, run end to end on the simulation: with the build tree's
package, with the package installed into a fresh prefix and a Python that
has no environment set, and with the package installed by pip into a fresh
virtual environment that holds the SDK's install."""

import os
import shutil
import subprocess
import sys

import pytest

import thermal_sdk
from conftest import BINARY_DIR, SOURCE_DIR

KIOSK = os.path.join(SOURCE_DIR, "examples", "python", "kiosk.py")
PYTHON = "/usr/bin/python3"
BUILD_PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(thermal_sdk.__file__)))


def run_kiosk(env, *args, python=PYTHON):
    return subprocess.run([python, KIOSK, "--simulate", *args], env=env, cwd=os.path.dirname(KIOSK),
                          capture_output=True, text=True, timeout=120)


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """A fresh install prefix holding the build tree's install."""
    root = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", BINARY_DIR, "--prefix", str(root)], check=True,
                   capture_output=True, timeout=120)
    return root


def installed_site(prefix):
    sites = list(prefix.glob("lib/python3*/dist-packages"))
    assert len(sites) == 1, sites
    return sites[0]


def test_kiosk_screens_a_well_and_an_elevated_visitor_at_the_inner_canthi():
    done = run_kiosk({"PYTHONPATH": BUILD_PACKAGE_PARENT})
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("person 1: normal, inner canthi 35.")
    assert lines[1].startswith("person 2: elevated, inner canthi 39.")
    assert all(line.endswith(", reference ok") for line in lines[:2])
    assert lines[-1] == "screened 2 of 2"


def test_the_installed_package_is_imported_with_no_environment_set(prefix):
    site = installed_site(prefix)
    probe = ("import site, sys; site.addsitedir(sys.argv[1]); import thermal_sdk;"
             "print(thermal_sdk.__file__); print(thermal_sdk.sdk_version())")
    done = subprocess.run([PYTHON, "-c", probe, str(site)], env={}, cwd=prefix,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    where, version = done.stdout.split()
    assert where.startswith(str(site)) and version == "10202"
    version_line = subprocess.run([PYTHON, "-m", "thermal_sdk", "--version"], cwd=site, env={},
                                  capture_output=True, text=True, timeout=60).stdout
    assert "10202" in version_line and str(prefix / "lib" / "libThermal.so") in version_line


def test_kiosk_runs_from_the_installed_prefix(prefix):
    done = run_kiosk({"PYTHONPATH": str(installed_site(prefix))})
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1] == "screened 2 of 2"


def pip_installed_venv(root, with_sdk):
    """A fresh virtual environment at root/env (the system's site packages
    visible, for pip and setuptools), the SDK installed into it when
    with_sdk, and the package installed by pip, offline, from a copy of
    python/ (pip builds in place)."""
    source = shutil.copytree(os.path.join(SOURCE_DIR, "python"), root / "source",
                             ignore=shutil.ignore_patterns("tests", "build", "*.egg-info"))
    env = root / "env"
    subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", "--without-pip", str(env)],
                   check=True, capture_output=True, timeout=60)
    if with_sdk:
        subprocess.run(["cmake", "--install", BINARY_DIR, "--prefix", str(env)], check=True,
                       capture_output=True, timeout=120)
    pip = subprocess.run([str(env / "bin" / "python"), "-m", "pip", "install", "--no-index",
                          "--no-build-isolation", str(source)],
                         capture_output=True, text=True, timeout=120)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    return env


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A virtual environment holding the SDK's install and the package."""
    return pip_installed_venv(tmp_path_factory.mktemp("venv"), with_sdk=True)


def test_kiosk_runs_with_the_package_installed_by_pip_into_a_venv(venv):
    python = str(venv / "bin" / "python")
    where = subprocess.run([python, "-c", "import thermal_sdk; print(thermal_sdk.__file__)"],
                           env={}, cwd=venv, capture_output=True, text=True, timeout=60).stdout
    assert where.startswith(str(venv / "lib")) and "site-packages" in where, where
    done = run_kiosk({}, python=python)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1] == "screened 2 of 2"


def test_the_package_installed_by_pip_finds_the_sdk_on_the_loaders_path(tmp_path, prefix):
    python = str(pip_installed_venv(tmp_path, with_sdk=False) / "bin" / "python")
    env = {"LD_LIBRARY_PATH": str(prefix / "lib")}
    version_line = subprocess.run([python, "-m", "thermal_sdk", "--version"], env=env,
                                  cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert version_line.stdout.rstrip().endswith("), libThermal.so.1"), \
        version_line.stdout + version_line.stderr
