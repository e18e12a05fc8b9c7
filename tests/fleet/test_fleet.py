"""thermal-screen on a real mosquitto broker, with real records databases:
the Last Will, an outage that loses nothing, ten kiosks on one broker, kill
-9 at random moments, the metrics, and the inputs refused at start."""
import json
import os
import random
import re
import shutil
import sqlite3
import time
import urllib.request
from concurrent.futures import ThreadPoolExecutor

import pytest

from fleet_helpers import Broker, Screen, Subscriber, scratch, wait_for

# The outage of the outage test (FLEET_OUTAGE_S shortens it while developing).
OUTAGE_S = float(os.environ.get("FLEET_OUTAGE_S", "30"))

# An outcome's line: "person 2     elevated    500 mm  ...".
OUTCOME = r"person \d+ +(?:normal|elevated|low|retry) "


@pytest.fixture
def folder():
    path = scratch()
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def broker(folder):
    b = Broker(folder)
    yield b
    b.stop()


def screening_ids(subscriber, topic):
    return [json.loads(p)["id"] for _, p in subscriber.on(topic)]


def first_occurrences(ids):
    seen, order = set(), []
    for i in ids:
        if i not in seen:
            seen.add(i)
            order.append(i)
    return order


def test_last_will_reaches_a_subscriber_within_one_and_a_half_keep_alives(folder, broker):
    keep_alive = 5
    sub = Subscriber(broker, "site/#")
    screen = Screen(os.path.join(folder, "k"), "--visitors", "1", "--duration", "60",
                    "--kiosk-id", "k", "--mqtt", broker.url(),
                    "--mqtt-keep-alive", str(keep_alive))
    assert wait_for(lambda: [p for _, p in sub.on("site/k/status")] == ["online"], 20)
    killed = time.monotonic()
    screen.kill()
    assert wait_for(lambda: len(sub.on("site/k/status")) == 2, 1.5 * keep_alive + 1)
    at, payload = sub.on("site/k/status")[1]
    assert payload == "offline"
    print(f"offline {at - killed:.2f} s after kill -9 (keep-alive {keep_alive} s)")
    assert at - killed <= 1.5 * keep_alive
    sub.stop()


def test_an_outage_of_the_broker_loses_no_record(folder, broker):
    sub = Subscriber(broker, "site/#")
    # A person every 11 s from 4.4 s on; the run lasts until the reconnect
    # (back-off 1, 2, 4 ... s: at most twice the outage) and a little more.
    visitors = 2 + int(OUTAGE_S // 15)
    screen = Screen(os.path.join(folder, "k"), "--visitors", str(visitors),
                    "--duration", str(8 + 2 * OUTAGE_S), "--kiosk-id", "k",
                    "--mqtt", broker.url())
    assert screen.wait_line(OUTCOME, 30)
    broker.stop()
    down = time.monotonic()
    before = len(re.findall(OUTCOME, screen.text()))
    time.sleep(OUTAGE_S)
    made_during = len(re.findall(OUTCOME, screen.text())) - before
    broker.start()
    assert screen.wait() == 0, screen.text()
    ids = screen.record_ids()
    assert wait_for(lambda: first_occurrences(screening_ids(sub, "site/k/screening")) == ids, 10)
    received = screening_ids(sub, "site/k/screening")
    print(f"outage {OUTAGE_S:.0f} s from {down:.0f}: {len(ids)} records, {made_during} "
          f"taken while the broker was down, {len(received) - len(ids)} "
          f"duplicates")
    assert made_during >= 1
    assert "lost" in screen.text() and screen.text().count("mqtt         connected") == 2
    with sqlite3.connect(os.path.join(screen.folder, "thermal-screen.db")) as db:
        assert db.execute("SELECT count(*) FROM outbox").fetchone()[0] == 0
    sub.stop()


def test_ten_kiosks_on_one_broker(folder, broker):
    sub = Subscriber(broker, "fleet/#")
    kiosks = [f"kiosk-{n}" for n in range(10)]
    screens = [Screen(os.path.join(folder, k), "--visitors", "1", "--kiosk-id", k,
                      "--mqtt", broker.url("fleet")) for k in kiosks]
    assert [s.wait() for s in screens] == [0] * 10
    for kiosk, screen in zip(kiosks, screens):
        topic = f"fleet/{kiosk}/"
        assert wait_for(lambda: [p for _, p in sub.on(topic + "status")] == ["online", "offline"],
                        10), (kiosk, sub.on(topic + "status"))
        ids = screen.record_ids()
        assert ids and first_occurrences(screening_ids(sub, topic + "screening")) == ids, kiosk
        message = json.loads(sub.on(topic + "screening")[0][1])
        assert message["kiosk_id"] == kiosk
        assert "snapshot" not in message and "person" not in message
        assert json.loads(sub.on(topic + "health")[-1][1])["ready"] is True
        assert json.loads(sub.on(topic + "counts")[-1][1])["screened"] == 1
    configs = [t for _, t, _ in sub.messages if t.startswith("homeassistant/")]
    assert configs == [], "discovery is not under the prefix"
    sub.stop()


def test_home_assistant_discovery_is_retained(folder, broker):
    Screen(os.path.join(folder, "k"), "--visitors", "1", "--duration", "1", "--kiosk-id",
           "k.1", "--mqtt", broker.url()).wait()
    sub = Subscriber(broker, "homeassistant/#", name="late")
    assert wait_for(lambda: len(sub.messages) == 5, 5), sub.messages
    configs = {topic: json.loads(p) for _, topic, p in sub.messages}
    online = configs["homeassistant/binary_sensor/thermal_k_1/online/config"]
    assert online["state_topic"] == "site/k.1/status"
    assert (online["payload_on"], online["payload_off"]) == ("online", "offline")
    verdict = configs["homeassistant/sensor/thermal_k_1/last_verdict/config"]
    assert verdict["state_topic"] == "site/k.1/screening"
    assert verdict["availability_topic"] == "site/k.1/status"
    sub.stop()


def lane(folder, kills, seed):
    """Kills thermal-screen at random moments; after each kill the database
    opens whole and holds every record whose line was printed."""
    rng = random.Random(seed)
    for n in range(kills):
        screen = Screen(folder, "--visitors", "2", "--snapshots", "shots")
        time.sleep(rng.uniform(0.3, 9.0))
        screen.kill()
        printed = [int(i) for i in re.findall(OUTCOME + r".*record-(\d+)\.png", screen.text())]
        with sqlite3.connect(os.path.join(folder, "thermal-screen.db")) as db:
            assert db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
            stored = {row[0] for row in db.execute("SELECT id FROM records")}
        missing = [i for i in printed if i not in stored]
        assert not missing, f"seed {seed} run {n}: printed {printed}, stored {sorted(stored)}"
    return len(stored)


def test_records_survive_kill_9_at_random_moments(folder):
    seed = int(os.environ.get("FLEET_SEED", time.time()))
    print(f"seed {seed}")
    with ThreadPoolExecutor(4) as pool:
        stored = list(pool.map(lambda k: lane(os.path.join(folder, f"lane{k}"), 5, seed + k),
                               range(4)))
    print(f"20 kills, records kept per lane: {stored}")
    assert sum(stored) > 0, "no kill came after a reading"


METRIC_LINE = re.compile(
    r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\]|\\.)*"'
    r'(?:,[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\]|\\.)*")*)\})? (\S+)$')


