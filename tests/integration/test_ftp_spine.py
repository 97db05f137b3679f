"""Exact reply bytes of the session spine: greeting, verb recognition, NOOP/REIN/ALLO,
host-defined commands, QUIT, and how lines are cut out of the byte stream."""

import time
import unittest

from ftptest import GREETING, QuorFtpd

LOGIN_FIRST = b"500 Please login with USER and PASS.\r\n"
NOT_UNDERSTOOD = b"500 Command not understood.\r\n"


class Greeting(unittest.TestCase):
    def test_welcome_forms(self):
        cases = [
            ((), GREETING),
            (("--welcome", "Hi\r\nthere"), b"220-Hi\r\n220 there\r\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=args), QuorFtpd(args) as server:
                client = server.client()
                self.assertEqual(client.reply(), expected)
                client.close()


class Commands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = QuorFtpd(("--quit-message", "Bye")).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def connect(self):
        client = self.server.client()
        self.assertEqual(client.reply(), GREETING)
        self.addCleanup(client.close)
        return client

    def test_before_login(self):
        cases = [
            (b"noop\r\n", b"200 NOOP command successful.\r\n"),
            (b"NoOp\r\n", b"200 NOOP command successful.\r\n"),
            (b"NOOPX\r\n", LOGIN_FIRST),
            (b"ABOR\r\n", b"530 Please login with USER and PASS.\r\n"),  # the bare form too
            (b"\xff\xf4\xff\xf2ABOR\r\n", b"530 Please login with USER and PASS.\r\n"),
            (b"\xff\xf4\xff\xf2abor\r\n", b"530 Please login with USER and PASS.\r\n"),
            (b" USER ann\r\n", LOGIN_FIRST),  # empty verb
            (b"\r\n", LOGIN_FIRST),
            (b"REIN\r\n", b"502 REIN command not implemented.\r\n"),
            (b"allo 10\r\n", b"502 ALLO command not implemented.\r\n"),
            (b"XCWD pub\r\n", LOGIN_FIRST),
            (b"CWD pub\r\n", b"530 Please login with USER and PASS.\r\n"),
            (b"MODE S\r\n", b"503 Login with USER first.\r\n"),
            (b"USERX ann\r\n", LOGIN_FIRST),
        ]
        client = self.connect()
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(client.command(line), expected)

    def test_after_login(self):
        client = self.connect()
        self.assertEqual(client.login(), b"230 User ann logged in.\r\n")
        cases = [
            (b"FOO bar\r\n", NOT_UNDERSTOOD),
            (b"ABOR\r\n", b"226 ABOR command successful.\r\n"),  # nothing to abort
            (b"NOOP\r\n", b"200 NOOP command successful.\r\n"),
            (b"REIN\r\n", b"502 REIN command not implemented.\r\n"),
            (b"USER bob\r\n", b"530 Already logged in.\r\n"),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(client.command(line), expected)

    def test_quit_with_message_closes(self):
        client = self.connect()
        self.assertEqual(client.command(b"QUIT\r\n"), b"221 Bye\r\n")
        self.assertTrue(client.closed_by_peer())

    def test_two_lines_in_one_packet(self):
        client = self.connect()
        client.send(b"NOOP\r\nALLO\r\n")
        self.assertEqual(client.reply(), b"200 NOOP command successful.\r\n")
        self.assertEqual(client.reply(), b"502 ALLO command not implemented.\r\n")

    def test_line_arriving_byte_by_byte(self):
        client = self.connect()
        for byte in b"NOOP\r":
            client.send(bytes([byte]))
            time.sleep(0.01)
        self.assertTrue(client.nothing_within(0.1))  # no LF yet: no reply
        client.send(b"\n")
        self.assertEqual(client.reply(), b"200 NOOP command successful.\r\n")

    def test_refused_login_keeps_session_logged_out(self):
        client = self.connect()
        client.command(b"USER ann\r\n")
        self.assertEqual(client.command(b"PASS wrong\r\n"), b"530 Login incorrect.\r\n")
        self.assertEqual(client.command(b"PASS secret\r\n"), b"503 Login with USER first.\r\n")
        self.assertEqual(client.command(b"FOO\r\n"), LOGIN_FIRST)


class Quit(unittest.TestCase):
    def test_quit_without_message(self):
        with QuorFtpd(("--quit-message", "")) as server:
            client = server.client()
            client.reply()
            self.assertEqual(client.command(b"QUIT\r\n"), b"221 \r\n")
            self.assertTrue(client.closed_by_peer())
            client.close()


if __name__ == "__main__":
    unittest.main()
