"""``python3 -m thermal_sdk --version``: prints the SDK version."""

import argparse
from typing import List, Optional

from . import _native
from .sdk import sdk_version


def _dotted(version: int) -> str:
    return f"{version // 10000}.{version // 100 % 100}.{version % 100}"


def main(argv: Optional[List[str]] = None) -> int:
    """Command-line entry on the main thread; returns the exit code."""
    parser = argparse.ArgumentParser(prog="python3 -m thermal_sdk")
    parser.add_argument("--version", action="store_true", help="print the SDK version and exit")
    args = parser.parse_args(argv)
    if args.version:
        version = sdk_version()
        print(f"Thermal SDK {_dotted(version)} ({version}), {_native.sdk_library_path()}")
        return 0
    parser.print_help()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
