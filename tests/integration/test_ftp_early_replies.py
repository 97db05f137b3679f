"""Replies that tell the truth when they are sent: an upload another session's download
stands in the way of is refused before 150, PROT before AUTH is refused (RFC 4217), MFMT
names the time the file system kept, and an upload whose data connection never came up
leaves no file of its own behind."""

import os
import socket
import time
import unittest

from ftptest import QuorFtpd, RawSession, TIMEOUT
from test_ftp_containment import pasv_address
from test_ftp_tls import Pki

DENIED = b"550 Permission denied.\r\n"


class ServerCase(RawSession, unittest.TestCase):
    def serve(self, args):
        self.server = QuorFtpd(args).start()
        self.addCleanup(self.server.stop)
        return self.server

    def path(self, name):
        return os.path.join(self.server.root, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)


class UploadOverADownload(ServerCase):
    def test_refused_before_150(self):
        self.serve(())
        content = b"x" * (8 << 20)  # more than the sockets hold: the download stays open
        self.write("big.bin", content)
        reader = self.connect()
        host, port = pasv_address(reader.command(b"PASV\r\n"))
        data = socket.create_connection((host, port), timeout=TIMEOUT)
        data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.addCleanup(data.close)
        self.assertTrue(reader.command(b"RETR big.bin\r\n").startswith(b"150 "))
        data.recv(1024)
        writer = self.connect()
        for verb in (b"STOR", b"APPE"):
            with self.subTest(verb=verb):
                writer.command(b"PASV\r\n")
                self.assertEqual(writer.command(verb + b" big.bin\r\n"), DENIED)
        with open(self.path("big.bin"), "rb") as f:
            self.assertEqual(f.read(), content)


class ProtectionBeforeAuth(ServerCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()

    @classmethod
    def tearDownClass(cls):
        cls.pki.cleanup()

    def test_prot_needs_auth_first(self):
        refused = b"503 Bad sequence of commands: send AUTH TLS first.\r\n"
        # (options, reply before login, reply after a login in the clear)
        cases = [
            ((), refused, refused),
            (("--strict",), b"200 Protection level set to P.\r\n",
             b"200 Protection level set to P.\r\n"),
        ]
        for args, before, after in cases:
            with self.subTest(args=args):
                self.serve(["--auth", "explicit", "--allow-plain-login"] + list(args)
                           + self.pki.server_args())
                client = self.connect(login=False)
                self.assertEqual(client.command(b"PROT P\r\n"), before)
                self.assertEqual(client.login(), b"230 User ann logged in.\r\n")
                self.assertEqual(client.command(b"PROT P\r\n"), after)


class LongLines(ServerCase):
    def test_a_line_past_the_input_limit_is_answered_then_closed(self):
        self.serve(())
        # (bytes sent, the reply, whether the session goes on)
        cases = [
            (b"NOOP " + b"x" * 60000 + b"\r\n", b"200 NOOP command successful.\r\n", True),
            (b"NOOP " + b"x" * 70000, b"500 Command line too long.\r\n", False),
            (b"x" * 200000 + b"\r\nNOOP\r\n", b"500 Command line too long.\r\n", False),
        ]
        for sent, reply, goes_on in cases:
            with self.subTest(length=len(sent)):
                client = self.connect(login=False)
                client.send(sent)
                self.assertEqual(client.reply(), reply)
                if goes_on:
                    self.assertEqual(client.command(b"NOOP\r\n"), b"200 NOOP command successful.\r\n")
                else:
                    self.assertTrue(client.closed_by_peer())


class StoredTime(ServerCase):
    def test_mfmt_answers_what_the_file_system_kept(self):
        self.serve(())
        self.write("a.txt", b"a")
        client = self.connect()
        # Beyond what most file systems hold (ext4 stops in 2446): the kept time is named.
        for asked in (b"20010307120000", b"99991231235959"):
            with self.subTest(asked=asked):
                reply = client.command(b"MFMT " + asked + b" a.txt\r\n")
                kept = time.strftime("%Y%m%d%H%M%S", time.gmtime(os.stat(self.path("a.txt")).st_mtime))
                self.assertEqual(reply, b"213 Modify=" + kept.encode() + b"; a.txt\r\n")


class UploadWithoutDataConnection(ServerCase):
    def test_created_file_goes_existing_file_stays(self):
        self.serve(("--data-timeout", "1"))
        self.write("kept.txt", b"kept")
        client = self.connect()
        # (command, file, what is there after the 425: None for nothing)
        cases = [
            (b"STOR", "new-stor.txt", None),
            (b"APPE", "new-appe.txt", None),
            (b"STOR", "kept.txt", b"kept"),
            (b"APPE", "kept.txt", b"kept"),
        ]
        for verb, name, after in cases:
            with self.subTest(verb=verb, name=name):
                client.command(b"PASV\r\n")  # nobody connects to it
                self.assertTrue(client.command(verb + b" " + name.encode() + b"\r\n").startswith(b"150 "))
                self.assertEqual(client.reply(), b"425 Can't open data connection.\r\n")
                if after is None:
                    self.assertFalse(os.path.exists(self.path(name)))
                else:
                    with open(self.path(name), "rb") as f:
                        self.assertEqual(f.read(), after)


if __name__ == "__main__":
    unittest.main()
