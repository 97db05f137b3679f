"""Exact reply bytes of the login, path, file, transfer-parameter and informational
commands, the traversal attempts that must stay inside the root, and the activity log that
these commands write."""

import fcntl
import glob
import os
import unittest

from ftptest import QuorFtpd, RawSession

LOGIN_FIRST = b"530 Please login with USER and PASS.\r\n"
NO_SUCH = b"550 No such file or directory.\r\n"
DENIED = b"550 Permission denied.\r\n"
CWD_OK = b"250 CWD command successful.\r\n"


def pwd(path):
    return b'257 "' + path + b'" is current directory.\r\n'


class ServerCase(RawSession, unittest.TestCase):
    """One quorftpd per test class; every test gets its own logged-in control connection."""

    server_args = ()

    @classmethod
    def setUpClass(cls):
        cls.server = QuorFtpd(cls.server_args).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def path(self, *parts):
        return os.path.join(self.server.root, *parts)

    def write(self, name, data=b"x"):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)


class Login(ServerCase):
    def test_sequences(self):
        sequences = [
            # The name runs to the line end, so trailing blanks belong to it.
            [(b"USER  ann \r\n", b"331 Password required for ann .\r\n"),
             (b"PASS secret\r\n", b"530 Login incorrect.\r\n")],
            [(b"USER\r\n", b"530 Please login with USER and PASS.\r\n"),
             (b"USER \r\n", b"530 Please login with USER and PASS.\r\n")],
            [(b"PASS secret\r\n", b"503 Login with USER first.\r\n")],
            # The host refuses with its own status line; the session stays logged out and
            # the name is used up.
            [(b"USER ann\r\n", b"331 Password required for ann.\r\n"),
             (b"PASS wrong\r\n", b"530 Login incorrect.\r\n"),
             (b"CWD /\r\n", LOGIN_FIRST),
             (b"PASS secret\r\n", b"503 Login with USER first.\r\n")],
            [(b"USER ann\r\n", b"331 Password required for ann.\r\n"),
             (b"PASS\r\n", b"530 Login incorrect.\r\n")],
            [(b"USER bob\r\n", b"331 Password required for bob.\r\n"),
             (b"USER ann\r\n", b"331 Password required for ann.\r\n"),
             (b"PASS secret\r\n", b"230 User ann logged in.\r\n"),
             (b"PASS secret\r\n", b"503 Login with USER first.\r\n"),
             (b"ACCT x\r\n", b"530 Already logged in.\r\n")],
        ]
        for steps in sequences:
            with self.subTest(first=steps[0][0]):
                self.exchange(self.connect(login=False), steps)

    def test_commands_refused_before_login(self):
        client = self.connect(login=False)
        for verb in (b"CWD /", b"CDUP", b"PWD", b"XPWD", b"MKD a", b"RMD a", b"DELE a", b"RNFR a",
                     b"RNTO a", b"SIZE a", b"TYPE I", b"STRU F", b"SYST", b"STAT", b"HELP",
                     b"SITE x", b"SMNT x"):
            with self.subTest(verb=verb):
                self.assertEqual(client.command(verb + b"\r\n"), LOGIN_FIRST)
        self.assertEqual(client.command(b"MODE S\r\n"), b"503 Login with USER first.\r\n")
        self.assertFalse(os.path.exists(self.path("a")))


class AccountInfo(ServerCase):
    server_args = ("--request-account-info",)

    def test_sequences(self):
        sequences = [
            [(b"USER ann\r\n", b"332 Account required for ann.\r\n"),
             (b"ACCT\r\n", b"530 Account required for login.\r\n"),
             (b"ACCT sales\r\n", b"331 Password required for ann.\r\n"),
             (b"PASS secret\r\n", b"230 User ann logged in.\r\n")],
            # The account is asked for, not demanded.
            [(b"USER ann\r\n", b"332 Account required for ann.\r\n"),
             (b"PASS secret\r\n", b"230 User ann logged in.\r\n")],
        ]
        for steps in sequences:
            with self.subTest(first=steps[1][0]):
                self.exchange(self.connect(login=False), steps)