def parse_metrics(text):
    """The text exposition format 0.0.4, strictly: every sample after its
    family's # HELP and # TYPE, counters named *_total."""
    families, samples, current = {}, {}, None
    assert text.endswith("\n")
    for line in text.splitlines():
        if line.startswith("# HELP "):
            current = line.split(" ")[2]
            assert current not in families, f"{current} twice"
            families[current] = None
        elif line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ")
            assert name == current and kind in ("counter", "gauge"), line
            assert kind != "counter" or name.endswith("_total"), line
            families[name] = kind
        else:
            match = METRIC_LINE.match(line)
            assert match, f"not a sample: {line!r}"
            name, labels, value = match.group(1), match.group(3) or "", match.group(4)
            assert name == current and families[name], f"{name} outside its family"
            samples[(name, labels)] = float(value)
    return families, samples


def test_metrics_parse_and_the_counters_follow_a_run(folder):
    # Served, the scenario starts over until the run's end.
    screen = Screen(os.path.join(folder, "k"), "--visitors", "2", "--serve", "0",
                    "--duration", "18", "--snapshots", "shots", "--snapshots-only", "elevated")
    port = screen.wait_line(r"http://127\.0\.0\.1:(\d+)/", 20)[0]

    def metrics():
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
            assert r.headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
            return parse_metrics(r.read().decode())
    families, before = metrics()
    assert families == {
        "thermal_screenings_total": "counter", "thermal_device_up": "gauge",
        "thermal_ready": "gauge", "thermal_reference_deviation_celsius": "gauge",
        "thermal_frames_total": "counter", "thermal_records_unsent": "gauge",
        "thermal_mqtt_connected": "gauge", "thermal_record_write_failures_total": "counter"}
    assert before[("thermal_screenings_total", 'verdict="elevated"')] == 0
    assert screen.wait_line(r"person 2 +(?:normal|elevated|low|retry) ", 40)
    _, after = metrics()
    assert after[("thermal_screenings_total", 'verdict="normal"')] == 1
    assert after[("thermal_screenings_total", 'verdict="elevated"')] == 1
    assert after[("thermal_frames_total", "")] > before[("thermal_frames_total", "")]
    assert after[("thermal_device_up", 'device="camera"')] == 1
    assert after[("thermal_ready", "")] == 1
    assert after[("thermal_records_unsent", "")] == 2, "no broker: both wait in the outbox"
    assert after[("thermal_mqtt_connected", "")] == 0
    assert after[("thermal_record_write_failures_total", "")] == 0
    assert screen.wait() == 0
    with sqlite3.connect(os.path.join(screen.folder, "thermal-screen.db")) as db:
        elevated = db.execute("SELECT id FROM records WHERE verdict = 'elevated'").fetchone()[0]
    assert os.listdir(os.path.join(screen.folder, "shots")) == [f"record-{elevated}.png"]


