"""quorftpd for sites with several customers: each account in a root of its own (nothing
crosses between roots, however a path is written), rights per account as a table against
every command, the per-account session limit, accounts' settings kept by passwd, and
anonymous downloads with a drop box, through ftplib, curl and lftp."""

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
from ftptest import QUORFTPD, QuorFtpd, passwd  # noqa: E402

TIMEOUT = 30
SOURCE_DIR = os.environ.get("QUOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))




def write(path, data=b"data\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree(root):
    """Every path below root with its bytes (None for a directory or link) and mode."""
    found = {}
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(directory, name)
            st = os.lstat(path)
            data = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    data = f.read()
            found[os.path.relpath(path, root)] = (data, st.st_mode, st.st_mtime)
    return found


def attempt(ftp, action):
    """The reply code of an action: its own for a refusal, 2xx for one that went through."""
    try:
        reply = action(ftp)
        return int(str(reply)[:3]) if isinstance(reply, str) and reply[:3].isdigit() else 226
    except ftplib.error_perm as e:
        return int(str(e)[:3])
    except ftplib.error_temp as e:
        return int(str(e)[:3])


def upload(name, data=b"new\n"):
    return lambda ftp: ftp.storbinary("STOR " + name, io.BytesIO(data))


def download(name):
    return lambda ftp: ftp.retrbinary("RETR " + name, lambda block: None)


def listing(path=""):
    return lambda ftp: ftp.retrlines("LIST " + path if path else "LIST", lambda line: None)


class SitesTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quorftpd-sites-")
        self.users = os.path.join(self.work, "users")
        self.logs = os.path.join(self.work, "logs")
        os.mkdir(self.logs)
        self.served = os.path.join(self.work, "served")
        os.mkdir(self.served)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def server(self, *extra):
        return QuorFtpd(["--users", self.users, "--log-dir", self.logs, "--login-failure-delay", "1",
                         "--max-address-failures", "0"] + list(extra), root=self.served, users=())

    def login(self, server, user, password="pw"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.port, timeout=TIMEOUT)
        ftp.login(user, password)
        return ftp

    def log_text(self):
        text = ""
        for name in os.listdir(self.logs):
            with open(os.path.join(self.logs, name), errors="replace") as f:
                text += f.read()
        return text

    def test_nothing_crosses_between_the_roots_of_two_accounts(self):
        ann, bob = os.path.join(self.work, "ann"), os.path.join(self.work, "bob")
        write(os.path.join(ann, "mine.txt"), b"ann's\n")
        write(os.path.join(bob, "secret.txt"), b"bob's\n")
        write(os.path.join(bob, "dir", "inner.txt"), b"inner\n")
        write(os.path.join(self.served, "served.txt"), b"the server root's\n")
        os.symlink("../bob", os.path.join(ann, "up-link"))
        os.symlink(bob, os.path.join(ann, "abs-link"))
        os.symlink(os.path.join(bob, "secret.txt"), os.path.join(ann, "file-link"))
        passwd(self.users, "ann", "pw", "root=" + ann)
        passwd(self.users, "bob", "pw", "root=" + bob)
        bob_before, served_before = tree(bob), tree(self.served)
        targets = ["../bob/secret.txt", "/../bob/secret.txt", "up-link/secret.txt", "abs-link/secret.txt",
                   "file-link", "../../" + os.path.relpath(bob, "/") + "/secret.txt",
                   os.path.join(bob, "secret.txt"), "/../served/served.txt", "..\\bob\\secret.txt"]
        with self.server() as server:
            ftp = self.login(server, "ann")
            self.assertEqual(ftp.pwd(), "/")
            names = []
            ftp.retrlines("NLST", names.append)
            # Links that lead out of the root are not even shown.
            self.assertEqual(names, ["mine.txt"])
            got = []
            ftp.retrbinary("RETR /mine.txt", got.append)
            self.assertEqual(b"".join(got), b"ann's\n")
            for target in targets:
                directory = target.rsplit("/", 1)[0] if "/" in target else target
                cases = {
                    "RETR": download(target),
                    "SIZE": lambda f, t=target: f.sendcmd("SIZE " + t),
                    "MDTM": lambda f, t=target: f.sendcmd("MDTM " + t),
                    "MLST": lambda f, t=target: f.sendcmd("MLST " + t),
                    "DELE": lambda f, t=target: f.sendcmd("DELE " + t),
                    "RNFR": lambda f, t=target: f.sendcmd("RNFR " + t),
                    "APPE": lambda f, t=target: f.storbinary("APPE " + t, io.BytesIO(b"x")),
                    "STOR": upload(target),
                    "SITE CHMOD": lambda f, t=target: f.sendcmd("SITE CHMOD 777 " + t),
                    "MFMT": lambda f, t=target: f.sendcmd("MFMT 20000101000000 " + t),
                    "CWD": lambda f, d=directory: f.sendcmd("CWD " + d),
                    "MKD": lambda f, d=directory: f.sendcmd("MKD " + d + "/new"),
                    "RMD": lambda f, d=directory: f.sendcmd("RMD " + d),
                }
                for verb, action in cases.items():
                    with self.subTest(target=target, verb=verb):
                        code = attempt(ftp, action)
                        self.assertGreaterEqual(code, 400, "%s %s went through" % (verb, target))
                        if verb == "CWD":
                            self.assertEqual(ftp.pwd(), "/")
                for verb, action in {"LIST": listing(directory), "MLSD": lambda f, d=directory: list(f.mlsd(d))}.items():
                    with self.subTest(target=directory, verb=verb):
                        lines = []
                        try:
                            if verb == "LIST":
                                ftp.retrlines("LIST " + directory, lines.append)
                            else:
                                lines = [name for name, _ in ftp.mlsd(directory)]
                        except ftplib.error_perm:
                            pass
                        self.assertFalse([l for l in lines if "secret" in str(l) or "inner" in str(l)], lines)
            ftp.quit()
        self.assertEqual(tree(bob), bob_before)
        self.assertEqual(tree(self.served), served_before)

    def test_rights_as_a_table_against_every_command(self):
        for name, rights in (("ro", "read-only"), ("up", "upload-only"), ("all", "full"),
                             ("nodel", "list+download+upload+mkdir")):
            root = os.path.join(self.work, name)
            write(os.path.join(root, "old.txt"), b"old\n")
            os.makedirs(os.path.join(root, "gone"))
            passwd(self.users, name, "pw", "root=" + root, "rights=" + rights)
        Y, N = True, False
        # verb: read-only, upload-only, full, list+download+upload+mkdir
        table = [
            ("LIST", listing(), (Y, N, Y, Y)),
            ("MLSD", lambda f: list(f.mlsd()), (Y, N, Y, Y)),
            ("RETR", download("old.txt"), (Y, N, Y, Y)),
            ("STOR new", upload("new.txt"), (N, Y, Y, Y)),
            ("STOR over", upload("old.txt", b"replaced\n"), (N, N, Y, N)),
            ("APPE", lambda f: f.storbinary("APPE old.txt", io.BytesIO(b"more\n")), (N, N, Y, N)),
            ("MKD", lambda f: f.sendcmd("MKD made"), (N, N, Y, Y)),
            ("RMD", lambda f: f.sendcmd("RMD gone"), (N, N, Y, N)),
            ("RNFR", lambda f: f.sendcmd("RNFR old.txt") and f.sendcmd("RNTO renamed.txt"), (N, N, Y, N)),
            ("SITE CHMOD", lambda f: f.sendcmd("SITE CHMOD 600 old.txt"), (N, N, Y, N)),
            ("MFMT", lambda f: f.sendcmd("MFMT 20000101000000 old.txt"), (N, N, Y, N)),
            ("DELE", lambda f: f.sendcmd("DELE old.txt"), (N, N, Y, N)),
        ]
        with self.server() as server:
            for column, name in enumerate(("ro", "up", "all", "nodel")):
                root = os.path.join(self.work, name)
                for verb, action, allowed in table:
                    with self.subTest(user=name, verb=verb):
                        # Each row on a fresh tree: a refusal must change nothing.
                        write(os.path.join(root, "old.txt"), b"old\n")
                        os.makedirs(os.path.join(root, "gone"), exist_ok=True)
                        before = tree(root)
                        ftp = self.login(server, name)
                        code = attempt(ftp, action)
                        ftp.quit()
                        if allowed[column]:
                            self.assertLess(code, 400, verb)
                        else:
                            self.assertIn(code, (550, 553), verb)
                            self.assertEqual(tree(root), before, verb)
                        for leftover in ("new.txt", "made", "renamed.txt"):
                            path = os.path.join(root, leftover)
                            if os.path.isdir(path):
                                os.rmdir(path)
                            elif os.path.exists(path):
                                os.unlink(path)
        log = self.log_text()
        self.assertRegex(log, r"\[\d+\]DELE old.txt 550\n")
        self.assertRegex(log, r"\[\d+\]STOR old.txt 550\n")

    def test_settings_survive_a_password_change_and_a_bad_line_stops_the_start(self):
        root = os.path.join(self.work, "made-at-login")
        passwd(self.users, "ann", "first", "root=" + root, "mkroot=yes", "sessions=1")
        passwd(self.users, "ann", "second")
        with open(self.users) as f:
            line = f.read().strip()
        self.assertTrue(line.startswith("ann:$y$"), line)
        self.assertTrue(line.endswith(":root=%s,mkroot=yes,sessions=1" % root), line)
        self.assertFalse(os.path.exists(root))
        with self.server() as server:
            first = self.login(server, "ann", "second")
            self.assertTrue(os.path.isdir(root))
            second = ftplib.FTP()
            second.connect("127.0.0.1", server.port, timeout=TIMEOUT)
            with self.assertRaises(ftplib.error_perm) as refused:
                second.login("ann", "second")
            self.assertIn("530 Too many sessions", str(refused.exception))
            first.quit()
            deadline = time.monotonic() + 10
            while True:
                try:
                    second.login("ann", "second")
                    break
                except ftplib.error_perm:
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.1)
            second.quit()
        bad = subprocess.run([QUORFTPD, "passwd", self.users, "ann", "--set", "colour=red"], capture_output=True,
                             text=True, timeout=TIMEOUT)
        self.assertNotEqual(bad.returncode, 0)
        self.assertIn('unknown key "colour"', bad.stderr)
        with open(self.users, "a") as f:
            f.write("bob:$y$j9T$abc$def:rights=everything\n")
        start = subprocess.run([QUORFTPD, "--users", self.users, "--root", self.served, "--port", "0"],
                               capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(start.returncode, 2)
        self.assertIn("line 2: rights:", start.stderr)

    def test_anonymous_downloads_and_a_drop_box(self):
        public = os.path.join(self.work, "pub")
        write(os.path.join(public, "readme.txt"), b"public file\n")
        os.makedirs(os.path.join(public, "incoming"))
        write(os.path.join(public, "incoming", "earlier.txt"), b"someone else's upload\n")
        write(self.users, b"")
        with self.server("--anonymous", public, "--anonymous-upload", "incoming") as server:
            url = "ftp://127.0.0.1:%d/" % server.port
            curl = subprocess.run(["curl", "-sS", "--max-time", "20", url + "readme.txt"], capture_output=True,
                                  timeout=TIMEOUT)
            self.assertEqual(curl.stdout, b"public file\n", curl.stderr)
            target = os.path.join(self.work, "lftp-got.txt")
            lftp = subprocess.run(["lftp", "-c", "set net:max-retries 1; set net:timeout 10; open -u anonymous,me@example.org "
                                   "ftp://127.0.0.1:%d; get readme.txt -o %s" % (server.port, target)],
                                  capture_output=True, text=True, timeout=TIMEOUT)
            self.assertEqual(lftp.returncode, 0, lftp.stderr)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"public file\n")
            ftp = self.login(server, "ftp", "me@example.org")
            self.assertEqual(attempt(ftp, upload("dropped.txt")), 550)
            self.assertEqual(attempt(ftp, lambda f: f.sendcmd("DELE readme.txt")), 550)
            self.assertEqual(attempt(ftp, lambda f: f.sendcmd("MKD x")), 550)
            self.assertLess(attempt(ftp, upload("incoming/dropped.txt", b"for the site\n")), 400)
            ftp.cwd("incoming")
            self.assertLess(attempt(ftp, upload("second.txt")), 400)
            self.assertEqual(attempt(ftp, upload("earlier.txt", b"overwritten\n")), 550)
            self.assertEqual(attempt(ftp, listing()), 550)
            self.assertEqual(attempt(ftp, download("earlier.txt")), 550)
            self.assertEqual(attempt(ftp, download("/incoming/dropped.txt")), 550)
            self.assertEqual(attempt(ftp, lambda f: list(f.mlsd())), 550)
            ftp.quit()
            refused = subprocess.run(["curl", "-sS", "--max-time", "20", "-T", "-", url + "new.txt"], input=b"x",
                                     capture_output=True, timeout=TIMEOUT)
            self.assertNotEqual(refused.returncode, 0)
        with open(os.path.join(public, "incoming", "dropped.txt"), "rb") as f:
            self.assertEqual(f.read(), b"for the site\n")
        with open(os.path.join(public, "incoming", "earlier.txt"), "rb") as f:
            self.assertEqual(f.read(), b"someone else's upload\n")
        self.assertFalse(os.path.exists(os.path.join(public, "dropped.txt")))
        self.assertFalse(os.path.exists(os.path.join(public, "new.txt")))
        # Named accounts still need their password.
        with self.server("--anonymous", public) as server:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", server.port, timeout=TIMEOUT)
            with self.assertRaises(ftplib.error_perm):
                ftp.login("ann", "anything")
            ftp.close()

    def test_transfers_in_the_xferlog_and_refused_logins_in_the_form_fail2ban_reads(self):
        write(os.path.join(self.served, "down.txt"), b"12345")
        passwd(self.users, "ann", "pw")
        xferlog = os.path.join(self.work, "xferlog")
        server = self.server("--xferlog", xferlog)
        with server:
            subprocess.run(["curl", "-sS", "--max-time", "20", "-u", "ann:pw", "-T", "-",
                            "ftp://127.0.0.1:%d/up%%20load.txt" % server.port], input=b"abcdefgh",
                           check=True, capture_output=True, timeout=TIMEOUT)
            got = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", "ann:pw",
                                  "ftp://127.0.0.1:%d/down.txt" % server.port], check=True,
                                 capture_output=True, timeout=TIMEOUT)
            self.assertEqual(got.stdout, b"12345")
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", server.port, timeout=TIMEOUT)
            with self.assertRaises(ftplib.error_perm):
                ftp.login("x from 10.9.8.7 for user y", "wrong")
            ftp.close()
        with open(xferlog) as f:
            lines = f.read().splitlines()
        line = r"^\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} \d+ 127\.0\.0\.1 "
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], line + r"8 /up_load\.txt b _ i r ann ftp 0 \* c$")
        self.assertRegex(lines[1], line + r"5 /down\.txt b _ o r ann ftp 0 \* c$")
        refused = [l for l in server.stderr_text.splitlines() if "login refused" in l]
        self.assertEqual(refused, ["quorftpd: login refused from 127.0.0.1 for user x from 10.9.8.7 for user y"])
        if shutil.which("fail2ban-regex"):
            log = os.path.join(self.work, "stderr.log")
            with open(log, "w") as f:
                f.write(server.stderr_text)
            filter_file = os.path.join(SOURCE_DIR, "hosts", "quorftpd", "fail2ban", "quorftpd.conf")
            result = subprocess.run(["fail2ban-regex", log, os.path.abspath(filter_file)], capture_output=True,
                                    text=True, timeout=60)
            self.assertIn("127.0.0.1", result.stdout)
            self.assertNotIn("10.9.8.7", result.stdout)


if __name__ == "__main__":
    unittest.main()
