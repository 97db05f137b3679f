"""Protected uploads lose no data: however a client ends its TLS data connection, every
byte that arrived is in the file; the reply says whether the upload was whole (226) or cut
off (426). Real clients (curl, lftp, Python's ftplib) upload over explicit TLS, repeatedly,
and a hand-driven TLS client ends its data connection each way a client can."""

import ftplib
import os
import select
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from ftptest import TIMEOUT, QuorFtpd
from test_ftp_tls import Pki, ResumingFTP_TLS

SIZE = 300_000
ROUNDS = 3  # each client, each round a fresh upload of the whole file

PKI = None


def setUpModule():
    global PKI
    PKI = Pki()


def tearDownModule():
    PKI.cleanup()


class DataTls:
    """The client's half of TLS on a data socket, driven by hand through memory BIOs, so
    the test chooses exactly which bytes reach the server and how the stream ends. With
    hold_last_flight the handshake's last flight (the client's Finished) is kept in
    last_flight, not sent, so the test chooses when it goes, and with what."""

    def __init__(self, sock, context, session, hold_last_flight=False):
        self.sock = sock
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_hostname="127.0.0.1",
                                    session=session)
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                if time.monotonic() > deadline:
                    raise TimeoutError("data handshake")
                data = sock.recv(65536)
                if not data:
                    raise ConnectionError("server ended the data handshake")
                self.incoming.write(data)
        if hold_last_flight:
            self.last_flight = self.outgoing.read()
        else:
            self._flush()

    def _flush(self):
        pending = self.outgoing.read()
        if pending:
            self.sock.sendall(pending)

    def records(self, payload):
        """The TLS records that carry payload, not yet sent."""
        self.tls.write(payload)
        return self.outgoing.read()

    def close_notify(self):
        try:
            self.tls.unwrap()
        except ssl.SSLWantReadError:
            pass  # our close_notify is out; the server's answer is not awaited
        return self.outgoing.read()


class ProtectedUploadEnds(unittest.TestCase):
    """One STOR over a protected passive data connection, ended each way a client ends it."""

    @classmethod
    def setUpClass(cls):
        cls.server = QuorFtpd(["--auth", "explicit"] + PKI.server_args()).start()
        cls.payload = os.urandom(SIZE)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.client = ResumingFTP_TLS(context=PKI.client_context(), timeout=TIMEOUT)
        self.client.connect("127.0.0.1", self.server.port)
        self.client.login("ann", "secret")
        self.client.prot_p()

    def tearDown(self):
        self.client.close()

    def stored(self, name):
        with open(os.path.join(self.server.root, name), "rb") as f:
            return f.read()

    def wait_for_stored(self, name, size):
        """Until the server has written at least size bytes of name, at most TIMEOUT."""
        path = os.path.join(self.server.root, name)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            try:
                if os.path.getsize(path) >= size:
                    return
            except FileNotFoundError:
                pass
            time.sleep(0.02)

    def final_reply(self):
        try:
            return self.client.getresp()
        except ftplib.Error as refused:
            return str(refused)

    def begin_upload(self, name):
        host, port = self.client.makepasv()
        sock = socket.create_connection((host, port), TIMEOUT)
        self.addCleanup(sock.close)
        data = DataTls(sock, self.client.context, self.client.sock.session)
        self.assertTrue(data.tls.session_reused, "the control connection's session resumed")
        self.assertTrue(self.client.sendcmd("STOR " + name).startswith("150"))
        return sock, data

    def test_each_end(self):
        # (name, how the client ends, final reply, whole file expected)
        cases = [
            ("close-notify", "close_notify", "226", True),
            ("fin-after-records", "fin", "226", True),
            ("fin-inside-record", "fin_inside_record", "426", False),
            ("reset", "reset", "426", False),
        ]
        for name, end, reply, whole in cases:
            with self.subTest(end=end):
                sock, data = self.begin_upload(name)
                wire = data.records(self.payload)
                if end == "close_notify":
                    sock.sendall(wire + data.close_notify())
                    sock.close()
                elif end == "fin":
                    sock.sendall(wire)
                    sock.close()
                elif end == "fin_inside_record":
                    sock.sendall(wire[:-7])
                    sock.shutdown(socket.SHUT_WR)
                else:
                    sock.sendall(wire[:-7])
                    # A reset discards what the server's kernel still holds unread, so
                    # wait until the server has stored the whole records it was sent.
                    self.wait_for_stored(name, SIZE - 16 * 1024)
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                    sock.close()
                self.assertTrue(self.final_reply().startswith(reply))
                got = self.stored(name)
                if whole:
                    self.assertEqual(len(got), SIZE)
                    self.assertTrue(got == self.payload, "upload differs")
                else:
                    # Every whole record that arrived is kept: all but the cut-off last one.
                    self.assertGreater(len(got), SIZE - 16 * 1024 - 1)
                    self.assertLess(len(got), SIZE)
                    self.assertTrue(got == self.payload[:len(got)], "kept bytes differ")

    def test_python_socket_closed_without_close_notify(self):
        # What an ftplib-like client does when it skips unwrap(): the socket just closes.
        host, port = self.client.makepasv()
        raw = socket.create_connection((host, port), TIMEOUT)
        conn = self.client.context.wrap_socket(raw, server_hostname="127.0.0.1",
                                                session=self.client.sock.session)
        self.assertTrue(self.client.sendcmd("STOR plain-close.bin").startswith("150"))
        conn.sendall(self.payload)
        conn.close()
        self.assertTrue(self.final_reply().startswith("226"))
        self.assertTrue(self.stored("plain-close.bin") == self.payload, "upload differs")

    def test_no_session_ticket_on_a_data_connection(self):
        # A ticket the uploading client never reads would turn its close into a reset.
        sock, data = self.begin_upload("no-ticket.bin")
        readable, _, _ = select.select([sock], [], [], 0.5)
        self.assertEqual(readable, [], "the server sent something after the handshake")
        sock.sendall(data.records(b"x") + data.close_notify())
        sock.close()
        self.assertTrue(self.final_reply().startswith("226"))


