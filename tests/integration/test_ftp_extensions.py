"""The extension module that quorftpd attaches by default, with the clients people use:
listings of directories with ls options, MLSD/MLST/MDTM/MFMT, FEAT in RFC 2389 form, OPTS
UTF8 before login, SITE CHMOD, all inside the root; and --strict, which gives the engine's
documented behaviour back."""

import calendar
import ftplib
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from ftptest import TIMEOUT, QuorFtpd, RawSession
from test_ftp_containment import snapshot, transfer
from test_ftp_tls import Pki, ftplib_client

OLD = calendar.timegm((2001, 3, 7, 12, 0, 0))
NO_SUCH = b"550 No such file or directory.\r\n"
LOGIN_FIRST = b"530 Please login with USER and PASS.\r\n"
PLAIN_FEAT = (b"211-Features:\r\n EPRT\r\n EPSV\r\n MDTM\r\n MFMT\r\n"
              b" MLST type*;size*;modify*;perm*;unique*;\r\n REST STREAM\r\n SIZE\r\n TVFS\r\n"
              b" UTF8\r\n211 End\r\n")


def make_tree(root, outside):
    """pub/ with a file, a dot file, a subdirectory, a link inside and links that lead out."""
    os.makedirs(os.path.join(root, "pub", "sub"))
    os.makedirs(outside)
    files = {"pub/a.txt": b"abc", "pub/.dot": b"d", "pub/sub/b.txt": b"bb"}
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    with open(os.path.join(outside, "secret"), "wb") as f:
        f.write(b"secret")
    os.chmod(os.path.join(root, "pub/a.txt"), 0o640)
    os.utime(os.path.join(root, "pub/a.txt"), (OLD, OLD))
    os.utime(os.path.join(outside, "secret"), (OLD, OLD))
    os.symlink("a.txt", os.path.join(root, "pub", "alias"))
    os.symlink(os.path.join(outside, "secret"), os.path.join(root, "pub", "file-out"))
    os.symlink(outside, os.path.join(root, "pub", "dir-out"))
    os.symlink("../../outside/new", os.path.join(root, "pub", "dangling-out"))


class ServerCase(RawSession, unittest.TestCase):
    server_args = ()

    @classmethod
    def setUpClass(cls):
        cls.server = QuorFtpd(cls.server_args)
        cls.outside = os.path.join(os.path.dirname(cls.server.root), "outside")
        make_tree(cls.server.root, cls.outside)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def listing(self, client, line):
        first, data, final = transfer(client, line)
        self.assertTrue(first.startswith(b"150 "), (line, first))
        self.assertEqual(final, b"226 Transfer complete.\r\n")
        return data


