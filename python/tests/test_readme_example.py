"""The README's pytest example of a host's screening on the simulation runs
and passes, and finishes."""

import os
import re
import subprocess
import sys

import thermal_sdk

from conftest import SOURCE_DIR

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(thermal_sdk.__file__)))


def readme_test():
    with open(os.path.join(SOURCE_DIR, "README.md")) as file:
        blocks = re.findall(r"```python\n(.*?)```", file.read(), flags=re.S)
    tests = [block for block in blocks if "\ndef test_" in block]
    assert len(tests) == 1, "one pytest example in the README"
    return tests[0]


def test_the_readmes_pytest_example_passes(tmp_path):
    (tmp_path / "test_example.py").write_text(readme_test())
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           str(tmp_path / "test_example.py")], cwd=tmp_path,
                          env={**os.environ, "PYTHONPATH": PACKAGE_PARENT},
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "1 passed" in done.stdout
