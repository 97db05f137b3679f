"""Passive listeners that no transfer command uses within the data timeout are closed, so
idle sessions cannot hold a small --pasv-ports range."""

import socket
import time
import unittest

from ftptest import QuorFtpd, RawSession, TIMEOUT, free_port_range
from test_ftp_containment import pasv_address

PORTS = 3
DATA_TIMEOUT = 1


class PassiveExpiry(RawSession, unittest.TestCase):
    def setUp(self):
        first = free_port_range(PORTS)
        self.ports = set(range(first, first + PORTS))
        self.server = QuorFtpd(["--pasv-ports", "%d-%d" % (first, first + PORTS - 1),
                                "--data-timeout", str(DATA_TIMEOUT)]).start()
        self.addCleanup(self.server.stop)

    def idle_sessions_take_every_port(self):
        idle = [self.connect() for _ in range(PORTS)]
        taken = {pasv_address(c.command(b"PASV\r\n"))[1] for c in idle}
        self.assertEqual(taken, self.ports)
        return idle

    def test_ports_come_back_after_the_data_timeout(self):
        idle = self.idle_sessions_take_every_port()
        late = self.connect()
        self.assertEqual(late.command(b"PASV\r\n"), b"425 Can't open data connection.\r\n")
        # Bounded wait: the listeners go one data timeout after their PASV.
        deadline = time.monotonic() + DATA_TIMEOUT + TIMEOUT
        while True:
            reply = late.command(b"PASV\r\n")
            if reply.startswith(b"227 ") or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertTrue(reply.startswith(b"227 "), reply)
        host, port = pasv_address(reply)
        self.assertIn(port, self.ports)
        # The new listener works; the sessions whose listener went on as before.
        self.assertEqual(late.command(b"NLST\r\n")[:4], b"150 ")
        with socket.create_connection((host, port), timeout=TIMEOUT) as data:
            while data.recv(4096):
                pass
        self.assertEqual(late.reply(), b"226 Transfer complete.\r\n")
        self.assertEqual(idle[0].command(b"NLST\r\n")[:4], b"425 ")
        self.assertEqual(idle[0].command(b"NOOP\r\n"), b"200 NOOP command successful.\r\n")

    def test_a_transfer_outlasting_the_timeout_is_not_cut(self):
        content = b"y" * (4 << 20)
        with open(self.server.root + "/big.bin", "wb") as f:
            f.write(content)
        client = self.connect()
        host, port = pasv_address(client.command(b"PASV\r\n"))
        with socket.create_connection((host, port), timeout=TIMEOUT) as data:
            data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            self.assertEqual(client.command(b"RETR big.bin\r\n")[:4], b"150 ")
            received = data.recv(4096)
            time.sleep(DATA_TIMEOUT + 0.5)  # the listener's expiry comes while it runs
            while True:
                chunk = data.recv(1 << 16)
                if not chunk:
                    break
                received += chunk
        self.assertEqual(client.reply(), b"226 Transfer complete.\r\n")
        self.assertEqual(received, content)


if __name__ == "__main__":
    unittest.main()