class Replies(ServerCase):
    def test_before_login(self):
        client = self.connect(login=False)
        self.exchange(client, [
            (b"OPTS UTF8 ON\r\n", b"200 UTF8 mode always on.\r\n"),
            (b"opts utf8 off\r\n", b"504 UTF8 mode cannot be turned off.\r\n"),
            (b"FEAT\r\n", PLAIN_FEAT),
            (b"MDTM pub/a.txt\r\n", LOGIN_FIRST),
            (b"MLSD\r\n", LOGIN_FIRST),
            (b"LIST\r\n", LOGIN_FIRST),
        ])

    def test_control_connection_answers(self):
        client = self.connect()
        self.exchange(client, [
            (b"MDTM pub/a.txt\r\n", b"213 20010307120000\r\n"),
            (b"MDTM pub/alias\r\n", b"213 20010307120000\r\n"),
            (b"MDTM pub\r\n", b"550 Not a plain file.\r\n"),
            (b"SIZE pub/a.txt\r\n", b"213 3\r\n"),
            (b"OPTS MLST type;size;\r\n", b"200 MLST OPTS type;size;\r\n"),
            (b"MLST pub/a.txt\r\n", b"250-Listing pub/a.txt\r\n type=file;size=3; pub/a.txt\r\n250 End.\r\n"),
            (b"FEAT\r\n", PLAIN_FEAT.replace(b"type*;size*;modify*;perm*;unique*;",
                                             b"type*;size*;modify;perm;unique;")),
            (b"OPTS FOO\r\n", b"501 Option not understood.\r\n"),
            (b"MFMT 20200102030405\r\n", b"501 Syntax error: a path is needed.\r\n"),
            (b"MFMT 2020 pub/a.txt\r\n", b"501 Syntax error: the time is YYYYMMDDHHMMSS, UTC.\r\n"),
        ])

    def test_mfmt_and_chmod_inside_the_root_only(self):
        client = self.connect()
        target = os.path.join(self.server.root, "pub", "sub", "b.txt")
        self.exchange(client, [
            (b"MFMT 20200102030405 pub/sub/b.txt\r\n", b"213 Modify=20200102030405; pub/sub/b.txt\r\n"),
            (b"SITE CHMOD 604 pub/sub/b.txt\r\n", b"200 SITE CHMOD command successful.\r\n"),
            (b"SITE CHMOD 4755 pub/sub/b.txt\r\n",
             b"550 SITE CHMOD: only the permission bits (0 to 777) may be set.\r\n"),
        ])
        self.assertEqual(os.stat(target).st_mtime, calendar.timegm((2020, 1, 2, 3, 4, 5)))
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o604)
        before = snapshot(self.outside)
        for path in (b"../outside/secret", b"/../../outside/secret", b"pub/file-out", b"pub/dir-out/secret",
                     b"pub/dangling-out", b"pub/dir-out"):
            self.exchange(client, [
                (b"MFMT 20200102030405 " + path + b"\r\n", NO_SUCH),
                (b"SITE CHMOD 777 " + path + b"\r\n", NO_SUCH),
                (b"MDTM " + path + b"\r\n", NO_SUCH),
                (b"MLST " + path + b"\r\n", NO_SUCH),
                (b"MLSD " + path + b"\r\n", NO_SUCH),
            ])
            for verb in (b"LIST -a ", b"NLST ", b"MLSD "):
                self.assertEqual(transfer(client, verb + path + b"\r\n")[0], NO_SUCH, (verb, path))
        self.assertEqual(snapshot(self.outside), before)

    def test_listings(self):
        client = self.connect()
        cases = [
            (b"NLST pub\r\n", b"a.txt\r\nalias\r\nsub\r\n"),
            (b"NLST -a pub\r\n", b".\r\n..\r\n.dot\r\na.txt\r\nalias\r\nsub\r\n"),
            (b"NLST pub/*.txt\r\n", b"pub/a.txt\r\n"),
            (b"NLST -R pub\r\n", b"pub:\r\na.txt\r\nalias\r\nsub\r\n\r\npub/sub:\r\nb.txt\r\n"),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.listing(client, line), expected)
        long_lines = self.listing(client, b"LIST -la pub\r\n").split(b"\r\n")
        self.assertIn(b"-rw-r-----    1 owner    group            3 Mar  7  2001 a.txt", long_lines)
        self.assertEqual([l[:1] + l.split(b" ")[-1:][0] for l in long_lines if l],
                         [b"d.", b"d..", b"-.dot", b"-a.txt", b"-alias", b"dsub"])
        self.assertNotIn(b"out", self.listing(client, b"LIST -a pub\r\n"))
        mlsd = self.listing(client, b"MLSD pub\r\n").split(b"\r\n")
        self.assertIn(b"type=file;size=3;modify=20010307120000;perm=rawdf;unique=", mlsd[1][:57])
        self.assertEqual([l.split(b"; ")[-1] for l in mlsd if l], [b".dot", b"a.txt", b"alias", b"sub"])
        self.assertEqual(client.command(b"MLSD pub/a.txt\r\n"), b"501 Not a directory.\r\n")


class Strict(ServerCase):
    server_args = ("--strict",)

    def test_the_documented_behaviour(self):
        client = self.connect(login=False)
        self.exchange(client, [(b"OPTS UTF8 ON\r\n", b"500 Please login with USER and PASS.\r\n")])
        self.assertEqual(client.login(), b"230 User ann logged in.\r\n")
        self.exchange(client, [
            (b"MDTM pub/a.txt\r\n", b"500 Command not understood.\r\n"),
            (b"SITE CHMOD 777 pub/a.txt\r\n", b"502 SITE command not implemented.\r\n"),
        ])
        self.assertIn(b"211- SIZE\r\n", client.command(b"FEAT\r\n"))
        own = self.listing(client, b"LIST pub\r\n")
        self.assertTrue(own.startswith(b"dr-xr-xr-x   1 owner    group") and own.endswith(b" pub\r\n"), own)
        self.assertEqual(self.listing(client, b"NLST -a pub\r\n"), b"")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.server.root, "pub/a.txt")).st_mode), 0o640)


