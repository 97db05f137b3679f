"""Rates and quotas of quorftpd accounts: each data connection of an account with
download-rate or upload-rate moves within 10 % of it over ten seconds (curl, 1 MB/s both
ways); an account with quota-bytes or quota-files gets 552 before an upload that cannot
fit and in the middle of one that stops fitting, with what fit kept; deletions and
replaced files give their bytes back; and the usage is counted from the tree again after a
restart."""

import ftplib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import ftptest  # noqa: E402
from ftptest import QUORFTPD, QuorFtpd  # noqa: E402

TIMEOUT = 60
EXCEEDED = "552 Requested file action aborted. Exceeded storage allocation."


def passwd(users_file, name, *settings):
    ftptest.passwd(users_file, name, "pw", *settings)


class Limits(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quorftpd-limits-")
        self.users = os.path.join(self.work, "users")
        self.served = os.path.join(self.work, "served")
        os.mkdir(self.served)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def server(self):
        return QuorFtpd(["--users", self.users], root=self.served, users=())

    def test_rates_hold_within_ten_percent_over_ten_seconds(self):
        root = os.path.join(self.work, "rated")
        os.mkdir(root)
        size = 10 * 1000 * 1000
        with open(os.path.join(root, "ten.bin"), "wb") as f:
            f.write(os.urandom(size))
        passwd(self.users, "ann", "root=" + root, "download-rate=1000000", "upload-rate=1000000")
        source = os.path.join(self.work, "source.bin")
        shutil.copy(os.path.join(root, "ten.bin"), source)
        with self.server() as server:
            url = "ftp://127.0.0.1:%d/" % server.port
            for direction, args in (("down", ["-o", os.devnull, url + "ten.bin"]),
                                    ("up", ["-T", source, url + "up.bin"])):
                with self.subTest(direction=direction):
                    started = time.monotonic()
                    subprocess.run(["curl", "-sS", "--max-time", "40", "-u", "ann:pw"] + args, check=True,
                                   capture_output=True, timeout=TIMEOUT)
                    rate = size / (time.monotonic() - started)
                    self.assertGreater(rate, 0.9e6, direction)
                    self.assertLess(rate, 1.1e6, direction)
        self.assertEqual(os.path.getsize(os.path.join(root, "up.bin")), size)

    def test_quotas_refuse_before_and_during_an_upload_and_survive_a_restart(self):
        root = os.path.join(self.work, "limited")
        os.mkdir(root)
        passwd(self.users, "ann", "root=" + root, "quota-bytes=100000", "quota-files=3")

        def store(ftp, name, size):
            try:
                return ftp.storbinary("STOR " + name, io.BytesIO(b"x" * size))
            except ftplib.error_perm as e:
                return str(e)

        with self.server() as server:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", server.port, timeout=TIMEOUT)
            ftp.login("ann", "pw")
            self.assertTrue(store(ftp, "a.bin", 60000).startswith("226"))
            # Cut where the quota ends; what fit stays.
            self.assertEqual(store(ftp, "b.bin", 60000), EXCEEDED)
            self.assertEqual(os.path.getsize(os.path.join(root, "b.bin")), 40000)
            # Full: refused before a byte moves, and no file is made.
            self.assertEqual(store(ftp, "c.bin", 10), EXCEEDED)
            self.assertFalse(os.path.exists(os.path.join(root, "c.bin")))
            # A deletion gives its bytes back; so does a file replaced by a smaller one.
            ftp.delete("b.bin")
            self.assertTrue(store(ftp, "a.bin", 30000).startswith("226"))
            self.assertTrue(store(ftp, "c.bin", 70000).startswith("226"))
            self.assertEqual(store(ftp, "d.bin", 1), EXCEEDED)
            ftp.quit()
        # Another start counts what lies in the tree: still full.
        with self.server() as server:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", server.port, timeout=TIMEOUT)
            ftp.login("ann", "pw")
            self.assertEqual(store(ftp, "d.bin", 1), EXCEEDED)
            ftp.delete("c.bin")
            self.assertTrue(store(ftp, "d.bin", 10).startswith("226"))
            self.assertTrue(store(ftp, "e.bin", 10).startswith("226"))
            # Three files: a fourth new one is refused, whatever bytes are left.
            self.assertEqual(store(ftp, "f.bin", 10), EXCEEDED)
            ftp.quit()
        self.assertIn("counted 2 files under the roots of accounts with quotas", server.stderr_text)


if __name__ == "__main__":
    unittest.main()
