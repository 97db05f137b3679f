"""What today's clients take for granted beyond the documented command set, with quorftpd's
defaults and with --strict: RNTO over an existing file, STAT of a path, and the texts of
the greeting, QUIT and STAT."""

import fcntl
import os
import shutil
import subprocess
import tempfile
import unittest

from ftptest import GREETING, QuorFtpd, RawSession

DENIED = b"550 Permission denied.\r\n"
RENAMED = b"250 RNTO command successful.\r\n"


class ServerCase(RawSession, unittest.TestCase):
    """A fresh quorftpd per case, as the cases differ in their options."""

    def serve(self, args):
        self.server = QuorFtpd(args).start()
        self.addCleanup(self.server.stop)
        return self.server

    def write(self, name, data):
        path = os.path.join(self.server.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, name):
        with open(os.path.join(self.server.root, name), "rb") as f:
            return f.read()


class RenameOverAnExistingFile(ServerCase):
    def test_replaces_unless_strict_or_held(self):
        # (options, destination held by another transfer, reply, what the destination holds)
        cases = [
            ((), False, RENAMED, b"new"),
            ((), True, DENIED, b"old"),
            (("--strict",), False, DENIED, b"old"),
        ]
        for args, held, reply, after in cases:
            with self.subTest(args=args, held=held):
                self.serve(args)
                self.write("new.txt", b"new")
                target = self.write("old.txt", b"old")
                client = self.connect()
                with open(target, "rb") as holder:
                    if held:
                        fcntl.flock(holder, fcntl.LOCK_SH)
                    self.exchange(client, [
                        (b"RNFR new.txt\r\n", b"350 File exists, ready for destination name.\r\n"),
                        (b"RNTO old.txt\r\n", reply),
                    ])
                self.assertEqual(self.read("old.txt"), after)
                self.assertEqual(os.path.exists(os.path.join(self.server.root, "new.txt")),
                                 reply != RENAMED)

    def test_a_file_never_replaces_a_directory(self):
        self.serve(())
        self.write("f.txt", b"f")
        os.makedirs(os.path.join(self.server.root, "d"))
        self.exchange(self.connect(), [
            (b"RNFR f.txt\r\n", b"350 File exists, ready for destination name.\r\n"),
            (b"RNTO d\r\n", DENIED),
        ])
        self.assertTrue(os.path.isdir(os.path.join(self.server.root, "d")))


class Clients(ServerCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quor-client-steps-")
        self.addCleanup(shutil.rmtree, self.work)
        self.serve(())
        self.write("pub/report.txt", b"old report")
        self.local = os.path.join(self.work, "report.txt")
        with open(self.local, "wb") as f:
            f.write(b"new report")

    def run_client(self, args):
        done = subprocess.run(args, capture_output=True, timeout=120, cwd=self.work)
        self.assertEqual(done.returncode, 0, (args, done.stdout[-2000:], done.stderr[-2000:]))

    def test_curl_quote_renames_over_a_file(self):
        self.write("pub/draft.txt", b"draft")
        self.run_client(["curl", "-sS", "--max-time", "30", "-u", "ann:secret",
                         "-Q", "RNFR pub/draft.txt", "-Q", "RNTO pub/report.txt",
                         "ftp://127.0.0.1:%d/" % self.server.port, "-o", os.devnull])
        self.assertEqual(self.read("pub/report.txt"), b"draft")

    def test_lftp_uploads_over_a_file_through_a_temporary_name(self):
        script = ["set net:max-retries 1", "set net:timeout 10", "set cmd:fail-exit true",
                  "set xfer:use-temp-file true",
                  "open -u ann,secret ftp://127.0.0.1:%d" % self.server.port,
                  "put -O pub report.txt", "bye"]
        self.run_client(["lftp", "-c", "; ".join(script)])
        self.assertEqual(self.read("pub/report.txt"), b"new report")
        self.assertEqual(os.listdir(os.path.join(self.server.root, "pub")), ["report.txt"])


class StatusOfAPath(ServerCase):
    def test_stat_path(self):
        self.serve(())
        self.write("pub/a.txt", b"abc")
        os.makedirs(os.path.join(self.server.root, "pub/sub"))
        client = self.connect()
        lines = client.command(b"STAT pub\r\n").split(b"\r\n")[:-1]
        self.assertEqual(lines[0], b"213-Status of pub:")
        self.assertEqual(lines[-1], b"213 End of status.")
        names = [line.rsplit(b" ", 1)[1] for line in lines[1:-1]]
        self.assertEqual(names, [b"a.txt", b"sub"])
        self.assertTrue(all(line.startswith(b"213-") for line in lines[1:-1]), lines)
        self.assertTrue(lines[1].startswith(b"213--rw-"), lines[1])
        # One file lists itself; a missing path is refused; no path keeps the server status.
        self.assertRegex(client.command(b"STAT pub/a.txt\r\n"),
                         rb"^213-Status of pub/a.txt:\r\n213--rw-\S+ +1 .* 3 .* pub/a.txt\r\n"
                         rb"213 End of status.\r\n$")
        self.exchange(client, [
            (b"STAT missing\r\n", b"550 No such file or directory.\r\n"),
            (b"STAT\r\n", b"211 quorftpd is serving.\r\n"),
        ])

    def test_strict_lists_nothing(self):
        self.serve(("--strict",))
        self.write("pub/a.txt", b"abc")
        self.exchange(self.connect(), [(b"STAT pub\r\n", b"211 \r\n")])


class Texts(ServerCase):
    def test_greeting_quit_and_status(self):
        # (options, greeting, STAT, QUIT)
        cases = [
            ((), GREETING, b"211 quorftpd is serving.\r\n", b"221 Goodbye.\r\n"),
            (("--welcome", "Hi", "--status", "Fine", "--quit-message", "Bye"),
             b"220 Hi\r\n", b"211 Fine\r\n", b"221 Bye\r\n"),
            (("--welcome", "", "--status", "", "--quit-message", ""),
             b"220 \r\n", b"211 \r\n", b"221 \r\n"),
            (("--strict",), b"220 \r\n", b"211 \r\n", b"221 \r\n"),
        ]
        for args, greeting, status, bye in cases:
            with self.subTest(args=args):
                client = self.serve(args).client()
                self.addCleanup(client.close)
                self.assertEqual(client.reply(), greeting)
                client.login()
                self.exchange(client, [(b"STAT\r\n", status), (b"QUIT\r\n", bye)])
                self.assertTrue(client.closed_by_peer())

    def test_texts_from_the_configuration_file(self):
        config = os.path.join(tempfile.mkdtemp(prefix="quor-conf-"), "quorftpd.conf")
        self.addCleanup(shutil.rmtree, os.path.dirname(config))
        with open(config, "w") as f:
            f.write('welcome = ""\nquit-message = "See you."\n')
        client = self.serve(("--config", config)).client()
        self.addCleanup(client.close)
        self.assertEqual(client.reply(), b"220 \r\n")
        self.assertEqual(client.command(b"QUIT\r\n"), b"221 See you.\r\n")


if __name__ == "__main__":
    unittest.main()