def test_wrong_credentials_give_one_line_and_the_screening_goes_on(folder):
    """Refused and retried, the screening unharmed; then the right password
    from an owner-only file, and the record kept meanwhile goes out."""
    broker = Broker(folder, users={"kiosk": "right", "tester": "t"})
    sub = Subscriber(broker, "site/#", login=("tester", "t"))
    try:
        kiosk = os.path.join(folder, "k")
        screen = Screen(kiosk, "--visitors", "1", "--duration", "8", "--kiosk-id", "k",
                        "--mqtt", broker.url(credentials="kiosk:wrong@"))
        assert screen.wait() == 0
        out = screen.text()
        assert len(re.findall(r"mqtt +refused", out)) == 1, out
        assert "not authorised" in out or "not authorized" in out.lower(), out
        assert len(screen.record_ids()) == 1
        password = os.path.join(folder, "password")
        with open(os.open(password, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("right\n")
        screen = Screen(kiosk, "--visitors", "1", "--duration", "1", "--kiosk-id", "k",
                        "--mqtt", broker.url(credentials="kiosk@"),
                        "--mqtt-password-file", password)
        assert screen.wait() == 0
        assert wait_for(lambda: screening_ids(sub, "site/k/screening") == [1], 5)
    finally:
        sub.stop()
        broker.stop()


def test_tls_with_the_sites_ca(folder):
    broker = Broker(folder, tls=True)
    sub = Subscriber(broker, "site/#")
    try:
        screen = Screen(os.path.join(folder, "k"), "--visitors", "1", "--kiosk-id", "k",
                        "--mqtt", f"mqtt://127.0.0.1:{broker.tls_port}/site",
                        "--mqtt-tls", os.path.join(folder, "ca.pem"))
        assert screen.wait() == 0
        assert "mqtt         connected" in screen.text(), screen.text()
        assert wait_for(lambda: screening_ids(sub, "site/k/screening") == screen.record_ids(), 5)
    finally:
        sub.stop()
        broker.stop()


@pytest.mark.parametrize("args, code, line", [
    (["--mqtt", "mqtt://host"], 2, "no topic prefix"),
    (["--mqtt", "http://host/site"], 2, "unknown scheme 'http'"),
    (["--mqtt", "mqtt://host:99999/site"], 2, "1..65535"),
    (["--mqtt", "mqtt://:1883/site"], 2, "no host"),
    (["--mqtt", "mqtt://admin:Sup3rSecret@host:99999/site"], 2,
     "--mqtt 'mqtt://admin:***@host:99999/site': the port must be 1..65535"),
    (["--mqtt", "mqtt://kiosk@host/site", "--mqtt-password-file", "/nonexistent/pw"], 1,
     "cannot read the MQTT password file /nonexistent/pw"),
    (["--mqtt", "mqtt://host/site/#"], 2, "wildcard"),
    (["--mqtt", "mqtt://host/site", "--mqtt-tls", "/nonexistent/ca.pem"], 1,
     "cannot read the CA file"),
    (["--mqtt-tls", "ca.pem"], 2, "need --mqtt"),
    (["--records", "not-a-database.db"], 1, "not a records database"),
    (["--records", "newer.db"], 1, "newer than this program's"),
    (["--records", "/nonexistent/dir/r.db"], 1, "cannot open"),
    (["--snapshots-only", "elevated"], 2, "needs --snapshots"),
    (["--kiosk-id", "a/b"], 2, "--kiosk-id"),
    (["records", "--records", "not-a-database.db", "counts"], 1, "not a records database"),
    (["records", "--records", "missing.db", "counts"], 1, "no such file"),
    (["records", "export", "--from", "2026-12-01"], 2, "needs --from DATE and --to DATE"),
])
def test_bad_input_is_refused_at_start(folder, args, code, line):
    with open(os.path.join(folder, "not-a-database.db"), "w") as f:
        f.write("id,temperature\n" + "x" * 2000)
    with sqlite3.connect(os.path.join(folder, "newer.db")) as db:
        db.execute("PRAGMA user_version=9")
        db.execute("CREATE TABLE t(x)")
    screen = Screen(folder, *args)
    assert screen.wait(20) == code
    assert line in screen.text(), screen.text()
    assert "Sup3rSecret" not in screen.text() and "the the " not in screen.text()
