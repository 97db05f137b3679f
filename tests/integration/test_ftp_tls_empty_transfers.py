"""Empty files over protected data connections: a client that completes the TLS handshake
on its data connection and ends it at once, without a byte, has uploaded an empty file
(226, not 425), however close together the handshake's last flight and the end arrive; an
empty download ends 226 with nothing sent. Many rounds, as a fault there would be a race.

A client that ends its data connection before it has sent the handshake's last flight (its
Finished) never brought the connection up: that is 425, and the old file stays as it was.
An unauthenticated FIN must not be able to empty a file. (A Node client that starts its
upload once a cipher is known, which TLS 1.3 tells it before the handshake has finished,
ends an empty upload this way.)"""

import ftplib
import os
import socket
import ssl
import time
import unittest

from ftptest import TIMEOUT, QuorFtpd
from test_ftp_tls import Pki, ResumingFTP_TLS
from test_ftp_tls_uploads import DataTls

ROUNDS = 30
ROUND_DEADLINE = 60  # seconds for all rounds of one case

PKI = None


def setUpModule():
    global PKI
    PKI = Pki()


def tearDownModule():
    PKI.cleanup()


class HeldTls(DataTls):
    """The client's half of TLS on a data socket with the handshake's last flight held back."""

    def __init__(self, sock, context, session):
        super().__init__(sock, context, session, hold_last_flight=True)


class EmptyProtectedTransfers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = QuorFtpd(["--auth", "explicit"] + PKI.server_args()).start()
        open(os.path.join(cls.server.root, "empty.bin"), "wb").close()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def login(self):
        client = ResumingFTP_TLS(context=PKI.client_context(), timeout=TIMEOUT)
        client.connect("127.0.0.1", self.server.port)
        client.login("ann", "secret")
        client.prot_p()
        return client

    def final_reply(self, client):
        try:
            return client.getresp()
        except ftplib.Error as refused:
            return str(refused)

    def stored(self, name):
        with open(os.path.join(self.server.root, name), "rb") as f:
            return f.read()

    def upload_empty(self, client, name, end, flight):
        """One empty STOR. flight "before": the handshake's last flight goes before STOR, the
        end after 150; "with-end": STOR first, then after 150 the last flight and the end in
        one send, so the server finishes the handshake and meets the end in the same read;
        "stor-first": STOR right after TCP's connect, then the handshake, then as "with-end";
        "no-finished": as "stor-first", but the last flight never goes: only the end does."""
        # The file exists with content: a 226 must leave it empty, a 425 untouched.
        with open(os.path.join(self.server.root, name), "wb") as f:
            f.write(b"old content")
        host, port = client.makepasv()
        with socket.create_connection((host, port), TIMEOUT) as sock:
            if flight in ("stor-first", "no-finished"):
                # As some clients do: the command goes as soon as TCP has connected, and the
                # negotiation runs while the server takes it.
                client.putcmd("STOR " + name)
            data = HeldTls(sock, client.context, client.sock.session)
            if flight == "before":
                sock.sendall(data.last_flight)
                data.last_flight = b""
            elif flight == "no-finished":
                data.last_flight = b""  # never sent: the handshake does not complete
            if flight in ("stor-first", "no-finished"):
                self.assertTrue(client.getresp().startswith("150"))
            else:
                self.assertTrue(client.sendcmd("STOR " + name).startswith("150"))
            wire = data.last_flight
            if end == "close_notify" and flight != "no-finished":
                wire += data.close_notify()
            sock.sendall(wire)
            sock.shutdown(socket.SHUT_WR)
        return self.final_reply(client)

    def test_empty_upload_ended_at_once(self):
        for end in ("close_notify", "fin"):
            for flight in ("before", "with-end", "stor-first"):
                with self.subTest(end=end, flight=flight):
                    client = self.login()
                    deadline = time.monotonic() + ROUND_DEADLINE
                    failures = []
                    for round in range(ROUNDS):
                        self.assertLess(time.monotonic(), deadline, "rounds took too long")
                        name = "empty-%s-%s-%d.bin" % (end, flight, round)
                        reply = self.upload_empty(client, name, end, flight)
                        if not reply.startswith("226") or self.stored(name) != b"":
                            failures.append((round, reply, self.stored(name)))
                    client.quit()
                    self.assertEqual(failures, [])

    def test_empty_upload_ended_inside_the_handshake(self):
        client = self.login()
        deadline = time.monotonic() + ROUND_DEADLINE
        failures = []
        for round in range(ROUNDS):
            self.assertLess(time.monotonic(), deadline, "rounds took too long")
            name = "half-%d.bin" % round
            reply = self.upload_empty(client, name, "fin", "no-finished")
            if not reply.startswith("425") or self.stored(name) != b"old content":
                failures.append((round, reply, self.stored(name)))
        client.quit()
        self.assertEqual(failures, [])

    def test_empty_download(self):
        client = self.login()
        deadline = time.monotonic() + ROUND_DEADLINE
        for round in range(ROUNDS):
            self.assertLess(time.monotonic(), deadline, "rounds took too long")
            got = []
            reply = client.retrbinary("RETR empty.bin", got.append)
            self.assertTrue(reply.startswith("226"), (round, reply))
            self.assertEqual(b"".join(got), b"")
        client.quit()


if __name__ == "__main__":
    unittest.main()