class Directories(ServerCase):
    def setUp(self):
        for d in ("pub/docs", "pub docs"):
            os.makedirs(self.path(d), exist_ok=True)

    def test_cwd_cdup_pwd(self):
        self.exchange(self.connect(), [
            (b"PWD\r\n", pwd(b"/")),
            (b"CDUP\r\n", CWD_OK),  # at the root: nowhere to go, still a success
            (b"PWD\r\n", pwd(b"/")),
            (b"CWD pub/docs\r\n", CWD_OK),
            (b"XPWD\r\n", pwd(b"/pub/docs/")),
            (b"CWD\r\n", CWD_OK),
            (b"pwd\r\n", pwd(b"/pub/docs/")),
            (b"CDUP\r\n", CWD_OK),
            (b"PWD\r\n", pwd(b"/pub/")),
            (b"CWD missing\r\n", b"550 missing: No such file or directory.\r\n"),
            (b"PWD\r\n", pwd(b"/pub/")),
            (b"CWD /\r\n", CWD_OK),
            (b"PWD\r\n", pwd(b"/")),
            (b"CWD pub docs\r\n", CWD_OK),  # two words name one directory
            (b"PWD\r\n", pwd(b"/pub docs/")),
            (b"CWD \\pub\\docs\r\n", CWD_OK),
            (b"PWD\r\n", pwd(b"/pub/docs/")),
        ])

    def test_mkd_rmd(self):
        self.write("full/file.txt")
        self.exchange(self.connect(), [
            (b"MKD made\r\n", b"257 New directory created.\r\n"),
            (b"MKD made\r\n", b"521 Directory exists.\r\n"),
            (b"XMKD made/inner\r\n", b"257 New directory created.\r\n"),
            (b"MKD absent/inner\r\n", DENIED),
            (b"MKD\r\n", b"500 'MKD': command not understood.\r\n"),
            (b"XMKD \r\n", b"500 'MKD': command not understood.\r\n"),
            (b"RMD made\r\n", b"550 Directory not empty.\r\n"),
            (b"XRMD made/inner\r\n", b"250 RMD command successful.\r\n"),
            (b"RMD made\r\n", b"250 RMD command successful.\r\n"),
            (b"RMD made\r\n", NO_SUCH),
            (b"RMD full\r\n", b"550 Directory not empty.\r\n"),
            (b"RMD full/file.txt\r\n", NO_SUCH),
            (b"RMD\r\n", b"500 'RMD': command not understood.\r\n"),
        ])
        self.assertFalse(os.path.exists(self.path("made")))
        self.assertFalse(os.path.exists(self.path("absent")))
        self.assertTrue(os.path.exists(self.path("full/file.txt")))


class EmptyRoot(ServerCase):
    def test_the_root_itself_is_not_removed(self):
        self.exchange(self.connect(), [
            (b"RMD /\r\n", DENIED),
            (b"RMD .\r\n", DENIED),
            (b"MKD /\r\n", b"521 Directory exists.\r\n"),
        ])
        self.assertTrue(os.path.isdir(self.server.root))


