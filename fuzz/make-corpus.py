#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

Run from anywhere; the files are checked in, so run it again only after
changing the seeds below.
"""
import json
import pathlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"
CALIBRATION = HERE.parent / "data" / "calibration.json"

EXAMPLE_RECORD = (bytes([0x51, 0x4F, 0x52, 0x01, 0x00, 0x00, 0x00, 0x0A,
                         0xFF, 0xFF, 0xFF, 0xFD, 0x41, 0x42, 0x31, 0x32])
                  + bytes(12) + b"\xFF" * 68)


def frame(main, sub, extra=b"", number=1):
    """One frame of the module's line."""
    length = len(extra) + 5
    header = bytes([0x7E, length >> 8, length & 0xFF])
    header += bytes([sum(header) & 0xFF])
    body = bytes([main, sub, (number >> 8) & 0xFF, number & 0xFF]) + extra
    return header + body + bytes([sum(body) & 0xFF])


# Every frame the module sends to the host, and the host's own requests
# (which come back on a line that echoes).
MODULE_FRAMES = {
    "distance-nobody": frame(0x02, 0x78, bytes([0, 0, 0])),
    "distance-1500mm": frame(0x02, 0x78, bytes([1, 0x05, 0xDC])),
    "distance-failure": frame(0x02, 0x78, bytes([2, 0, 0])),
    "motor-done": frame(0x02, 0x74),
    "limit-placed": frame(0x02, 0x75, bytes([0])),
    "limit-left": frame(0x02, 0x75, bytes([1])),
    "limit-reset-reply": frame(0x02, 0x76, bytes([1])),
    "rotate-reply": frame(0x02, 0x77, bytes([1])),
    "eeprom-read-reply": frame(0x02, 0x10, EXAMPLE_RECORD),
    "eeprom-write-reply": frame(0x02, 0x11, bytes([1])),
    "version-reply": frame(0x02, 0x04, b"1.0.5"),
    "begin-reply": frame(0x02, 0x05, bytes([1])),
    "transmit-reply": frame(0x02, 0x07, bytes([1]), 0x8001),
    "complete-reply": frame(0x02, 0x06, bytes([1])),
    "flash-packet-done": frame(0x81, 0x0A, bytes([1])),
    "flash-write-done": frame(0x81, 0x0B, bytes([1])),
    "flash-erase-done": frame(0x81, 0x0C, bytes([1])),
    "soft-reset-reply": frame(0x02, 0x12),
    "beat": frame(0x02, 0x01),
    "host-rotate": frame(0x02, 0x77, bytes([1, 0xFA]), 0x7FFF),
    "host-eeprom-write": frame(0x02, 0x11, EXAMPLE_RECORD),
    "host-transmit": frame(0x02, 0x07, bytes(range(128)), 0x8002),
}

# Leading bytes of a module-device input: the count byte, then the sizes.
WHOLE = bytes([0, 0xFF])          # chunks of 256 bytes
SMALL = bytes([3, 0, 2, 6, 1])    # chunks of 1, 3, 7, 2 bytes in turn


def module_device_seeds():
    seeds = {name: WHOLE + data for name, data in MODULE_FRAMES.items()}
    stream = b"".join(MODULE_FRAMES.values())
    seeds["all-frames"] = WHOLE + stream
    seeds["all-frames-small-chunks"] = SMALL + stream
    seeds["garbage-between"] = SMALL + b"\x00\x13\x7E\x01".join(MODULE_FRAMES.values())
    bad = bytearray(MODULE_FRAMES["distance-1500mm"])
    bad[-1] ^= 0x01
    seeds["bad-body-sum-then-good"] = WHOLE + bytes(bad) + MODULE_FRAMES["distance-1500mm"]
    seeds["long-false-header"] = WHOLE + bytes([0x7E, 0xFF, 0xF0, 0x6D]) + stream
    return seeds


def preset_seeds():
    return {
        "example": EXAMPLE_RECORD,
        "erased": b"\xFF" * 96,
        "version-0": b"QOR\x00" + bytes(24) + b"\xFF" * 68,
        "newer-version": b"QOR\x07" + EXAMPLE_RECORD[4:],
        "full-serial": EXAMPLE_RECORD[:12] + b"ABCDEFGHIJKLMNOP" + b"\xFF" * 68,
        "short": b"QOR",
    }


def calibration_seeds():
    table = CALIBRATION.read_bytes()
    records = json.loads(table)["RECORDS"]
    return {
        "calibration.json": table,
        "empty-serial": json.dumps({"RECORDS": records + [
            {"IR_SERIAL": "", "KEY_X": 97, "KEY_Y": 104},
            {"IR_SERIAL": "", "KEY_X": -5, "KEY_Y": 2000}]}).encode(),
        "odd-records": json.dumps({"RECORDS": [
            {"IR_SERIAL": 5, "KEY_X": 1, "KEY_Y": 2},
            {"IR_SERIAL": "a", "KEY_X": 1.5, "KEY_Y": 2},
            {"IR_SERIAL": "b", "KEY_X": 4294967296, "KEY_Y": -1},
            [], "text", None]}).encode(),
        "no-records": b'{"RECORDS": {}}',
        "not-an-object": b'[{"IR_SERIAL": "", "KEY_X": 1, "KEY_Y": 2}]',
        "cut-short": table[: len(table) // 2],
    }


def write(target, seeds):
    folder = CORPUS / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    write("fuzz_module_device", module_device_seeds())
    write("fuzz_preset_record", preset_seeds())
    write("fuzz_calibration", calibration_seeds())
