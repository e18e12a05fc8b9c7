"""The files a fleet runs with (packaging/fleet), each against the real tool:
the alert rules with promtool, the site's scrape configuration and the
dashboard's queries on a real Prometheus scraping real kiosks and the
collector, the central
Prometheus's federation of it, and the site broker's bridge between two real
mosquitto brokers."""
import getpass
import json
import os
import shutil
import subprocess
import urllib.parse
import urllib.request

import pytest
import yaml

from fleet_helpers import Broker, Screen, Subscriber, accepts, free_port, make_certificates, \
    scratch, wait_for
from postgres import Postgres

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECT = os.environ.get("THERMAL_COLLECT_BINARY", "thermal-fleet-collect")
FILES = os.path.join(HERE, "..", "..", "packaging", "fleet")


def fleet_file(name):
    return os.path.join(FILES, name)


@pytest.fixture
def folder():
    path = scratch()
    yield path
    shutil.rmtree(path, ignore_errors=True)


def promtool(*args):
    result = subprocess.run(["promtool", *args], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def test_alert_rules_check_and_pass_their_unit_tests():
    assert "SUCCESS: 9 rules found" in promtool("check", "rules", fleet_file("thermal-alerts.yml"))
    assert "SUCCESS" in promtool("test", "rules", os.path.join(HERE, "alerts-test.yml"))


class Prometheus:
    """Debian's prometheus with config (a dict), scraping every second."""

    def __init__(self, folder, config):
        self.port = free_port()
        os.makedirs(folder)
        path = os.path.join(folder, "prometheus.yml")
        with open(path, "w") as f:
            yaml.safe_dump(config, f)
        promtool("check", "config", path)
        self.log = open(os.path.join(folder, "prometheus.log"), "w")
        self.process = subprocess.Popen(
            ["prometheus", f"--config.file={path}", f"--storage.tsdb.path={folder}/tsdb",
             f"--web.listen-address=127.0.0.1:{self.port}"],
            stdout=self.log, stderr=subprocess.STDOUT)
        assert wait_for(self.ready, 30), "prometheus did not start"

    def get(self, path):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{path}", timeout=5) as r:
            return r.read().decode()

    def ready(self):
        try:
            return self.get("/-/ready").startswith("Prometheus")
        except OSError:
            return False

    def query(self, expr):
        answer = json.loads(self.get("/api/v1/query?" + urllib.parse.urlencode({"query": expr})))
        assert answer["status"] == "success", answer
        return answer["data"]["result"]

    def stop(self):
        self.process.terminate()
        self.process.wait(20)
        self.log.close()


def site_config(folder, targets, collector):
    """The shipped site configuration, scraping every second, its rules and
    its discovery files in folder, targets in one discovery file, the
    collector at its address."""
    with open(fleet_file("prometheus-site.yml")) as f:
        config = yaml.safe_load(f)
    config["global"].update(scrape_interval="1s", evaluation_interval="1s")
    config["rule_files"] = [fleet_file("thermal-alerts.yml")]
    discovery = os.path.join(folder, "kiosks")
    os.makedirs(discovery)
    with open(fleet_file("thermal-kiosks.yml")) as f:
        groups = yaml.safe_load(f)
    groups[0]["targets"] = targets
    with open(os.path.join(discovery, "site.yml"), "w") as f:
        yaml.safe_dump(groups[:1], f)
    kiosks = next(job for job in config["scrape_configs"] if job["job_name"] == "thermal-kiosks")
    kiosks["file_sd_configs"][0]["files"] = [os.path.join(discovery, "*.yml")]
    collect = next(job for job in config["scrape_configs"] if job["job_name"] == "thermal-collect")
    collect["static_configs"][0]["targets"] = [collector]
    return config


def dashboard_queries():
    with open(fleet_file("thermal-fleet-dashboard.json")) as f:
        dashboard = json.load(f)
    return [(panel["title"], target["expr"]) for panel in dashboard["panels"]
            for target in panel["targets"]]


def test_every_dashboard_query_returns_data_from_real_kiosks(folder):
    """Two kiosks and the collector (on a real PostgreSQL) on one broker."""
    try:
        pg = Postgres()
    except (RuntimeError, OSError) as error:
        pytest.skip(f"no PostgreSQL could be made for the collector: {error}")
    broker = Broker(folder)
    collector = Screen(os.path.join(folder, "collect"), "--mqtt", broker.url("fleet"),
                       "--postgres", pg.conninfo(), "--metrics", "127.0.0.1:0", program=COLLECT)
    kiosks = [Screen(os.path.join(folder, k), "--visitors", "1", "--kiosk-id", k, "--serve", "0",
                     "--duration", "120", "--mqtt", broker.url("fleet")) for k in ("k1", "k2")]
    prometheus = central = None
    try:
        ports = [k.wait_line(r"http://127\.0\.0\.1:(\d+)/", 20)[0] for k in kiosks]
        targets = [f"127.0.0.1:{p}" for p in ports]
        collector_port = collector.wait_line(r"http://127\.0\.0\.1:(\d+)/metrics", 20)[0]
        prometheus = Prometheus(os.path.join(folder, "site"),
                                site_config(folder, targets, f"127.0.0.1:{collector_port}"))
        queries = dashboard_queries()
        assert len(queries) >= 20
        empty = {}

        def all_answer():
            empty.clear()
            empty.update({title: expr for title, expr in queries if not prometheus.query(expr)})
            return not empty
        assert wait_for(all_answer, 60, step=0.5), f"no data: {empty}"
        up = prometheus.query('up{job="thermal-kiosks"}')
        assert sorted(s["metric"]["instance"] for s in up) == sorted(targets)
        assert {s["metric"]["area"] for s in up} == {"entrance"}, "the discovery file's labels"
        rules = json.loads(prometheus.get("/api/v1/rules"))["data"]["groups"]
        assert sum(len(g["rules"]) for g in rules) == 9
        assert all(r["health"] == "ok" for g in rules for r in g["rules"]), rules

        # The centre federates the site's thermal series, with the site's label.
        with open(fleet_file("prometheus-central.yml")) as f:
            config = yaml.safe_load(f)
        config["global"]["scrape_interval"] = "1s"
        config["scrape_configs"][0]["static_configs"][0]["targets"] = \
            [f"127.0.0.1:{prometheus.port}"]
        central = Prometheus(os.path.join(folder, "central"), config)
        assert wait_for(lambda: len(central.query('thermal_ready{site="hall"}')) == 2, 30)
    finally:
        for run in [*kiosks, collector]:
            run.process.terminate()
            run.wait(30)
        for server in (central, prometheus):
            if server:
                server.stop()
        pg.stop()
        broker.stop()


class CentralBroker:
    """The shipped central broker configuration with its paths and port
    made the test's: TLS with a CA of the test's, users and passwords."""

    def __init__(self, folder, users):
        make_certificates(folder)
        passwords = os.path.join(folder, "passwd")
        open(passwords, "w").close()
        for user, password in users.items():
            subprocess.run(["mosquitto_passwd", "-b", passwords, user, password], check=True)
        self.port = free_port()
        replace = {"listener": f"listener {self.port} 127.0.0.1",
                   "certfile": f"certfile {folder}/server.pem",
                   "keyfile": f"keyfile {folder}/server.key",
                   "password_file": f"password_file {passwords}",
                   "persistence_location": f"persistence_location {folder}/"}
        with open(fleet_file("mosquitto-central.conf")) as f:
            lines = [replace.get(line.split(" ")[0], line.rstrip("\n")) for line in f]
        # Started by root it would drop to the user mosquitto.
        lines += [f"user {getpass.getuser()}", "log_dest none"]
        config = os.path.join(folder, "central.conf")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = subprocess.Popen(["mosquitto", "-c", config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        assert wait_for(lambda: accepts(self.port), 10), "the central broker did not start"

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def test_the_bridge_carries_a_sites_screenings_to_the_central_broker(folder):
    centre = os.path.join(folder, "central")
    os.makedirs(centre)
    central = CentralBroker(centre, {"site-hall": "bridge-secret", "collect": "c"})
    replace = {"address": f"address 127.0.0.1:{central.port}",
               "bridge_cafile": f"bridge_cafile {centre}/ca.pem",
               "remote_password": "remote_password bridge-secret"}
    with open(fleet_file("mosquitto-site-bridge.conf")) as f:
        bridge = [replace.get(line.split(" ")[0], line.rstrip("\n")) for line in f]
    site = Broker(folder, extra=bridge)
    sub = Subscriber(central, "fleet/#", name="collect", login=("collect", "c"),
                     options=["--cafile", f"{centre}/ca.pem", "-t", "fleet-bridge/#"])
    try:
        assert wait_for(lambda: [p for _, p in sub.on("fleet-bridge/site-hall/state")][-1:] ==
                        ["1"], 20), sub.messages
        kiosk = Screen(os.path.join(folder, "k"), "--visitors", "1", "--kiosk-id", "k",
                       "--mqtt", site.url("fleet"))
        assert kiosk.wait() == 0
        assert wait_for(lambda: [p for _, p in sub.on("fleet/k/status")][-1:] == ["offline"], 10)
        messages = [json.loads(p) for _, p in sub.on("fleet/k/screening")]
        assert [m["id"] for m in messages] == kiosk.record_ids()
        assert messages[0]["kiosk_id"] == "k"
    finally:
        sub.stop()
        site.stop()
        central.stop()
