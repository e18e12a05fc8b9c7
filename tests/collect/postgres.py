"""A real PostgreSQL for the tests: Debian's server binaries, a cluster made
with initdb in a folder of its own, on a free port with its unix socket in
that folder. initdb refuses to run as root, so as root the cluster belongs
to the user nobody."""
import glob
import os
import shutil
import subprocess
import tempfile

from fleet_helpers import free_port, wait_for


def server_bin():
    """The newest installed server's bin folder, or None."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                   key=lambda p: int(p.split("/")[4]))
    return os.path.dirname(found[-1]) if found else None


class Postgres:
    """durable: every commit flushed to the disk (as in production); else
    fsync off, which the tests need not pay for."""

    def __init__(self, durable=False):
        self.bin = server_bin()
        if not self.bin:
            raise RuntimeError("no PostgreSQL server (Debian package postgresql) installed")
        # Outside the test's own folder, which nobody may not enter.
        self.folder = tempfile.mkdtemp(prefix="collect-pg-")
        os.chmod(self.folder, 0o755)
        self.data = os.path.join(self.folder, "data")
        self.port = free_port()
        self.settings = "" if durable else " -c fsync=off"
        self.as_user = []
        if os.geteuid() == 0:
            shutil.chown(self.folder, "nobody", "nogroup")
            self.as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        self._run("initdb", "-D", self.data, "-U", "postgres", "-A", "trust", "--no-sync",
                  "-E", "UTF8", "--locale=C")
        self.start()

    def start(self):
        self._run("pg_ctl", "-D", self.data, "-l", os.path.join(self.folder, "server.log"),
                  "-w", "-o",
                  f"-p {self.port} -k {self.folder} -c listen_addresses=''{self.settings}",
                  "start")

    def halt(self):
        """Stops the server, keeping its data for start()."""
        self._run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")

    def _run(self, program, *args):
        result = subprocess.run([*self.as_user, os.path.join(self.bin, program), *args],
                                cwd=self.folder, capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"{program}: {result.stderr.strip() or result.stdout.strip()}")

    def conninfo(self, dbname="postgres", user="postgres"):
        return f"host={self.folder} port={self.port} dbname={dbname} user={user}"

    def add_user(self, user, password):
        """A user who logs in with a password (SCRAM) and owns a database of
        the same name."""
        self.query(f"CREATE ROLE {user} LOGIN PASSWORD '{password}'")
        self.query(f"CREATE DATABASE {user} OWNER {user}")
        hba = os.path.join(self.data, "pg_hba.conf")
        with open(hba) as f:
            rules = f.read()
        with open(hba, "w") as f:
            f.write(f"local all {user} scram-sha-256\n" + rules)
        self._run("pg_ctl", "-D", self.data, "reload")

        def needs_password():  # the server read the rule
            return subprocess.run([os.path.join(self.bin, "psql"), "-Xw", "-d",
                                   self.conninfo(user, user), "-c", "SELECT 1"],
                                  capture_output=True, env={"PATH": "/usr/bin:/bin"}).returncode != 0
        assert wait_for(needs_password, 10), "the password rule took no effect"

    def query(self, sql, dbname="postgres"):
        """Rows of sql, each a list of texts."""
        out = subprocess.run([os.path.join(self.bin, "psql"), "-XAt", "-F", "\t", "-d",
                              self.conninfo(dbname), "-v", "ON_ERROR_STOP=1", "-c", sql],
                             capture_output=True, text=True, check=True).stdout
        return [line.split("\t") for line in out.splitlines()]

    def session(self):
        """A psql reading commands from its standard input, for holding a
        transaction open."""
        return subprocess.Popen([os.path.join(self.bin, "psql"), "-XAtq", "-d", self.conninfo()],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)

    def stop(self):
        try:
            self._run("pg_ctl", "-D", self.data, "-m", "immediate", "-w", "stop")
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)
