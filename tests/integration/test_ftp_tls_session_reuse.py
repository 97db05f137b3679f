"""A protected data connection belongs to its control connection: with quorftpd's default
(--tls-session-reuse required) only a TLS session resumed from that very control connection
may carry a transfer. Another TLS client on the same address that reaches the passive port
first (the thief) gets nothing and puts nothing into the file; the victim's transfer on that
port ends with 522 and its next one (a new PASV) completes whole."""

import ftplib
import os
import socket
import ssl
import tempfile
import unittest

import test_ftp_tls
from ftptest import TIMEOUT, QuorFtpd
from test_ftp_tls import Pki, ftplib_client

PKI = None
NOT_RESUMED = "522 Data connection must resume the control connection's TLS session."
JUNK = b"thief was here " * 4096

# How the clients speak TLS: each kind of resumption the server must stamp.
TLS_KINDS = {
    "tls1.3 ticket": dict(maximum=None, tickets=True),
    "tls1.2 ticket": dict(maximum=ssl.TLSVersion.TLSv1_2, tickets=True),
    "tls1.2 session id": dict(maximum=ssl.TLSVersion.TLSv1_2, tickets=False),
}


def setUpModule():
    global PKI
    PKI = Pki()
    test_ftp_tls.PKI = PKI  # ftplib_client's implicit class wraps with it


def tearDownModule():
    PKI.cleanup()


def client_context(tls_kind):
    context = PKI.client_context()
    settings = TLS_KINDS[tls_kind]
    if settings["maximum"]:
        context.maximum_version = settings["maximum"]
    if not settings["tickets"]:
        context.options |= ssl.OP_NO_TICKET
    return context


def logged_in(mode, server, context):
    """A resuming ftplib client, logged in, data protected, one listing done (so that a
    TLS 1.3 client has read its session tickets)."""
    client = ftplib_client(mode, server.port, context)
    client.login("ann", "secret")
    client.prot_p()
    client.retrlines("NLST", lambda line: None)
    return client


def read_all(conn):
    got = b""
    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return got
            got += chunk
    except (ssl.SSLError, OSError):
        return got


class Thief(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.secret = os.urandom(300 * 1024 + 5)
        cls.servers = {}
        for mode in ("explicit", "implicit"):
            server = QuorFtpd(["--auth", mode] + PKI.server_args())
            with open(os.path.join(server.root, "secret.bin"), "wb") as f:
                f.write(cls.secret)
            cls.servers[mode] = server.start()

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.stop()

    def steal(self, mode, server, tls_kind, thief_kind, port, upload):
        """The thief on the victim's passive port: a fresh handshake, or a resumption of a
        session its own control connection got; for an upload it sends its own bytes at
        once. Returns a function that reads what the thief can get, to call once the victim
        has sent its command."""
        context = client_context(tls_kind)
        session, own = None, None
        if thief_kind == "resumed":
            own = logged_in(mode, server, context)
            session = own.sock.session
        raw = socket.create_connection(("127.0.0.1", port), TIMEOUT)
        try:
            conn = context.wrap_socket(raw, server_hostname="127.0.0.1", session=session)
        except (ssl.SSLError, OSError):
            raw.close()
            conn = None
        else:
            # Otherwise the thief would test nothing but a fresh handshake.
            self.assertEqual(conn.session_reused, thief_kind == "resumed")
            if upload:
                try:
                    conn.sendall(JUNK)
                except (ssl.SSLError, OSError):
                    pass
        if own:
            own.quit()

        def loot():
            if conn is None:
                return b""
            got = read_all(conn)
            conn.close()
            return got
        return loot

    def test_the_thief_gets_nothing_and_the_victim_everything(self):
        for mode in ("explicit", "implicit"):
            server = self.servers[mode]
            for tls_kind in TLS_KINDS:
                for thief_kind in ("fresh", "resumed"):
                    for upload in (False, True):
                        with self.subTest(mode=mode, tls=tls_kind, thief=thief_kind, upload=upload):
                            self.race(mode, server, tls_kind, thief_kind, upload)

    def race(self, mode, server, tls_kind, thief_kind, upload):
        victim = logged_in(mode, server, client_context(tls_kind))
        name = "up-%s-%s-%s.bin" % (mode, tls_kind.replace(" ", "-"), thief_kind)
        target = os.path.join(server.root, name)
        _, port = victim.makepasv()
        loot = self.steal(mode, server, tls_kind, thief_kind, port, upload)
        # The port the thief took ends the victim's transfer on it, with nothing moved.
        self.assertTrue(victim.sendcmd(("STOR " if upload else "RETR ") +
                                       (name if upload else "secret.bin")).startswith("150"))
        self.assertEqual(loot(), b"", "the thief read bytes")
        with self.assertRaises(ftplib.error_perm) as refused:
            victim.getresp()
        self.assertEqual(str(refused.exception), NOT_RESUMED)
        if upload and os.path.exists(target):
            with open(target, "rb") as f:
                self.assertNotIn(b"thief", f.read())
        # Its next transfer, on a port of its own, is whole.
        if upload:
            mine = os.urandom(200 * 1024 + 9)
            with tempfile.TemporaryFile() as f:
                f.write(mine)
                f.seek(0)
                self.assertEqual(victim.storbinary("STOR " + name, f), "226 Transfer complete.")
            with open(target, "rb") as f:
                self.assertTrue(f.read() == mine, "the victim's upload differs")
        else:
            chunks = []
            self.assertEqual(victim.retrbinary("RETR secret.bin", chunks.append), "226 Transfer complete.")
            self.assertTrue(b"".join(chunks) == self.secret, "the victim's download differs")
        victim.quit()


class ClientsThatDoNotResume(unittest.TestCase):
    """Python's ftplib.FTP_TLS as shipped negotiates every data connection afresh."""

    def test_refused_by_default_served_when_optional(self):
        cases = [
            # extra quorftpd arguments, passive, what the transfer ends with
            ([], True, NOT_RESUMED),
            ([], False, NOT_RESUMED),
            (["--tls-session-reuse", "required"], True, NOT_RESUMED),
            (["--tls-session-reuse", "optional"], True, "226 Transfer complete."),
            (["--tls-session-reuse", "optional"], False, "226 Transfer complete."),
        ]
        for extra, passive, expected in cases:
            with self.subTest(extra=extra, passive=passive), \
                    QuorFtpd(["--auth", "explicit"] + PKI.server_args() + extra) as server:
                with open(os.path.join(server.root, "f.txt"), "wb") as f:
                    f.write(b"contents\n")
                client = ftplib.FTP_TLS(context=PKI.client_context(), timeout=TIMEOUT)
                client.connect("127.0.0.1", server.port)
                client.login("ann", "secret")
                client.prot_p()
                client.set_pasv(passive)
                chunks = []
                try:
                    ended = client.retrbinary("RETR f.txt", chunks.append)
                except ftplib.error_perm as refused:
                    ended = str(refused)
                except (ssl.SSLError, OSError):
                    # The data connection was cut before ftplib read the final reply.
                    ended = client.getline()
                self.assertEqual(ended, expected)
                self.assertEqual(b"".join(chunks), b"contents\n" if expected.startswith("226") else b"")
                client.quit()


if __name__ == "__main__":
    unittest.main()
