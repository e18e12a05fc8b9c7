"""thermal-fleet-collect on real parts: PostgreSQL and mosquitto started
here, thermal-screen kiosks on the simulation. Every record of every kiosk
ends up in PostgreSQL exactly once, through a broker restart and kill -9 of
the collector; what the collector was writing when it died comes again;
duplicates, gaps and messages that are no screening are counted."""
import json
import os
import re
import shutil
import subprocess
import urllib.request

import pytest

from fleet_helpers import Broker, Screen, scratch, wait_for
from postgres import Postgres

COLLECT = os.environ.get("THERMAL_COLLECT_BINARY", "thermal-fleet-collect")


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


@pytest.fixture
def pg():
    try:
        server = Postgres()
    except (RuntimeError, OSError) as error:
        pytest.skip(f"no PostgreSQL could be made: {error}")
    yield server
    server.stop()


def collector(folder, broker, pg, *args):
    """A collector with the client id "central", serving its metrics, once
    it is subscribed."""
    run = Screen(folder, "--mqtt", broker.url("fleet"), "--postgres", pg.conninfo(),
                 "--client-id", "central", "--metrics", "127.0.0.1:0", *args, program=COLLECT)
    assert run.wait_line(r"mqtt +connected", 20), run.text()
    return run


def metrics(run):
    port = run.wait_line(r"http://127\.0\.0\.1:(\d+)/metrics", 5)[0]
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
        text = r.read().decode()
    return {m.group(1): float(m.group(2))
            for m in re.finditer(r"^(thermal_collect_\w+(?:\{[^}]*\})?) (\S+)$", text, re.M)}


def stored(pg, dbname="postgres"):
    return {(k, int(i)) for k, i in pg.query("SELECT kiosk_id, id FROM screenings", dbname)}


def count(pg):
    return int(pg.query("SELECT count(*) FROM screenings")[0][0])


def publish(broker, topic, *payloads):
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                    "-t", topic, "-l"], input="\n".join(payloads) + "\n", text=True, check=True)


def screening(kiosk, record_id):
    return json.dumps({"id": record_id, "time": "2026-12-25T10:15:03.120Z", "kiosk_id": kiosk,
                       "verdict": "normal", "estimate_c": 36.81})


def test_ten_kiosks_a_broker_restart_and_a_kill_9_store_every_record_once(folder, broker, pg):
    run = collector(os.path.join(folder, "c1"), broker, pg, "--postgres",
                    pg.conninfo() + " password=never-printed")
    kiosks = [f"kiosk-{n}" for n in range(10)]
    # Each kiosk starts once the one before began screening, so that their
    # records come spread over seconds: the broker restarts once the first
    # are in, the collector dies while more come in, and its successor takes
    # the session.
    screens = []
    for k in kiosks:
        screens.append(Screen(os.path.join(folder, k), "--visitors", "2", "--kiosk-id", k,
                              "--records", "thermal-screen.db", "--mqtt", broker.url("fleet")))
        assert screens[-1].wait_line(r"screening +started", 20), screens[-1].text()
    assert wait_for(lambda: count(pg) >= 3, 60)
    broker.stop()
    broker.start()
    assert wait_for(lambda: count(pg) >= 11, 60), run.text()
    run.kill()
    after_kill = count(pg)
    run = collector(os.path.join(folder, "c2"), broker, pg)
    assert [s.wait() for s in screens] == [0] * 10
    expected = {(k, i) for k, s in zip(kiosks, screens) for i in s.record_ids()}
    assert len(expected) >= 11
    assert wait_for(lambda: stored(pg) == expected, 30), (sorted(expected - stored(pg)),
                                                          run.text())
    assert count(pg) == len(expected), "a record twice"
    figures = metrics(run)
    print(f"{after_kill} of {len(expected)} stored at the kill; the successor: {figures}")
    assert figures["thermal_collect_gaps_total"] == 0
    assert figures['thermal_collect_connected{to="mqtt"}'] == 1
    assert figures['thermal_collect_connected{to="postgres"}'] == 1
    run.process.terminate()
    assert run.wait(10) == 0
    out = open(os.path.join(folder, "c1", "out.txt")).read() + run.text()
    assert "never-printed" not in out
    row = pg.query("SELECT verdict, message->>'kiosk_id', taken_at IS NOT NULL FROM screenings "
                   "WHERE kiosk_id = 'kiosk-3' AND id = 1")
    assert row == [[row[0][0], "kiosk-3", "t"]] and row[0][0] in ("normal", "elevated")


def test_a_message_in_the_handler_when_killed_comes_again(folder, broker, pg):
    """Killed while its insert waits on a lock, the collector has not
    acknowledged the message: the broker delivers it to the successor."""
    run = collector(os.path.join(folder, "c1"), broker, pg)
    lock = pg.session()
    lock.stdin.write("BEGIN; LOCK TABLE screenings IN ACCESS EXCLUSIVE MODE;\n")
    lock.stdin.flush()
    assert wait_for(lambda: pg.query("SELECT count(*) FROM pg_locks WHERE mode = "
                                     "'AccessExclusiveLock' AND granted")[0][0] != "0", 10)
    publish(broker, "fleet/k/screening", screening("k", 1))
    assert wait_for(lambda: pg.query("SELECT count(*) FROM pg_locks WHERE NOT granted")[0][0]
                    != "0", 10), "the collector never waited on the lock"
    run.kill()
    # Its server process would still run the insert once the lock is gone.
    pg.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
             "WHERE application_name = 'thermal-fleet-collect'")
    lock.stdin.write("ROLLBACK;\n")
    lock.stdin.close()
    lock.wait(10)
    assert stored(pg) == set()
    run = collector(os.path.join(folder, "c2"), broker, pg)
    assert wait_for(lambda: stored(pg) == {("k", 1)}, 10), run.text()
    run.kill()


