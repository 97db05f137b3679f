"""quorpop against a private Dovecot: every command, a failure message per kind of failure,
and Maildir delivery that survives being killed at any point."""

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
from dovecot_server import DovecotServer, free_port  # noqa: E402

BUILD_DIR = os.environ.get("QUOR_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build-test"))
QUORPOP = os.path.join(BUILD_DIR, "hosts", "quorpop", "quorpop")
TIMEOUT = 60


def message(n, size=300):
    head = b"Subject: message %d\r\nMessage-ID: <%d@quortest>\r\n\r\n" % (n, n)
    line = b"body of %d " % n
    body = (line * (size // len(line) + 1))[:size] + b"\r\n"
    return head + b".dot line\r\n" + body


class QuorpopTest(unittest.TestCase):
    def setUp(self):
        self.server = DovecotServer()
        self.server.start()
        self.work = tempfile.mkdtemp(prefix="quorpop-")
        self.password_file = os.path.join(self.work, "password")
        with open(self.password_file, "w") as f:
            f.write(self.server.password + "\n")

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def run_quorpop(self, *args, tls=False, password_file=True, env=None, check=True):
        base = [QUORPOP, "--user", self.server.user]
        if tls:
            base += ["--port", str(self.server.tls_port), "--ca-file", self.server.cert_file]
        else:
            base += ["--plain", "--port", str(self.server.plain_port)]
        if password_file:
            base += ["--password-file", self.password_file]
        result = subprocess.run(base + ["127.0.0.1"] + list(args), capture_output=True, timeout=TIMEOUT,
                                env=dict(os.environ, **(env or {})))
        self.assertNotIn(self.server.password.encode(), result.stdout + result.stderr)
        if check:
            self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result

    def test_commands_plain_and_tls(self):
        stored = [message(1), message(2, 5000), b"Subject: no end\r\n\r\nlast"]
        for data in stored:
            self.server.add_message(data)
        for tls in (False, True):
            with self.subTest(tls=tls):
                out = self.run_quorpop("stat", tls=tls).stdout
                self.assertEqual(out, b"3 %d\n" % sum(len(d) for d in stored))
                out = self.run_quorpop("list", tls=tls).stdout
                self.assertEqual(out, b"".join(b"%d %d\n" % (i + 1, len(d)) for i, d in enumerate(stored)))
                uids = self.run_quorpop("uidl", tls=tls).stdout.splitlines()
                self.assertEqual([u.split()[0] for u in uids], [b"1", b"2", b"3"])
                out = self.run_quorpop("top", "1", "1", tls=tls).stdout
                self.assertEqual(out, stored[0].split(b"\r\n\r\n")[0] + b"\r\n\r\n.dot line\r\n")
                target = os.path.join(self.work, "files-%d" % tls)
                os.mkdir(target)
                self.run_quorpop("fetch", target, "--set", "3,1", tls=tls)
                self.assertEqual(sorted(os.listdir(target)), ["1.eml", "3.eml"])
                with open(os.path.join(target, "1.eml"), "rb") as f:
                    self.assertEqual(f.read(), stored[0])
                with open(os.path.join(target, "3.eml"), "rb") as f:
                    self.assertEqual(f.read(), stored[2] + b"\r\n")
        env_run = self.run_quorpop("stat", password_file=False, env={"QUOR_POP_PASSWORD": self.server.password})
        self.assertEqual(env_run.stdout.split()[0], b"3")
        target = os.path.join(self.work, "deleting")
        os.mkdir(target)
        self.run_quorpop("fetch", target, "--delete", "-q")
        self.assertEqual(len(os.listdir(target)), 3)
        self.assertEqual(self.server.message_files(), [])

    def test_every_failure_is_one_clear_line(self):
        self.server.add_message(message(1))
        free = free_port()
        cases = [
            ("refused", [QUORPOP, "--plain", "--port", str(free), "--user", "u", "127.0.0.1", "stat"],
             3, b"connection refused"),
            ("tls", [QUORPOP, "--port", str(self.server.tls_port), "--user", "u", "127.0.0.1", "stat"],
             4, b"TLS verification"),
            ("login", [QUORPOP, "--plain", "--port", str(self.server.plain_port), "--user",
                       self.server.user, "127.0.0.1", "stat"], 5, b"login refused"),
            ("set", [QUORPOP, "--plain", "--port", str(self.server.plain_port), "--user", self.server.user,
                     "--password-file", self.password_file, "127.0.0.1", "fetch", self.work, "--set", "2"],
             7, b"bad message set"),
        ]
        for name, args, code, text in cases:
            with self.subTest(name):
                result = subprocess.run(args, capture_output=True, timeout=TIMEOUT,
                                        env=dict(os.environ, QUOR_POP_PASSWORD="wrong"))
                self.assertEqual(result.returncode, code, result.stderr)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(text, lines[0])
        no_password = subprocess.run([QUORPOP, "--user", "u", "127.0.0.1", "stat"], capture_output=True,
                                     timeout=TIMEOUT, env={k: v for k, v in os.environ.items()
                                                           if k != "QUOR_POP_PASSWORD"})
        self.assertNotEqual(no_password.returncode, 0)
        self.assertIn(b"no password", no_password.stderr)
        on_argv = subprocess.run([QUORPOP, "--user", "u", "--password", "x", "127.0.0.1", "stat"],
                                 capture_output=True, timeout=TIMEOUT)
        self.assertNotEqual(on_argv.returncode, 0, "a password on the command line is refused")

    def test_silent_server_times_out(self):
        import socket
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        try:
            result = subprocess.run([QUORPOP, "--plain", "--port", str(listener.getsockname()[1]), "--timeout",
                                     "1", "--user", "u", "127.0.0.1", "stat"], capture_output=True,
                                    timeout=TIMEOUT, env=dict(os.environ, QUOR_POP_PASSWORD="x"))
        finally:
            listener.close()
        self.assertEqual(result.returncode, 6, result.stderr)
        self.assertIn(b"timed out", result.stderr)

    def maildir_messages(self, maildir):
        found = []
        for sub in ("new", "cur"):
            for name in os.listdir(os.path.join(maildir, sub)):
                with open(os.path.join(maildir, sub, name), "rb") as f:
                    found.append(f.read())
        return sorted(found)

    def test_maildir_runs_take_only_new_messages(self):
        maildir = os.path.join(self.work, "Maildir")
        first = [message(n) for n in range(1, 4)]
        for data in first:
            self.server.add_message(data)
        # Every run over TLS: the port is part of the account (server, port, user), so the
        # plain port would be another account, whose --keep copies are its own.
        self.run_quorpop("fetch", "--maildir", maildir, "--keep", tls=True)
        self.assertEqual(self.maildir_messages(maildir), sorted(first))
        self.assertEqual(os.listdir(os.path.join(maildir, "tmp")), [])
        self.run_quorpop("fetch", "--maildir", maildir, "--keep", tls=True)
        self.assertEqual(self.maildir_messages(maildir), sorted(first), "the second run fetches nothing")
        later = [message(n) for n in range(4, 6)]
        for data in later:
            self.server.add_message(data)
        self.run_quorpop("fetch", "--maildir", maildir, "--keep", tls=True)
        self.assertEqual(self.maildir_messages(maildir), sorted(first + later), "only the new ones arrive")
        self.assertEqual(len(self.server.message_files()), 5, "--keep leaves them on the server")
        self.run_quorpop("fetch", "--maildir", maildir, tls=True)
        self.assertEqual(self.maildir_messages(maildir), sorted(first + later))
        self.assertEqual(self.server.message_files(), [], "without --keep they are deleted")

    def test_maildir_killed_at_any_point_loses_and_duplicates_nothing(self):
        maildir = os.path.join(self.work, "Maildir")
        everything = [message(n, 20000) for n in range(1, 201)]
        for data in everything:
            self.server.add_message(data)
        rng = random.Random(14)
        args = [QUORPOP, "--plain", "--port", str(self.server.plain_port), "--user", self.server.user,
                "--password-file", self.password_file, "-q", "127.0.0.1", "fetch", "--maildir", maildir]
        for _ in range(4):
            process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0.05, 0.6))
            process.send_signal(signal.SIGKILL)
            process.wait(TIMEOUT)
        self.run_quorpop("fetch", "--maildir", maildir)
        self.assertEqual(self.maildir_messages(maildir), sorted(everything), "every message exactly once")
        self.assertEqual(self.server.message_files(), [])


if __name__ == "__main__":
    unittest.main()
