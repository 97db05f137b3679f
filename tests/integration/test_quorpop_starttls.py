"""quorpop --starttls: the clear port upgraded with STLS before the password, against a
private Dovecot; a server that refuses STLS never gets the password; the connection options
exclude each other."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "dovecot"))
from dovecot_server import DovecotServer  # noqa: E402

BUILD_DIR = os.environ.get("QUOR_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build-test"))
QUORPOP = os.path.join(BUILD_DIR, "hosts", "quorpop", "quorpop")
TIMEOUT = 60
PASSWORD = "not-for-the-wire"


def run(args, password=PASSWORD):
    return subprocess.run([QUORPOP] + args, capture_output=True, timeout=TIMEOUT,
                          env=dict(os.environ, QUOR_POP_PASSWORD=password))


class StarttlsAgainstDovecot(unittest.TestCase):
    def setUp(self):
        self.server = DovecotServer()
        self.server.start()
        self.work = tempfile.mkdtemp(prefix="quorpop-stls-")

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def logins_over_tls(self):
        # Dovecot marks each login with how the connection was protected: "TLS" or, for a
        # clear one from this machine, "secured".
        return sum(1 for line in self.server.log().splitlines() if "Login:" in line and ", TLS," in line)

    def quorpop(self, *args, trust=None):
        """trust: the certificate options; by default the server's certificate as --ca-file."""
        if trust is None:
            trust = ["--ca-file", self.server.cert_file]
        base = ["--starttls", "--port", str(self.server.plain_port), "--user", self.server.user] + trust
        result = run(base + ["127.0.0.1"] + list(args), password=self.server.password)
        self.assertNotIn(self.server.password.encode(), result.stdout + result.stderr)
        return result

    def test_stat_and_fetch_log_in_over_the_upgraded_plain_port(self):
        stored = [b"Subject: one\r\n\r\n.dot line\r\nbody\r\n", b"Subject: two\r\n\r\n" + b"x" * 5000 + b"\r\n"]
        for data in stored:
            self.server.add_message(data)
        result = self.quorpop("stat")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"2 %d\n" % sum(map(len, stored)))
        target = os.path.join(self.work, "mail")
        os.mkdir(target)
        result = self.quorpop("-q", "fetch", target)
        self.assertEqual(result.returncode, 0, result.stderr)
        for n, data in enumerate(stored, 1):
            with open(os.path.join(target, "%d.eml" % n), "rb") as f:
                self.assertEqual(f.read(), data)
        result = self.quorpop("stat", trust=["--insecure"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.logins_over_tls(), 3, "every login went over TLS")

    def test_the_certificate_is_checked_as_with_tls(self):
        result = self.quorpop("stat", trust=[])
        self.assertEqual(result.returncode, 4, result.stderr)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(b"TLS verification", lines[0])
        self.assertEqual(self.logins_over_tls(), 0)


class RefusingServer:
    """One connection on 127.0.0.1: a greeting, then every line the client sends is recorded
    and answered with the same reply, until the client closes."""

    def __init__(self, reply):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(TIMEOUT)
        self.port = self.listener.getsockname()[1]
        self.received = b""
        self.thread = threading.Thread(target=self.serve, args=(reply,), daemon=True)
        self.thread.start()

    def serve(self, reply):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(TIMEOUT)
            try:
                conn.sendall(b"+OK fake ready\r\n")
                while True:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    self.received += chunk
                    for _ in range(chunk.count(b"\n")):
                        conn.sendall(reply)
            except OSError:
                return

    def close(self):
        self.thread.join(TIMEOUT)
        self.listener.close()


class StarttlsRefused(unittest.TestCase):
    def test_a_server_that_refuses_stls_never_gets_user_or_password(self):
        cases = [(b"-ERR Unknown command.\r\n", b"Unknown command."),
                 (b"-ERR\r\n", b"no reason given"),
                 (b"X +OK\r\n", b"X +OK")]
        for reply, reason in cases:
            with self.subTest(reply=reply):
                server = RefusingServer(reply)
                try:
                    result = run(["--starttls", "--port", str(server.port), "--user", "ann", "127.0.0.1", "stat"])
                finally:
                    server.close()
                self.assertEqual(result.returncode, 4, result.stderr)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(b"does not offer STLS", lines[0])
                self.assertIn(reason, lines[0])
                self.assertEqual(server.received, b"STLS\r\n", "nothing after STLS, USER and PASS least of all")


class ConnectionOptions(unittest.TestCase):
    def test_tls_starttls_and_plain_exclude_each_other(self):
        for options in (["--tls", "--starttls"], ["--starttls", "--plain"], ["--tls", "--plain"],
                        ["--tls", "--starttls", "--plain"]):
            with self.subTest(options=options):
                result = run(options + ["--user", "ann", "127.0.0.1", "stat"])
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(b"exclude each other", lines[0])


if __name__ == "__main__":
    unittest.main()