def test_a_database_outage_loses_nothing(folder, broker, pg):
    """While PostgreSQL is down nothing is acknowledged: the broker keeps the
    messages and delivers them again once it is back."""
    run = collector(folder, broker, pg)
    publish(broker, "fleet/k/screening", screening("k", 1))
    assert wait_for(lambda: stored(pg) == {("k", 1)}, 10)
    pg.halt()
    publish(broker, "fleet/k/screening", screening("k", 2), screening("k", 3))
    assert run.wait_line(r"postgres +lost", 20), run.text()
    assert metrics(run)['thermal_collect_connected{to="postgres"}'] == 0
    pg.start()
    assert wait_for(lambda: stored(pg) == {("k", 1), ("k", 2), ("k", 3)}, 40), run.text()
    assert run.wait_line(r"postgres +back", 5)
    assert metrics(run)["thermal_collect_gaps_total"] == 0
    out = run.text()
    assert len(re.findall(r"postgres +lost", out)) == 1, out
    assert len(re.findall(r"mqtt +connected", out)) == 1, "the collector's own reconnects are no news"
    run.kill()


def test_duplicates_gaps_and_messages_that_are_no_screening(folder, broker, pg):
    run = collector(folder, broker, pg)
    publish(broker, "fleet/g/screening", screening("g", 1), screening("g", 2), screening("g", 5),
            screening("g", 2), "not json", json.dumps({"id": 3, "kiosk_id": "g"}))
    publish(broker, "fleet/h/screening", screening("g", 3))
    expected = {"thermal_collect_received_total": 7, "thermal_collect_inserted_total": 3,
                "thermal_collect_duplicates_total": 1, "thermal_collect_gaps_total": 1,
                "thermal_collect_missing_ids_total": 2, "thermal_collect_rejected_total": 3}
    assert wait_for(lambda: {k: metrics(run)[k] for k in expected} == expected, 10), metrics(run)
    assert stored(pg) == {("g", 1), ("g", 2), ("g", 5)}
    out = run.text()
    assert "kiosk        first       g, record 1" in out, out
    assert "g: records 3..4 not received before record 5" in out, out
    assert len(re.findall(r"mqtt +rejected", out)) == 3, out
    assert 'no "time"' in out and "on another kiosk's topic" in out, out
    run.kill()


def test_the_database_password_comes_from_its_file_and_is_never_printed(folder, broker, pg):
    pg.add_user("collect", "s3cret-pw")
    password = os.path.join(folder, "pg-password")
    with open(os.open(password, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write("wrong-pw\n")
    args = ["--mqtt", broker.url("fleet"), "--postgres", pg.conninfo("collect", "collect"),
            "--postgres-password-file", password]
    refused = Screen(os.path.join(folder, "refused"), *args, program=COLLECT)
    assert refused.wait(20) == 1
    assert "password authentication failed" in refused.text(), refused.text()
    with open(password, "w") as f:
        f.write("s3cret-pw\n")
    run = Screen(os.path.join(folder, "taken"), *args, program=COLLECT)
    assert run.wait_line(r"mqtt +connected", 20), run.text()
    publish(broker, "fleet/k/screening", screening("k", 1))
    assert wait_for(lambda: stored(pg, "collect") == {("k", 1)}, 10), run.text()
    run.process.terminate()
    assert run.wait(10) == 0
    for out in (refused.text(), run.text()):
        assert "s3cret-pw" not in out and "wrong-pw" not in out, out


def test_a_newer_schema_is_refused_and_left_untouched(folder, broker, pg):
    pg.query("CREATE TABLE thermal_collect_schema (version integer NOT NULL); "
             "INSERT INTO thermal_collect_schema VALUES (9)")
    run = Screen(folder, "--mqtt", broker.url("fleet"), "--postgres", pg.conninfo(),
                 program=COLLECT)
    assert run.wait(20) == 1
    assert "schema version 9 is newer than this program's 1" in run.text(), run.text()
    assert pg.query("SELECT to_regclass('screenings') IS NULL") == [["t"]]


@pytest.mark.parametrize("args, code, line", [
    ([], 2, "--mqtt URL is needed"),
    (["--mqtt", "mqtt://h/s"], 2, "--postgres CONNINFO is needed"),
    (["--mqtt", "http://h/s", "--postgres", "x"], 2, "unknown scheme 'http'"),
    (["--mqtt", "mqtt://h/s/#", "--postgres", "x"], 2, "wildcard"),
    (["--mqtt", "mqtt://h/s", "--postgres", "x", "--metrics", "9100"], 2, "HOST:PORT"),
    (["--mqtt", "mqtt://h/s", "--postgres", "x", "--client-id", "a b"], 2, "--client-id"),
    (["--mqtt", "mqtt://h/s", "--postgres", "x", "--mqtt-password-file", "p"], 2,
     "needs a user name"),
    (["--mqtt", "mqtt://h/s", "--postgres", "host=/nonexistent dbname=x password=hunter2"], 1,
     "postgres: "),
    (["--help"], 0, "--client-id ID"),
    (["--version"], 0, "thermal-fleet-collect 1."),
])
def test_bad_command_lines_are_refused(folder, args, code, line):
    run = Screen(folder, *args, program=COLLECT)
    assert run.wait(20) == code
    assert line in run.text() and "hunter2" not in run.text(), run.text()
