"""thermal-screen on a real mosquitto broker, with real records databases:
the Last Will, an outage that loses nothing, ten kiosks on one broker, kill
-9 at random moments, the metrics, and the inputs refused at start."""
import getpass
import json
import os
import random
import re
import shutil
import socket
import sqlite3
import subprocess
import time
import urllib.request
from concurrent.futures import ThreadPoolExecutor

import pytest

from fleet_helpers import (Broker, Screen, Subscriber, free_port, make_certificates, scratch,
                           wait_for)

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
    # A person every 11 s from 4.4 s on; the run may last until the reconnect
    # (back-off 1, 2, 4 ... s: at most twice the outage) and a little more,
    # and ends once the outbox is empty after the reconnect.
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
    assert wait_for(lambda: screen.text().count("mqtt         connected") == 2 and
                    screen.outbox() == 0, 2 * OUTAGE_S + 8), screen.text()
    assert screen.stop() == 0, screen.text()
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
    screen = Screen(os.path.join(folder, "k"), "--visitors", "1", "--duration", "7", "--kiosk-id",
                    "k.1", "--mqtt", broker.url())
    screen.wait()
    assert screen.record_ids(), screen.text()
    sub = Subscriber(broker, "homeassistant/#", name="late")
    assert wait_for(lambda: len(sub.messages) == 9, 5), sub.messages
    configs = {topic: json.loads(p) for _, topic, p in sub.messages}
    # The node holds the prefix: the same kiosk id under another prefix is
    # another device.
    node = "homeassistant/{}/thermal_site_k_1/{}/config"
    online = configs[node.format("binary_sensor", "online")]
    assert online["state_topic"] == "site/k.1/status"
    assert (online["payload_on"], online["payload_off"]) == ("online", "offline")
    assert online["device"]["sw_version"] and online["device"]["model"] == "thermal-screen"
    # The last verdict comes from a retained topic: known after any restart.
    verdict = configs[node.format("sensor", "last_verdict")]
    assert verdict["state_topic"] == "site/k.1/last_verdict"
    assert verdict["availability_topic"] == "site/k.1/status"
    for problem in ("camera_lost", "module_lost", "reference_problem", "not_ready"):
        config = configs[node.format("binary_sensor", problem)]
        assert (config["state_topic"], config["device_class"]) == ("site/k.1/health", "problem")
    sub.stop()
    retained = Subscriber(broker, "site/k.1/+", name="later")
    assert wait_for(lambda: {t for _, t, _ in retained.messages} >= {
        "site/k.1/last_verdict", "site/k.1/info", "site/k.1/status"}, 5), retained.messages
    last = next(json.loads(p) for _, t, p in retained.messages if t == "site/k.1/last_verdict")
    assert last["verdict"] in ("normal", "elevated", "low", "retry")
    info = next(json.loads(p) for _, t, p in retained.messages if t == "site/k.1/info")
    assert len(info["instance"]) == 16 and info["kiosk_id"] == "k.1" and info["sdk"]
    assert len(info["config"]) == 16  # the options' fingerprint
    retained.stop()
    # A retired kiosk is forgotten: nothing of it stays retained.
    forget = Screen(os.path.join(folder, "f"), "fleet", "forget", "--mqtt", broker.url(),
                    "--kiosk-id", "k.1")
    assert forget.wait() == 0, forget.text()
    assert "forgot kiosk k.1 under site" in forget.text(), forget.text()
    gone = Subscriber(broker, "#", name="after-forget")
    time.sleep(1)  # retained messages arrive at once on subscribing
    assert not [t for _, t, _ in gone.messages if "k.1" in t or "k_1" in t], gone.messages
    gone.stop()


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
    _, before = metrics()
    assert before[("thermal_screenings_total", 'verdict="elevated"')] == 0
    assert ("thermal_last_screening_timestamp_seconds", "") not in before
    assert screen.wait_line(r"person 2 +(?:normal|elevated|low|retry) ", 40)
    families, after = metrics()
    assert families == {
        "thermal_build_info": "gauge", "thermal_screenings_total": "counter",
        "thermal_device_up": "gauge", "thermal_device_losses_total": "counter",
        "thermal_ready": "gauge", "thermal_reference_deviation_celsius": "gauge",
        "thermal_frames_total": "counter", "thermal_record_write_failures_total": "counter",
        "thermal_last_screening_timestamp_seconds": "gauge"}, \
        "without --mqtt no MQTT metric and no unsent count"
    assert after[("thermal_screenings_total", 'verdict="normal"')] == 1
    assert after[("thermal_screenings_total", 'verdict="elevated"')] == 1
    assert after[("thermal_frames_total", "")] > before[("thermal_frames_total", "")]
    assert after[("thermal_device_up", 'device="camera"')] == 1
    assert after[("thermal_ready", "")] == 1
    [(_, build)] = [k for k in after if k[0] == "thermal_build_info"]
    assert re.fullmatch(r'sdk="\d+\.\d+\.\d+",firmware=".+",camera_serial=".+",kiosk_id=".+"',
                        build), build
    assert abs(after[("thermal_last_screening_timestamp_seconds", "")] - time.time()) < 30
    deviation = after[("thermal_reference_deviation_celsius", "")]
    assert deviation == round(deviation, 2), "to 0.01 °C"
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
    (["--mqtt", "mqtt://host/site", "--mqtt-tls", "garbage-ca.pem"], 1,
     "holds no PEM certificate"),
    (["--mqtt", "mqtt://host/caf\udce9"], 2, "the topic prefix holds not UTF-8"),
    (["--mqtt", "mqtt://host/site\x1b[2J"], 2, "the topic prefix holds a control character"),
    (["--mqtt", "mqtt://host/" + "a" * 70000], 2, "longer than 1024 bytes"),
    (["--mqtt-tls", "ca.pem"], 2, "need --mqtt"),
    (["--mqtt", "mqtt://host/site", "--mqtt-cert", "c.pem"], 2, "CERTFILE,KEYFILE"),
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
    with open(os.path.join(folder, "garbage-ca.pem"), "w") as f:
        f.write("not a certificate\n")
    with sqlite3.connect(os.path.join(folder, "newer.db")) as db:
        db.execute("PRAGMA user_version=9")
        db.execute("CREATE TABLE t(x)")
    screen = Screen(folder, *args)
    assert screen.wait(20) == code
    assert line in screen.text(), screen.text()
    assert "Sup3rSecret" not in screen.text() and "the the " not in screen.text()


