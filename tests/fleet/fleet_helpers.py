"""Real parts for the fleet's tests: a mosquitto broker on a free port with
a configuration written here, a mosquitto_sub subscriber, and thermal-screen
runs in folders of their own."""
import atexit
import getpass
import os
import re
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time

SCREEN = os.environ.get("THERMAL_SCREEN_BINARY", "thermal-screen")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    """Whether something listens on the port of 127.0.0.1."""
    try:
        socket.create_connection(("127.0.0.1", port), 0.2).close()
        return True
    except OSError:
        return False


def wait_for(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class Broker:
    """Debian's mosquitto, persistent (a subscriber's session and its queued
    messages survive a restart), anonymous unless users are given; extra
    lines go at the end of its configuration."""

    def __init__(self, folder, users=None, tls=False, extra=()):
        self.folder = folder
        self.port = free_port()
        self.tls_port = free_port() if tls else None
        self.config = os.path.join(folder, "mosquitto.conf")
        # Started by root it would drop to the user mosquitto, who may not
        # read this folder.
        lines = [f"user {getpass.getuser()}", f"listener {self.port} 127.0.0.1", "persistence true",
                 f"persistence_location {folder}/", "log_dest none"]
        if users:
            passwords = os.path.join(folder, "passwords")
            open(passwords, "w").close()
            for user, password in users.items():
                subprocess.run(["mosquitto_passwd", "-b", passwords, user, password], check=True)
            lines += ["allow_anonymous false", f"password_file {passwords}"]
        else:
            lines.append("allow_anonymous true")
        if tls:
            make_certificates(folder)
            lines += [f"listener {self.tls_port} 127.0.0.1", f"cafile {folder}/ca.pem",
                      f"certfile {folder}/server.pem", f"keyfile {folder}/server.key"]
        with open(self.config, "w") as f:
            f.write("\n".join([*lines, *extra]) + "\n")
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(["mosquitto", "-c", self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_for(lambda: accepts(self.port), 10), "the broker did not start"

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def url(self, prefix="site", credentials=""):
        return f"mqtt://{credentials}127.0.0.1:{self.port}/{prefix}"


def make_certificates(folder):
    """A CA of its own (ca.pem) and the broker's certificate for 127.0.0.1
    signed by it (server.pem, server.key)."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=fleet test CA", "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
            "server.key", "-out", "server.csr")
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.pem")


class Subscriber:
    """mosquitto_sub with a persistent session at QoS 1: every message, with
    the time it came, as (time, topic, payload)."""

    def __init__(self, broker, topic, name="tester", login=(), options=()):
        self.messages = []
        self.lock = threading.Lock()
        credentials = ["-u", login[0], "-P", login[1]] if login else []
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-p", str(broker.port), "-h", "127.0.0.1", "-q", "1", "-c",
             "-i", name, "-v", "-t", topic, *credentials, *options],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        atexit.register(self.stop)  # also when a failed test never got to it
        time.sleep(0.3)  # subscribed before anything is published

    def _read(self):
        for line in self.process.stdout:
            topic, _, payload = line.rstrip("\n").partition(" ")
            with self.lock:
                self.messages.append((time.monotonic(), topic, payload))

    def on(self, topic):
        with self.lock:
            return [(t, p) for t, top, p in self.messages if top == topic]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


class Screen:
    """A thermal-screen run (or another program's) in folder; its standard
    output in out.txt."""

    def __init__(self, folder, *args, program=SCREEN):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.out_path = os.path.join(folder, "out.txt")
        self.out = open(self.out_path, "w")
        self.process = subprocess.Popen([program, *args], cwd=folder, stdout=self.out,
                                        stderr=subprocess.STDOUT)

    def text(self):
        with open(self.out_path) as f:
            return f.read()

    def wait_line(self, pattern, timeout):
        found = []

        def seen():
            found[:] = re.findall(pattern, self.text())
            return bool(found)
        wait_for(seen, timeout)
        return found

    def wait(self, timeout=90):
        code = self.process.wait(timeout)
        self.out.close()
        return code

    def stop(self, timeout=90):
        """Ctrl-C's way out (SIGTERM): the run ends as at the end of its
        duration; its exit code."""
        self.process.send_signal(signal.SIGTERM)
        return self.wait(timeout)

    def outbox(self, name="thermal-screen.db"):
        """The records still waiting for the broker; None while the kiosk
        holds the database locked."""
        try:
            with sqlite3.connect(os.path.join(self.folder, name), timeout=0.2) as db:
                return db.execute("SELECT count(*) FROM outbox").fetchone()[0]
        except sqlite3.OperationalError:
            return None

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(10)
        self.out.close()

    def record_ids(self, name="thermal-screen.db"):
        with sqlite3.connect(os.path.join(self.folder, name)) as db:
            return [row[0] for row in db.execute("SELECT id FROM records ORDER BY id")]


def scratch():
    return tempfile.mkdtemp(prefix="fleet-test-")