class Files(ServerCase):
    def test_dele(self):
        # quorftpd leaves the Delete event alone, so these are the engine's own outcomes.
        self.write("gone.txt")
        self.write("held.txt")
        os.makedirs(self.path("adir"), exist_ok=True)
        client = self.connect()
        with open(self.path("held.txt"), "rb") as held:
            # A file another transfer holds cannot be deleted under it.
            fcntl.flock(held, fcntl.LOCK_SH)
            self.exchange(client, [
                (b"DELE gone.txt\r\n", b"250 DELE command successful.\r\n"),
                (b"DELE gone.txt\r\n", NO_SUCH),
                (b"DELE adir\r\n", NO_SUCH),
                (b"DELE held.txt\r\n", b"550 File is in use.\r\n"),
                (b"DELE\r\n", b"500 'DELE': command not understood.\r\n"),
            ])
        self.assertFalse(os.path.exists(self.path("gone.txt")))
        self.assertTrue(os.path.exists(self.path("held.txt")))
        self.assertTrue(os.path.isdir(self.path("adir")))

    def test_rnfr_rnto(self):
        for name in ("a.txt", "b.txt", "two words.txt"):
            self.write("rn/" + name, name.encode())
        os.makedirs(self.path("rn/dir"), exist_ok=True)
        client = self.connect()
        self.exchange(client, [
            (b"CWD rn\r\n", CWD_OK),
            (b"RNTO x.txt\r\n", b"503 Bad sequence of commands.\r\n"),
            (b"RNFR missing.txt\r\n", NO_SUCH),
            (b"RNFR\r\n", b"500 'RNFR': command not understood.\r\n"),
            (b"RNFR a.txt\r\n", b"350 File exists, ready for destination name.\r\n"),
            (b"RNTO dir\r\n", DENIED),  # a file never replaces a directory
            (b"RNTO c.txt\r\n", b"503 Bad sequence of commands.\r\n"),
            (b"RNFR a.txt\r\n", b"350 File exists, ready for destination name.\r\n"),
            (b"NOOP\r\n", b"200 NOOP command successful.\r\n"),
            (b"RNTO\r\n", b"500 'RNTO': command not understood.\r\n"),  # keeps the source
            (b"RNTO c.txt\r\n", b"250 RNTO command successful.\r\n"),
            (b"RNFR two words.txt\r\n", b"350 File exists, ready for destination name.\r\n"),
            (b"RNTO /rn/dir/three words.txt\r\n", b"250 RNTO command successful.\r\n"),
            (b"RNFR dir\r\n", b"350 File exists, ready for destination name.\r\n"),
            (b"RNTO missing/dir\r\n", DENIED),
            (b"RNFR dir\r\n", b"350 File exists, ready for destination name.\r\n"),
            (b"RNTO dir2\r\n", b"250 RNTO command successful.\r\n"),
        ])
        self.assertEqual(sorted(os.listdir(self.path("rn"))), ["b.txt", "c.txt", "dir2"])
        with open(self.path("rn/c.txt"), "rb") as f:
            self.assertEqual(f.read(), b"a.txt")
        self.assertEqual(os.listdir(self.path("rn/dir2")), ["three words.txt"])

    def test_size(self):
        self.write("five.bin", b"12345")
        os.makedirs(self.path("sizedir"), exist_ok=True)
        big = 5 * 1024 ** 3 + 7
        with open(self.path("sparse.bin"), "wb") as f:
            os.truncate(f.fileno(), big)
        self.exchange(self.connect(), [
            (b"SIZE five.bin\r\n", b"213 5\r\n"),
            (b"SIZE /sparse.bin\r\n", b"213 %d\r\n" % big),
            (b"SIZE sizedir\r\n", NO_SUCH),
            (b"SIZE missing\r\n", NO_SUCH),
            (b"SIZE\r\n", b"500 'SIZE': command not understood.\r\n"),
        ])


