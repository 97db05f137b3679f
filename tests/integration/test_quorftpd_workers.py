"""quorftpd --workers: one server per thread, all on one port. Sessions spread over the
worker threads and their work shows on those threads; what holds for one server holds
across workers: an account's session limit, the activity log's session numbers, and a
reload (SIGHUP) reaches every worker."""

import glob
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from ftptest import QuorFtpd, RawClient, greeting, passwd, wait_for  # noqa: E402

TIMEOUT = 60
# Enough connections that the system's spreading (a hash of each one's address and port)
# reaches both workers all but surely: all on one would be one chance in 2^(n-1).
CONNECTIONS = 12


def thread_ticks(pid):
    """CPU ticks (user + system) of each thread of pid, by thread name."""
    ticks = {}
    for stat in glob.glob("/proc/%d/task/*/stat" % pid):
        with open(stat) as f:
            text = f.read()
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        ticks[name] = ticks.get(name, 0) + int(fields[11]) + int(fields[12])
    return ticks


class Workers(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quorftpd-workers-")
        self.root = os.path.join(self.work, "root")
        os.mkdir(self.root)
        self.users = os.path.join(self.work, "users")
        passwd(self.users, "ann", "pw")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def server(self, *args):
        return QuorFtpd(["--users", self.users, "--workers", "2"] + list(args), root=self.root, users=())

    def clients(self, server):
        opened = []
        for _ in range(CONNECTIONS):
            client = RawClient(server.port)
            self.addCleanup(client.close)
            opened.append(client)
        return opened

    def test_downloads_spread_over_both_worker_threads(self):
        data = os.urandom(16 * 1024 * 1024)
        with open(os.path.join(self.root, "big.bin"), "wb") as f:
            f.write(data)
        with self.server() as server:
            before = thread_ticks(server.process.pid)
            self.assertIn("quorftpd-w0", before)
            self.assertIn("quorftpd-w1", before)
            outputs = [os.path.join(self.work, "got%d" % i) for i in range(CONNECTIONS)]
            runs = [subprocess.Popen(["curl", "-sS", "--max-time", "50", "-u", "ann:pw", "-o", out,
                                      "ftp://127.0.0.1:%d/big.bin" % server.port]) for out in outputs]
            self.assertEqual([run.wait(timeout=TIMEOUT) for run in runs], [0] * CONNECTIONS)
            after = thread_ticks(server.process.pid)
        digest = hashlib.sha256(data).hexdigest()
        for out in outputs:
            with open(out, "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest)
        for worker in ("quorftpd-w0", "quorftpd-w1"):
            self.assertGreater(after[worker], before[worker], worker + " did none of the work")

    def test_an_accounts_session_limit_holds_across_workers(self):
        passwd(self.users, "bob", "pw", "sessions=2")
        with self.server() as server:
            replies = []
            for client in self.clients(server):
                self.assertEqual(client.reply()[:4], b"220 ")
                replies.append(client.login("bob", "pw"))
        self.assertEqual(replies.count(b"230 User bob logged in.\r\n"), 2, replies)
        self.assertEqual(replies.count(b"530 Too many sessions for this user.\r\n"), CONNECTIONS - 2, replies)

    def test_the_activity_log_numbers_each_session_once(self):
        logs = os.path.join(self.work, "logs")
        with self.server("--log-dir", logs) as server:
            for client in self.clients(server):
                client.reply()
                client.login("ann", "pw")
                client.command(b"QUIT\r\n")
        lines = []
        for name in os.listdir(logs):
            with open(os.path.join(logs, name), newline="") as f:
                lines += f.read().splitlines()
        numbers = [re.search(r" \[(\d+)\]USER ", line).group(1) for line in lines if "]USER " in line]
        self.assertEqual(len(numbers), CONNECTIONS, lines)
        self.assertEqual(len(set(numbers)), CONNECTIONS, "session numbers repeat across workers: %s" % numbers)
        # Every line whole: two workers writing at once never mix their lines.
        for line in lines:
            self.assertRegex(line, r"^(#.*|\d\d:\d\d:\d\d 127\.0\.0\.1 \S+ \d+ \[\d+\]\S+ .* \d{3})$")

    def test_a_reload_reaches_every_worker(self):
        config = os.path.join(self.work, "quorftpd.conf")
        with open(config, "w") as f:
            f.write("welcome = before\n")
        with self.server("--config", config) as server:
            with open(config, "w") as f:
                f.write("welcome = after\n")
            server.process.send_signal(signal.SIGHUP)
            self.assertTrue(wait_for(lambda: greeting(server.port) == b"220 after\r\n"))
            greetings = [client.reply() for client in self.clients(server)]
        self.assertEqual(greetings, [b"220 after\r\n"] * CONNECTIONS)


if __name__ == "__main__":
    unittest.main()
