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


def request_step(request, segment=b"", argument=0, chunk=0xFF):
    """One step of a requests input: the request, then its module bytes."""
    return bytes([request, argument, chunk, len(segment) >> 8, len(segment) & 0xFF]) + segment


# The requests in the order the requests target numbers them, each with a
# reply of the module that differs from the stand-in line's own.
REQUESTS = {
    "version": (0, frame(0x02, 0x04, b"9.9.9-\x1b[2J")),
    "read-preset": (1, frame(0x02, 0x10, EXAMPLE_RECORD)),
    "write-preset": (2, frame(0x02, 0x11, bytes([0]))),
    "soft-reset": (3, frame(0x02, 0x12, b"extra")),
    "begin-update": (4, frame(0x81, 0x0C, bytes([0]))),
    "transmit": (5, frame(0x02, 0x07, bytes([0]), 0x8001)),
    "complete-update": (6, frame(0x81, 0x0B, bytes([2]))),
    "rotate": (7, frame(0x02, 0x77, bytes([0]))),
    "limit-reset": (8, frame(0x02, 0x76, bytes([0]))),
}


def module_requests_seeds():
    seeds = {name: request_step(request, reply, argument=0x10)
             for name, (request, reply) in REQUESTS.items()}
    events = b"".join(MODULE_FRAMES[name] for name in
                      ("distance-1500mm", "limit-left", "motor-done", "beat"))
    seeds["every-request-with-events"] = b"".join(
        request_step(request, events + reply, argument=0x81, chunk=2)
        for request, reply in REQUESTS.values())
    seeds["short-replies"] = b"".join(
        request_step(request, frame(0x02, reply[5], b""), chunk=0)
        for request, reply in REQUESTS.values())
    seeds["preset-reply-too-short"] = request_step(1, frame(0x02, 0x10, EXAMPLE_RECORD[:95]))
    seeds["false-header-then-reply"] = request_step(
        0, bytes([0x7E, 0xFF, 0xFF, 0x7C]) + REQUESTS["version"][1])
    seeds["turn-by-zero"] = request_step(7, REQUESTS["rotate"][1], argument=0)
    seeds["version-text-high-bytes"] = request_step(0, frame(0x02, 0x04, b"3.9.9" + b"\xFE" * 5))
    return seeds


def controller_event(op, *values):
    """One event of a controller-events input."""
    return bytes([op]) + bytes(values)


def controller_seeds():
    start = (200000).to_bytes(4, "big")
    wait_61s = controller_event(5, 0x0E, 0xE4)   # 3812 x 16 ms
    wait_5s = controller_event(5, 0x01, 0x39)    # 313 x 16 ms
    nobody = controller_event(1)
    distance = controller_event(0, 0, 0, 0x05, 0xDC)
    inches = controller_event(7, 2, 1)
    no_callback = controller_event(7, 3, 0)
    host_trigger = controller_event(7, 0, 0)
    ffc_off = controller_event(7, 1, 0)
    return {
        "schedule": start + wait_61s + nobody + distance + wait_5s + nobody
        + controller_event(6) + nobody + wait_61s + nobody,
        "exactly-the-limits": start + controller_event(5, 0x0E, 0xA6) + nobody
        + controller_event(6) + nobody,
        "inches-and-extremes": start + inches + distance
        + controller_event(0, 0x7F, 0xFF, 0xFF, 0xFF) + controller_event(0, 0x80, 0, 0, 0),
        "events": start + controller_event(2) + controller_event(3, 1) + controller_event(3, 0)
        + ffc_off + controller_event(4),
        "without-callbacks": start + no_callback + wait_61s + nobody
        + controller_event(7, 4, 0) + controller_event(2) + controller_event(7, 5, 0)
        + controller_event(3, 1),
        "clock-wraps": start + controller_event(7, 0xFF, 0xFF, 0xFF, 0x00) + distance
        + wait_61s + nobody + host_trigger + wait_61s + nobody,
    }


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
    write("fuzz_module_requests", module_requests_seeds())
    write("fuzz_controller_events", controller_seeds())
