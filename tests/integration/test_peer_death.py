"""A peer that dies in the middle of a transfer ends the connection on our side, over TLS
as in the clear: quorpop exits with the connection-lost status within its timeout and
keeps and deletes nothing; quorftpd lets the session go without spinning and serves the
next client."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "dovecot"))
from dovecot_server import DovecotServer  # noqa: E402
from ftptest import QuorFtpd  # noqa: E402
from test_ftp_tls import Pki  # noqa: E402

BUILD_DIR = os.environ.get("QUOR_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build-test"))
QUORPOP = os.path.join(BUILD_DIR, "hosts", "quorpop", "quorpop")
ROUNDS = 20
POP_TIMEOUT_S = 10
# How long a run may take at most: its own timeout, with room for a loaded machine.
RUN_DEADLINE_S = POP_TIMEOUT_S + 20
BIG = 48 << 20


def children_named(parent, name):
    """Processes that parent started and whose command name is name."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)
            comm = fields[0].split("(", 1)[1]
            ppid = int(fields[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if ppid == parent and comm == name:
            found.append(int(entry))
    return found


def bytes_under(directory):
    total = 0
    for root, _, files in os.walk(directory):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass
    return total


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class QuorpopPeerDeath(unittest.TestCase):
    def setUp(self):
        self.server = DovecotServer()
        self.server.start()
        self.work = tempfile.mkdtemp(prefix="quorpop-death-")
        self.password_file = os.path.join(self.work, "password")
        with open(self.password_file, "w") as f:
            f.write(self.server.password + "\n")
        line = b"a line of a big message that the server dies in the middle of\r\n"
        self.server.add_message(b"Subject: big\r\n\r\n" + line * (BIG // len(line)))

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def kill_session_mid_message(self, tls, target):
        """Starts a fetch, kills Dovecot's session process once part of the message is on
        disk; returns the finished quorpop process and its standard error."""
        if tls:
            where = ["--port", str(self.server.tls_port), "--ca-file", self.server.cert_file]
        else:
            where = ["--plain", "--port", str(self.server.plain_port)]
        args = [QUORPOP, "--user", self.server.user, "--password-file", self.password_file, "-q",
                "--timeout", str(POP_TIMEOUT_S)] + where + ["127.0.0.1", "fetch", target, "--delete"]
        process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + RUN_DEADLINE_S
            killed = False
            while time.monotonic() < deadline and process.poll() is None:
                if bytes_under(target) >= (1 << 20):
                    for pid in children_named(self.server.process.pid, "pop3"):
                        os.kill(pid, signal.SIGKILL)
                        killed = True
                    if killed:
                        break
                time.sleep(0.005)
            self.assertTrue(killed, "the fetch was killed mid-message")
            _, stderr = process.communicate(timeout=max(1, deadline - time.monotonic()))
            return process, stderr
        except subprocess.TimeoutExpired:
            self.fail("quorpop still runs %d s after its server died" % RUN_DEADLINE_S)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

    def test_a_dead_session_ends_the_fetch_every_time(self):
        rng = random.Random(21)
        for tls in (True, False):
            for round_ in range(ROUNDS):
                with self.subTest(tls=tls, round=round_):
                    target = os.path.join(self.work, "out-%d-%d" % (tls, round_))
                    os.mkdir(target)
                    process, stderr = self.kill_session_mid_message(tls, target)
                    self.assertEqual(process.returncode, 3, stderr)
                    self.assertIn(b"lost", stderr)
                    self.assertEqual(bytes_under(target), 0, "no partial file: %s" % os.listdir(target))
                    self.assertEqual(len(self.server.message_files()), 1, "nothing deleted")
                    # Dovecot's master notices the death on its own time.
                    time.sleep(rng.uniform(0, 0.05))


class QuorftpdPeerDeath(unittest.TestCase):
    """A TLS client killed during a download or an upload: the server's process does not
    spin, and the next client is served whole."""

    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()

    @classmethod
    def tearDownClass(cls):
        cls.pki.cleanup()

    def curl(self, server, *args):
        netrc = os.path.join(server.root, "..", "netrc")
        with open(netrc, "w") as f:
            f.write("machine 127.0.0.1 login ann password secret\n")
        return ["curl", "-sS", "--fail", "--max-time", "60", "--cacert", self.pki.ca, "--netrc-file", netrc,
                "--ssl-reqd", "--disable-epsv", "--disable-eprt"] + list(args)

    def assert_quiet_and_serving(self, server):
        before = cpu_seconds(server.process.pid)
        time.sleep(1.5)
        self.assertLess(cpu_seconds(server.process.pid) - before, 0.5, "the server spins")
        check = subprocess.run(self.curl(server, "ftp://127.0.0.1:%d/small.bin" % server.port), capture_output=True,
                               timeout=60)
        self.assertEqual(check.returncode, 0, check.stderr)
        self.assertEqual(check.stdout, b"small file\n")

    def test_killed_tls_clients(self):
        with QuorFtpd(["--auth", "explicit"] + self.pki.server_args()) as server:
            with open(os.path.join(server.root, "big.bin"), "wb") as f:
                f.write(os.urandom(1 << 20) * 32)
            with open(os.path.join(server.root, "small.bin"), "wb") as f:
                f.write(b"small file\n")
            base = "ftp://127.0.0.1:%d/" % server.port
            for round_ in range(3):
                with self.subTest("download", round=round_):
                    out = os.path.join(server.root, "..", "down.bin")
                    client = subprocess.Popen(self.curl(server, "--limit-rate", "2M", base + "big.bin", "-o", out),
                                              stderr=subprocess.DEVNULL)
                    deadline = time.monotonic() + 20
                    while time.monotonic() < deadline and (not os.path.exists(out) or os.path.getsize(out) < 65536):
                        time.sleep(0.01)
                    client.kill()
                    client.wait(10)
                    self.assert_quiet_and_serving(server)
                with self.subTest("upload", round=round_):
                    client = subprocess.Popen(self.curl(server, "-T", "-", base + "up-%d.bin" % round_),
                                              stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
                    client.stdin.write(os.urandom(1 << 20))
                    client.stdin.flush()
                    deadline = time.monotonic() + 20
                    target = os.path.join(server.root, "up-%d.bin" % round_)
                    while time.monotonic() < deadline and (not os.path.exists(target) or os.path.getsize(target) == 0):
                        time.sleep(0.01)
                    client.kill()
                    client.wait(10)
                    client.stdin.close()
                    self.assert_quiet_and_serving(server)


if __name__ == "__main__":
    unittest.main()
