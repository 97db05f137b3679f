"""Lines as real clients send them: a bare LF as the line end, ABOR without the Telnet bytes
(and with its last byte as urgent data, as ftplib sends it), and a quote in PWD's path."""

import ftplib
import os
import unittest

from ftptest import QuorFtpd


class LineRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = QuorFtpd(["--login-failure-delay", "0"]).start()
        cls.root = cls.server.root

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def session(self):
        client = self.server.client()
        self.addCleanup(client.close)
        client.reply()
        return client

    def test_a_bare_lf_ends_a_line_without_eating_the_argument(self):
        for name in ("ab", "a"):
            with open(os.path.join(self.root, name), "w") as f:
                f.write(name)
        client = self.session()
        cases = [
            (b"USER ann\n", b"331 Password required for ann.\r\n"),
            (b"PASS secret\n", b"230 User ann logged in.\r\n"),
            (b"DELE ab\n", b"250 DELE command successful.\r\n"),
            (b"MKD newdir\n", b"257 New directory created.\r\n"),
            (b"CWD newdir\n", b"250 CWD command successful.\r\n"),
            (b"PWD\n", b'257 "/newdir/" is current directory.\r\n'),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(client.command(line), expected)
        self.assertFalse(os.path.exists(os.path.join(self.root, "ab")))
        self.assertTrue(os.path.exists(os.path.join(self.root, "a")))
        self.assertTrue(os.path.isdir(os.path.join(self.root, "newdir")))

    def test_pwd_doubles_a_quote_in_the_path(self):
        os.makedirs(os.path.join(self.root, 'say "hi"'), exist_ok=True)
        client = self.session()
        client.login()
        client.command(b'CWD say "hi"\r\n')
        self.assertEqual(client.command(b"PWD\r\n"), b'257 "/say ""hi""/" is current directory.\r\n')

    def test_ftplib_abort_during_a_download_is_answered(self):
        with open(os.path.join(self.root, "large.bin"), "wb") as f:
            f.write(os.urandom(64 << 20))
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=10)
        ftp.login("ann", "secret")
        conn = ftp.transfercmd("RETR large.bin")
        conn.recv(65536)  # the transfer is under way
        reply = ftp.abort()  # "ABOR\r\n" with its last byte sent as urgent data
        conn.close()
        # ftplib takes the 426 of the cut transfer as abort's answer; ABOR's own reply follows.
        self.assertEqual(reply, "426 Transfer aborted. Data connection closed.")
        self.assertTrue(ftp.getresp().startswith("226"))
        self.assertEqual(ftp.pwd(), "/")  # the session goes on
        ftp.quit()


if __name__ == "__main__":
    unittest.main()