class Clients(ServerCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quor-ext-clients-")
        self.addCleanup(shutil.rmtree, self.work)

    def run_client(self, args, cwd=None):
        done = subprocess.run(args, capture_output=True, timeout=120, cwd=cwd or self.work)
        self.assertEqual(done.returncode, 0, (args, done.stdout[-2000:], done.stderr[-2000:]))
        return done.stdout

    def test_ftplib(self):
        ftp = ftplib.FTP(timeout=TIMEOUT)
        ftp.connect("127.0.0.1", self.server.port)
        self.assertEqual(ftp.sendcmd("OPTS UTF8 ON"), "200 UTF8 mode always on.")
        ftp.login("ann", "secret")
        facts = dict(ftp.mlsd("pub"))
        self.assertEqual(sorted(facts), [".dot", "a.txt", "alias", "sub"])
        self.assertEqual(facts["a.txt"]["size"], "3")
        self.assertEqual(facts["a.txt"]["modify"], "20010307120000")
        self.assertEqual(facts["sub"]["type"], "dir")
        self.assertEqual(ftp.nlst("pub"), ["a.txt", "alias", "sub"])
        self.assertEqual(ftp.sendcmd("MDTM pub/a.txt"), "213 20010307120000")
        ftp.quit()

    def test_curl_keeps_the_remote_time(self):
        url = "ftp://127.0.0.1:%d/pub/a.txt" % self.server.port
        out = os.path.join(self.work, "a.txt")
        self.run_client(["curl", "-sS", "--max-time", "30", "-u", "ann:secret", "-R", "-o", out, url])
        self.assertEqual(os.stat(out).st_mtime, OLD)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"abc")

    def lftp(self, *commands):
        script = ["set net:max-retries 1", "set net:timeout 10", "set cmd:fail-exit true",
                  "open -u ann,secret ftp://127.0.0.1:%d" % self.server.port] + list(commands) + ["bye"]
        return self.run_client(["lftp", "-c", "; ".join(script)])

    def test_lftp_ls_and_mirror_up_keep_modes_and_times(self):
        # lftp lists through MLSD, which shows dot files.
        self.assertEqual(self.lftp("cls -1 pub"), b"pub/.dot\npub/a.txt\npub/alias\npub/sub/\n")
        self.assertIn(b"a.txt", self.lftp("ls pub"))
        local = os.path.join(self.work, "up")
        os.makedirs(os.path.join(local, "inner"))
        modes = {"one.txt": 0o640, "inner/two.sh": 0o750, "inner/three": 0o604}
        for name, mode in modes.items():
            with open(os.path.join(local, name), "wb") as f:
                f.write(name.encode() * 100)
            os.chmod(os.path.join(local, name), mode)
            os.utime(os.path.join(local, name), (OLD, OLD))
        self.lftp("mirror -R -v %s mirrored" % local)
        for name, mode in modes.items():
            with self.subTest(name=name):
                remote = os.path.join(self.server.root, "mirrored", name)
                with open(remote, "rb") as f:
                    self.assertEqual(f.read(), name.encode() * 100)
                self.assertEqual(stat.S_IMODE(os.stat(remote).st_mode), mode)
                self.assertEqual(os.stat(remote).st_mtime, OLD)
        # A second run finds nothing to do: sizes and times match.
        self.assertNotIn(b"Transferring", self.lftp("mirror -R -v %s mirrored" % local))

    def test_wget_mirrors_a_tree(self):
        self.run_client(["wget", "-q", "-m", "-nH", "--timeout=10", "--tries=1",
                         "ftp://ann:secret@127.0.0.1:%d/pub/" % self.server.port])
        for name, data in (("pub/a.txt", b"abc"), ("pub/sub/b.txt", b"bb"), ("pub/.dot", b"d")):
            with open(os.path.join(self.work, name), "rb") as f:
                self.assertEqual(f.read(), data)
        # An old file's LIST line carries its day, not its time (as ls writes it).
        self.assertLess(abs(os.stat(os.path.join(self.work, "pub/a.txt")).st_mtime - OLD), 86400)
        self.assertFalse(os.path.exists(os.path.join(self.work, "pub/file-out")))

    def test_rclone_walks_copies_checks_and_purges(self):
        if not shutil.which("rclone"):
            self.skipTest("rclone is not installed")
        config = os.path.join(self.work, "rclone.conf")
        obscured = self.run_client(["rclone", "obscure", "secret"]).decode().strip()
        with open(config, "w") as f:
            f.write("[q]\ntype = ftp\nhost = 127.0.0.1\nport = %d\nuser = ann\npass = %s\n"
                    % (self.server.port, obscured))
        rclone = ["rclone", "--config", config, "--contimeout", "10s", "--timeout", "20s", "--retries", "1"]
        self.assertEqual(self.run_client(rclone + ["lsf", "-R", "q:pub"]).split(),
                         [b".dot", b"a.txt", b"alias", b"sub/", b"sub/b.txt"])
        local = os.path.join(self.work, "tree")
        os.makedirs(os.path.join(local, "x"))
        with open(os.path.join(local, "x", "one"), "wb") as f:
            f.write(b"one" * 1000)
        self.run_client(rclone + ["copy", local, "q:rclone-up"])
        self.run_client(rclone + ["check", local, "q:rclone-up"])
        self.run_client(rclone + ["copy", "q:pub/sub", os.path.join(self.work, "down")])
        with open(os.path.join(self.work, "down", "b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"bb")
        self.run_client(rclone + ["purge", "q:rclone-up"])
        self.assertFalse(os.path.exists(os.path.join(self.server.root, "rclone-up")))

    def test_ncftpget_fetches_a_tree(self):
        if not shutil.which("ncftpget"):
            self.skipTest("ncftp is not installed")
        self.run_client(["ncftpget", "-R", "-t", "20", "-u", "ann", "-p", "secret", "-P", str(self.server.port),
                         "127.0.0.1", ".", "/pub"])
        with open(os.path.join(self.work, "pub", "sub", "b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"bb")

    def test_tnftp_reads_the_features(self):
        if not shutil.which("tnftp"):
            self.skipTest("tnftp is not installed")
        with open(os.path.join(self.work, ".netrc"), "w") as f:
            f.write("machine 127.0.0.1 login ann password secret\n")
        os.chmod(os.path.join(self.work, ".netrc"), 0o600)
        done = subprocess.run(["tnftp", "-n", "-p", "127.0.0.1", str(self.server.port)],
                              input=b"user ann secret\nfeat\nsize pub/a.txt\nmodtime pub/a.txt\nquit\n",
                              capture_output=True, timeout=60, cwd=self.work, env=dict(os.environ, HOME=self.work))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"pub/a.txt\t3", done.stdout)
        self.assertIn(b"2001", done.stdout)


class Tls(unittest.TestCase):
    """FEAT names AUTH TLS, PBSZ and PROT in both modes, so that lftp protects its data
    connections on an implicit server without being told."""

    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.servers = {}
        for mode in ("explicit", "implicit"):
            server = QuorFtpd(["--auth", mode] + cls.pki.server_args())
            make_tree(server.root, os.path.join(os.path.dirname(server.root), "outside"))
            cls.servers[mode] = server.start()

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.stop()
        cls.pki.cleanup()

    def test_feat_and_mlsd_in_both_modes(self):
        for mode, server in self.servers.items():
            with self.subTest(mode=mode):
                client = ftplib_client(mode, server.port, self.pki.client_context())
                if mode == "explicit":
                    client.auth()
                feat = client.sendcmd("FEAT").split("\n")
                self.assertEqual(feat[:4], ["211-Features:", " AUTH TLS", " PBSZ", " PROT"])
                self.assertEqual(feat[-1], "211 End")
                client.login("ann", "secret")
                client.prot_p()
                self.assertEqual(sorted(name for name, _ in client.mlsd("pub")), [".dot", "a.txt", "alias", "sub"])
                client.quit()

    def test_mlsd_without_prot_p_is_refused_like_every_transfer(self):
        # A client that never asked for protection would wait in the clear for a handshake.
        client = ftplib_client("explicit", self.servers["explicit"].port, self.pki.client_context())
        client.login("ann", "secret")
        client.sendcmd("PASV")
        with self.assertRaisesRegex(ftplib.error_perm, "^522 "):
            client.sendcmd("MLSD pub")
        client.quit()

    def test_lftp_implicit_with_its_default_settings(self):
        server = self.servers["implicit"]
        with tempfile.TemporaryDirectory(prefix="quor-ext-lftp-") as work:
            script = "; ".join([
                "set ssl:ca-file " + self.pki.ca, "set net:max-retries 1", "set net:timeout 10",
                "set cmd:fail-exit true", "open -u ann,secret ftps://127.0.0.1:%d" % server.port,
                "ls pub", "get pub/a.txt -o " + os.path.join(work, "a.txt"), "bye"])
            done = subprocess.run(["lftp", "-c", script], capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn(b"a.txt", done.stdout)
            with open(os.path.join(work, "a.txt"), "rb") as f:
                self.assertEqual(f.read(), b"abc")


if __name__ == "__main__":
    unittest.main()