def test_identities_hold_the_prefix_and_a_clash_is_named(folder, broker):
    """One kiosk id under two prefixes: two kiosks that never meet. One id
    twice under one prefix (kiosks cloned from one image): said in words."""
    def kiosk(name, prefix, kiosk_id):
        return Screen(os.path.join(folder, name), "--visitors", "2", "--duration", "6",
                      "--kiosk-id", kiosk_id, "--mqtt", broker.url(prefix=prefix))
    apart = [kiosk("a", "siteA", "hall-1"), kiosk("b", "siteB", "hall-1")]
    clones = [kiosk("c", "site", "hall-2"), kiosk("d", "site", "hall-2")]
    for screen in apart + clones:
        assert screen.wait() == 0
    for screen in apart:
        out = screen.text()
        assert len(re.findall(r"mqtt +connected", out)) == 1, out
        assert not re.search(r"mqtt +(lost|clash)", out), out
    said = [s.text() for s in clones if "another kiosk uses the id 'hall-2' under 'site'" in s.text()]
    assert said, clones[0].text() + clones[1].text()
    assert all(len(re.findall(r"mqtt +clash", text)) == 1 for text in said)


def test_without_a_broker_no_outbox_fills(folder):
    screen = Screen(os.path.join(folder, "k"), "--visitors", "1", "--duration", "7",
                    "--kiosk-id", "k")
    assert screen.wait() == 0
    assert screen.record_ids(), screen.text()
    with sqlite3.connect(os.path.join(screen.folder, "thermal-screen.db")) as db:
        assert db.execute("SELECT count(*) FROM outbox").fetchone()[0] == 0


def test_health_is_sent_when_it_changes_not_on_every_frame(folder, broker):
    sub = Subscriber(broker, "site/k/health")
    try:
        scenario = os.path.join(folder, "drift.txt")
        with open(scenario, "w") as f:
            f.write("drift at=0 rate=0.3\nvisitor at=1 canthus=35.6 stand=2\n")
        screen = Screen(os.path.join(folder, "k"), "--scenario", scenario, "--duration", "8",
                        "--kiosk-id", "k", "--mqtt", broker.url())
        assert screen.wait() == 0
        # The deviation moves by 0.04 °C over the run: the state changes
        # (warming up, ready) are sent, the drift within 0.1 °C is not.
        assert 1 <= len(sub.on("site/k/health")) <= 4, sub.on("site/k/health")
    finally:
        sub.stop()


def test_the_network_thread_survives_a_vanished_ca_file(folder):
    broker = Broker(folder, tls=True)
    try:
        ca = os.path.join(folder, "kiosk-ca.pem")
        shutil.copy(os.path.join(folder, "ca.pem"), ca)
        screen = Screen(os.path.join(folder, "k"), "--visitors", "2", "--duration", "12",
                        "--kiosk-id", "k", "--mqtt", f"mqtt://127.0.0.1:{broker.tls_port}/site",
                        "--mqtt-tls", ca)
        assert screen.wait_line(r"mqtt +connected", 30), screen.text()
        os.remove(ca)
        broker.stop()
        broker.start()
        assert screen.wait_line(r"mqtt +failed .*cannot read the CA file", 30), screen.text()
        assert screen.wait() == 0, screen.text()
        # The screening went on to its end: the run's closing line.
        assert re.search(r"summary +done +1 screening", screen.text()), screen.text()
    finally:
        broker.stop()