class Parameters(ServerCase):
    # SITE's documented default; the extension module answers SITE CHMOD (test_ftp_extensions).
    server_args = ("--strict",)
    def test_type_stru_mode(self):
        self.exchange(self.connect(), [
            (b"TYPE A\r\n", b"200 Type set to A.\r\n"),
            (b"type i\r\n", b"200 Type set to I.\r\n"),
            (b"TYPE L 7\r\n", b"200 Type set to L (byte size 8).\r\n"),
            (b"TYPE A N\r\n", b"200 Type set to A.\r\n"),
            (b"TYPE E\r\n", b"504 Type E not implemented.\r\n"),
            (b"TYPE X\r\n", b"504 Command not implemented for that parameter.\r\n"),
            (b"TYPE\r\n", b"500 Command not understood.\r\n"),
            (b"TYPE AB\r\n", b"500 Command not understood.\r\n"),
            (b"STRU F\r\n", b"200 STRU F ok.\r\n"),
            (b"stru f\r\n", b"200 STRU F ok.\r\n"),
            (b"STRU R\r\n", b"504 Unimplemented STRU type.\r\n"),
            (b"STRU p\r\n", b"504 Unimplemented STRU type.\r\n"),
            (b"STRU Z\r\n", b"504 Command not implemented for that parameter.\r\n"),
            (b"MODE s\r\n", b"200 MODE S ok.\r\n"),
            (b"mode b\r\n", b"504 Unimplemented MODE type.\r\n"),
            (b"MODE C\r\n", b"504 Unimplemented MODE type.\r\n"),
            (b"MODE Q\r\n", b"504 Command not implemented for that parameter.\r\n"),
            (b"MODE\r\n", b"500 Command not understood.\r\n"),
        ])

    def test_informational(self):
        self.exchange(self.connect(), [
            (b"SYST\r\n", b"215 UNIX Type: L8\r\n"),
            (b"STAT\r\n", b"211 \r\n"),
            (b"STAT /pub\r\n", b"211 \r\n"),  # a path is not listed
            (b"SITE CHMOD 755 x\r\n", b"502 SITE command not implemented.\r\n"),
            (b"SMNT /mnt\r\n", b"502 SMNT command not implemented.\r\n"),
            (b"HELP\r\n",
             b"214-The following commands are recognized.\r\n"
             b"214-USER    PASS    CWD    CDUP    SMNT    QUIT\r\n"
             b"214-REIN    PORT    PASV   TYPE    STRU    MODE\r\n"
             b"214-RETR    STOR    STOU   APPE    ALLO    REST\r\n"
             b"214-RNFR    RNTO    ABOR   DELE    RMD     MKD\r\n"
             b"214-PWD     LIST    NLST   SITE    SYST    STAT\r\n"
             b"214-HELP    NOOP    SIZE\r\n"
             b"214 Help command successful.\r\n"),
        ])


class TwoLineStatus(ServerCase):
    server_args = ("--status", "a\r\nb", "--system-name", "")

    def test_stat_and_empty_system_name(self):
        self.exchange(self.connect(), [
            (b"STAT\r\n", b"211-a\r\n211 b\r\n"),
            (b"SYST\r\n", b"215 \r\n"),
        ])


class Traversal(ServerCase):
    """Every path command, given every way out of the root, leaves the world outside as it
    was: nothing created, renamed or deleted beside or above the root."""

    # Each of these fails for every command.
    ESCAPES = [
        "..", "../..", "/..", "\\..\\..", "pub/../..", "C:\\Windows", "out", "out/..",
        "../victim.txt", "/../victim.txt", "\\..\\victim.txt", "pub/../../victim.txt",
        "../victimdir", "/../victimdir", "out/secret.txt", "out/emptydir", "out/../victim.txt",
        "../rootdata/f.txt", "../rootdata/emptydir", "../ROOT/f.txt", "../ROOT/emptydir",
    ]
    # Absolute host paths are client paths from the root: they may name something below
    # the root (MKD /etc makes the root's own etc), never the host's.
    HOST_PATHS = ["/etc", "/etc/passwd"]

    def setUp(self):
        # Beside the root: a sibling sharing its name's prefix, a case variant of it, and a
        # directory that a link inside the root points to.
        self.parent = os.path.dirname(self.server.root)
        for d in ("victimdir", "outside/emptydir", "rootdata/emptydir", "ROOT/emptydir"):
            os.makedirs(os.path.join(self.parent, d), exist_ok=True)
        for f in ("victim.txt", "outside/secret.txt", "rootdata/f.txt", "ROOT/f.txt"):
            with open(os.path.join(self.parent, f), "wb") as out:
                out.write(b"keep")
        if not os.path.islink(self.path("out")):
            os.symlink(os.path.join(self.parent, "outside"), self.path("out"))
        self.before = self.snapshot()

    def snapshot(self):
        seen = {}
        for top, dirs, files in os.walk(self.parent):
            for name in dirs + files:
                full = os.path.join(top, name)
                if full != self.server.root and not full.startswith(self.server.root + os.sep):
                    st = os.lstat(full)
                    seen[os.path.relpath(full, self.parent)] = (st.st_mode, st.st_size, st.st_mtime_ns)
        return seen

    def test_every_path_command_stays_inside(self):
        client = self.connect()
        host_victim = os.path.join(self.parent, "victim.txt")
        for path in self.ESCAPES + self.HOST_PATHS + [host_victim]:
            p = path.encode()
            attempts = [
                [b"CWD " + p], [b"MKD " + p], [b"MKD " + p + b"/new"], [b"XMKD " + p + b"\\new"],
                [b"RMD " + p], [b"DELE " + p], [b"RNFR " + p], [b"SIZE " + p],
                [b"RNFR pub/a.txt", b"RNTO " + p], [b"RNFR pub/a.txt", b"RNTO " + p + b"/moved"],
            ]
            for lines in attempts:
                with self.subTest(lines=lines):
                    self.write("pub/a.txt")
                    self.assertEqual(client.command(b"CWD /\r\n"), CWD_OK)
                    replies = [client.command(line + b"\r\n") for line in lines]
                    for reply in replies[:-1]:
                        self.assertEqual(reply, b"350 File exists, ready for destination name.\r\n")
                    if path in self.ESCAPES:
                        self.assertEqual(replies[-1][:1], b"5", replies[-1])
        # A refused RNTO clears the pending source; a refused RNFR never set one.
        self.assertEqual(client.command(b"RNTO z\r\n"), b"503 Bad sequence of commands.\r\n")
        self.assertEqual(self.snapshot(), self.before)
        self.assertTrue(os.path.islink(self.path("out")))