class ClientsUploadWhole(unittest.TestCase):
    """curl, lftp (TLS 1.3, its default), ftplib, rclone and ftp-ssl upload 300,000 bytes over
    explicit TLS with protected data, a few rounds each; every upload arrives whole."""

    @classmethod
    def setUpClass(cls):
        cls.server = QuorFtpd(["--auth", "explicit"] + PKI.server_args()).start()
        cls.work = tempfile.TemporaryDirectory(prefix="quor-tls-uploads-")
        cls.payload = os.urandom(SIZE)
        cls.source = os.path.join(cls.work.name, "source.bin")
        with open(cls.source, "wb") as f:
            f.write(cls.payload)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.work.cleanup()

    def assertStored(self, name):
        with open(os.path.join(self.server.root, name), "rb") as f:
            got = f.read()
        self.assertEqual(len(got), SIZE, name)
        self.assertTrue(got == self.payload, name + " differs")

    def test_curl(self):
        for round in range(ROUNDS):
            name = "curl-%d.bin" % round
            done = subprocess.run(
                ["curl", "-sS", "--fail", "--max-time", "30", "--cacert", PKI.ca, "--ssl-reqd",
                 "--user", "ann:secret", "--disable-epsv", "-T", self.source,
                 "ftp://127.0.0.1:%d/%s" % (self.server.port, name)],
                capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertStored(name)

    def test_lftp(self):
        script = os.path.join(self.work.name, "put.lftp")
        lines = ["set ssl:ca-file " + PKI.ca, "set ftp:ssl-force true",
                 "set ftp:ssl-protect-data true", "set ftp:prefer-epsv false",
                 "set net:max-retries 1", "set net:timeout 10", "set cmd:fail-exit true",
                 "open -u ann,secret ftp://127.0.0.1:%d" % self.server.port]
        lines += ["put %s -o lftp-%d.bin" % (self.source, r) for r in range(ROUNDS)]
        with open(script, "w") as f:
            f.write("\n".join(lines + ["bye", ""]))
        done = subprocess.run(["lftp", "-f", script], capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        for round in range(ROUNDS):
            self.assertStored("lftp-%d.bin" % round)

    def test_ftplib(self):
        client = ResumingFTP_TLS(context=PKI.client_context(), timeout=TIMEOUT)
        client.connect("127.0.0.1", self.server.port)
        client.login("ann", "secret")
        client.prot_p()
        for round in range(ROUNDS):
            name = "ftplib-%d.bin" % round
            with open(self.source, "rb") as f:
                self.assertTrue(client.storbinary("STOR " + name, f).startswith("226"))
            self.assertStored(name)
        client.quit()

    @unittest.skipUnless(shutil.which("rclone"), "rclone is not installed")
    def test_rclone_copyto(self):
        # rclone's Go TLS stack ends its data connections its own way. Its exit status is not
        # judged here: after an upload it looks the file up in a listing of the directory,
        # which only the extension module's listings give it.
        env = dict(os.environ, RCLONE_CONFIG=os.path.join(self.work.name, "rclone.conf"))
        password = subprocess.run(["rclone", "obscure", "secret"], capture_output=True, text=True,
                                  env=env, timeout=30, check=True).stdout.strip()
        remote = (":ftp,host=127.0.0.1,port=%d,user=ann,pass=%s,explicit_tls=true,"
                  "no_check_certificate=true:" % (self.server.port, password))
        for round in range(ROUNDS):
            name = "rclone-%d.bin" % round
            subprocess.run(["rclone", "copyto", "--retries", "1", "--low-level-retries", "1",
                            "--contimeout", "10s", "--timeout", "30s", self.source, remote + name],
                           capture_output=True, env=env, timeout=120)
            self.assertStored(name)

    @unittest.skipUnless(shutil.which("ftp-ssl"), "ftp-ssl is not installed")
    def test_ftp_ssl_put(self):
        # -z secure: no fall-back to the clear; ftp-ssl asks PROT P by itself. Both data
        # connection directions, as it uses active mode unless told -p.
        for round, passive in enumerate([False, True, False]):
            name = "ftp-ssl-%d.bin" % round
            commands = "user ann secret\nbinary\nput %s %s\nquit\n" % (self.source, name)
            done = subprocess.run(
                ["ftp-ssl", "-n", "-v", "-z", "secure"] + (["-p"] if passive else []) +
                ["127.0.0.1", str(self.server.port)],
                input=commands, capture_output=True, text=True, timeout=60)
            self.assertIn("226 ", done.stdout, done.stdout + done.stderr)
            self.assertIn("Protection level set to P", done.stdout)
            self.assertStored(name)


if __name__ == "__main__":
    unittest.main()