def failure_cases(folder):
    for name in ("plain", "tls", "other"):
        os.makedirs(os.path.join(folder, name))
    plain = Broker(os.path.join(folder, "plain"))
    tls = Broker(os.path.join(folder, "tls"), tls=True)
    assert wait_for(lambda: accepts(tls.tls_port), 10), "the TLS listener did not start"
    other_ca = os.path.join(folder, "other")
    make_certificates(other_ca)
    ca = os.path.join(folder, "tls", "ca.pem")
    return [plain, tls], [
        (["--mqtt", "mqtt://no-such-host.invalid/site"], "host not found: no-such-host.invalid"),
        (["--mqtt", f"mqtt://127.0.0.1:{free_port()}/site"], "connection refused by 127.0.0.1"),
        (["--mqtt", plain.url(), "--mqtt-tls", ca], "TLS handshake failed with 127.0.0.1"),
        (["--mqtt", f"mqtt://127.0.0.1:{tls.tls_port}/site", "--mqtt-tls",
          os.path.join(other_ca, "ca.pem")], "certificate is not trusted by the CA file"),
        (["--mqtt", f"mqtt://localhost:{tls.tls_port}/site", "--mqtt-tls", ca],
         "certificate is not for the host name localhost"),
    ]


def test_each_connection_failure_is_named(folder):
    brokers, cases = failure_cases(folder)
    try:
        screens = [(Screen(os.path.join(folder, f"k{i}"), "--visitors", "1", "--duration", "3",
                           "--kiosk-id", "k", *args), line) for i, (args, line) in enumerate(cases)]
        for screen, line in screens:
            assert screen.wait() == 0, screen.text()
            assert line in screen.text(), screen.text()
    finally:
        for broker in brokers:
            broker.stop()


def client_certificate(folder, name):
    """A client certificate with common name `name`, signed by the CA that
    make_certificates left in folder."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}", "-keyout",
            f"{name}.key", "-out", f"{name}.csr")
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-out", f"{name}.pem")
    return os.path.join(folder, f"{name}.pem") + "," + os.path.join(folder, f"{name}.key")


def test_mutual_tls_and_the_readme_acl_keep_each_kiosk_to_its_own_topics(folder):
    make_certificates(folder)
    certs = {name: client_certificate(folder, name) for name in ("hall-1", "monitor")}
    with open(os.path.join(folder, "acl"), "w") as f:
        f.write(README_ACL + "\nuser monitor\ntopic read #\n")
    port = free_port()
    with open(os.path.join(folder, "mosquitto.conf"), "w") as f:
        f.write(f"user {getpass.getuser()}\nlistener {port} 127.0.0.1\nlog_dest none\n"
                f"cafile {folder}/ca.pem\ncertfile {folder}/server.pem\n"
                f"keyfile {folder}/server.key\nrequire_certificate true\n"
                f"use_identity_as_username true\nacl_file {folder}/acl\n")
    broker = subprocess.Popen(["mosquitto", "-c", os.path.join(folder, "mosquitto.conf")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert wait_for(lambda: accepts(port), 10), "the broker did not start"
    cert, key = certs["monitor"].split(",")
    sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "--cafile",
                            os.path.join(folder, "ca.pem"), "--cert", cert, "--key", key,
                            "-q", "1", "-v", "-t", "site/#", "-W", "30"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        time.sleep(0.5)  # the monitor subscribed
        def kiosk(name, kiosk_id):
            return Screen(os.path.join(folder, name), "--visitors", "1", "--duration", "7",
                          "--kiosk-id", kiosk_id, "--mqtt", f"mqtt://127.0.0.1:{port}/site",
                          "--mqtt-tls", os.path.join(folder, "ca.pem"),
                          "--mqtt-cert", certs["hall-1"])
        own, other = kiosk("own", "hall-1"), kiosk("other", "hall-2")
        assert own.wait() == 0 and other.wait() == 0
        assert own.record_ids() and other.record_ids()
        assert "mqtt         connected" in own.text(), own.text()
    finally:
        sub.terminate()
        seen = sub.communicate(timeout=10)[0]
        broker.terminate()
        broker.wait(10)
    topics = {line.split(" ", 1)[0] for line in seen.splitlines()}
    # hall-1's certificate writes under site/hall-1 only: the same
    # certificate with another kiosk id gets nothing through.
    assert "site/hall-1/screening" in topics, seen
    assert not [t for t in topics if t.startswith("site/hall-2/")], seen


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), 0.2).close()
        return True
    except OSError:
        return False


def readme_acl():
    """The ACL patterns of the README's mutual TLS paragraph, as printed."""
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md")).read()
    block = readme.split("# mosquitto acl_file:", 1)[1].split("```", 1)[0]
    return "\n".join(line for line in block.splitlines()[1:] if line.strip())


README_ACL = readme_acl()