class ActivityLog(unittest.TestCase):
    def test_entries_of_the_commands(self):
        server = QuorFtpd()
        log_dir = os.path.join(os.path.dirname(server.root), "logs")  # created by the server
        server.start(("--log-dir", log_dir))
        self.addCleanup(server.stop)
        client = server.client()
        self.addCleanup(client.close)
        client.reply()
        steps = [
            (b"USER ann\r\n", b"USER", b"ann", b"331"),
            (b"PASS secret\r\n", b"PASS", b"-", b"230"),
            (b"XMKD made\r\n", b"MKD", b"made", b"257"),
            (b"XPWD\r\n", b"PWD", b"-", b"257"),
            (b"CWD made\r\n", b"CWD", b"made", b"250"),
            (b"CDUP\r\n", b"CDUP", b"-", b"250"),
            (b"XRMD made\r\n", b"RMD", b"made", b"250"),
            (b"DELE missing\r\n", b"DELE", b"missing", b"550"),
            (b"RNFR missing\r\n", b"RNFR", b"missing", b"550"),
            (b"SIZE missing\r\n", b"SIZE", b"missing", b"550"),
            (b"TYPE I\r\n", b"TYPE", b"I", b"200"),
            (b"MODE S\r\n", b"MODE", b"S", b"200"),
            (b"STRU F\r\n", b"STRU", b"F", b"200"),
            (b"SYST\r\n", b"SYST", b"-", b"215"),
            (b"STAT\r\n", b"STAT", b"-", b"211"),
            (b"HELP\r\n", b"HELP", b"-", b"214"),
            (b"SITE X\r\n", b"SITE", b"X", b"502"),
            (b"NOOP\r\n", None, None, None),  # not logged
            (b"QUIT\r\n", b"QUIT", b"-", b"221"),
        ]
        for line, *_ in steps:
            client.command(line)
        self.assertTrue(client.closed_by_peer())  # QUIT's line is written before the close

        entries = []
        for name in sorted(glob.glob(os.path.join(log_dir, "QUOR*.log"))):
            with open(name, "rb") as f:
                lines = f.read().split(b"\r\n")
            self.assertEqual(lines[0], b"#Version: 1.0")
            entries += [l.split(b" ") for l in lines if l and not l.startswith(b"#")]
        port = str(server.port).encode()
        for entry in entries:
            self.assertEqual(entry[1:4], [b"127.0.0.1", b"127.0.0.1", port])
        self.assertEqual([(e[4], e[5], e[6]) for e in entries],
                         [(b"[1]" + m, u, s) for _, m, u, s in steps if m])


if __name__ == "__main__":
    unittest.main()
