"""Names a client could not read back from a reply line (they hold CR, LF or a zero byte):
the commands that create a name refuse them, and such names already on disk are shown in
replies with CR sent as CR NUL, so that a CR inside a name never ends a reply line."""

import os
import unittest

from ftptest import QuorFtpd, RawSession

NOT_ALLOWED = b"553 Requested action not taken. File name not allowed.\r\n"


class UnreadableNames(RawSession, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = QuorFtpd(["--login-failure-delay", "0"]).start()
        cls.root = cls.server.root
        with open(os.path.join(cls.root, "source"), "w") as f:
            f.write("kept")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_creating_commands_refuse_the_name_and_create_nothing(self):
        # The dispatcher ends a line at a bare LF, so only CR and NUL can reach a name.
        cases = [
            (b"MKD ", b"x\r226 fake"),
            (b"MKD ", b"z\x00y"),
            (b"STOR ", b"s\r226 fake"),
            (b"STOR ", b"t\x00u"),
            (b"APPE ", b"a\r226 fake"),
            (b"STOU ", b"u\r226 fake"),
        ]
        client = self.connect()
        for verb, name in cases:
            with self.subTest(verb=verb, name=name):
                if verb != b"MKD ":
                    # A transfer command is taken only with a data connection prepared.
                    self.assertEqual(client.command(b"PASV\r\n")[:4], b"227 ")
                self.assertEqual(client.command(verb + name + b"\r\n"), NOT_ALLOWED)
        self.assertEqual(sorted(os.listdir(self.root.encode())), [b"source"])

    def test_rnto_refuses_the_name_and_the_source_stays(self):
        client = self.connect()
        self.exchange(client, [
            (b"RNFR source\r\n", b"350 File exists, ready for destination name.\r\n"),
            (b"RNTO b\r226 fake\r\n", NOT_ALLOWED),
            # The refused RNTO used up the RNFR, as a failed one does.
            (b"RNTO other\r\n", b"503 Bad sequence of commands.\r\n"),
        ])
        self.assertEqual(sorted(os.listdir(self.root.encode())), [b"source"])

    def test_an_existing_name_with_cr_is_sent_as_cr_nul(self):
        os.makedirs(os.path.join(self.root.encode(), b"d\rx"))
        self.addCleanup(os.rmdir, os.path.join(self.root.encode(), b"d\rx"))
        client = self.connect()
        self.assertEqual(client.command(b"CWD d\rx\r\n"), b"250 CWD command successful.\r\n")
        self.assertEqual(client.command(b"PWD\r\n"), b'257 "/d\r\x00x/" is current directory.\r\n')
        mlst = client.command(b"MLST\r\n")
        self.assertTrue(mlst.startswith(b"250-Listing /d\r\x00x\r\n "), mlst)
        self.assertTrue(mlst.endswith(b" /d\r\x00x\r\n250 End.\r\n"), mlst)


if __name__ == "__main__":
    unittest.main()
