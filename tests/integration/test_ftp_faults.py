"""Transfers that fail, as real clients see them: storage that runs out, a resumed upload
past the end, data connections that never come up or break, transfers that stall while other
clients go on, and the replies about a file another session is transferring."""

import ftplib
import io
import os
import re
import select
import socket
import subprocess
import tempfile
import time
import unittest

import test_ftp_tls
from ftptest import TIMEOUT, QuorFtpd, RawClient

MIB = 1 << 20
NO_SPACE = "452 Insufficient storage space in system."
NO_CONNECTION = "425 Can't open data connection."
BROKEN = "426 Connection closed; transfer aborted."
IN_USE = b"550 File is in use.\r\n"
NO_SUCH = b"550 No such file or directory.\r\n"


def ftp_client(port):
    client = ftplib.FTP(timeout=TIMEOUT)
    client.connect("127.0.0.1", port)
    client.login("ann", "secret")
    return client


def store(client, command, data):
    """storbinary, and when the server cut the data connection while we sent, the reply the
    server gave (ftplib raises it as its error)."""
    try:
        return client.storbinary(command, io.BytesIO(data))
    except (ConnectionError, socket.timeout):
        return client.voidresp()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pasv_address(reply):
    n = [int(x) for x in re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply).groups()]
    return "%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def content(path):
    with open(path, "rb") as f:
        return f.read()


class StorageRunsOut(unittest.TestCase):
    def check_full(self, server, limit):
        """An upload larger than the space fails with 452 and keeps what fit; the next
        upload and an append onto the full storage fail the same way; the session goes on."""
        client = ftp_client(server.port)
        self.addCleanup(client.close)
        big = os.urandom(5 * MIB)
        with self.assertRaises(ftplib.error_temp) as raised:
            store(client, "STOR five.bin", big)
        self.assertEqual(str(raised.exception), NO_SPACE)
        kept = content(os.path.join(server.root, "five.bin"))
        self.assertTrue(0 < len(kept) <= limit, len(kept))
        self.assertTrue(big.startswith(kept), "the part that fit is kept as sent")
        with self.assertRaises(ftplib.error_temp) as raised:
            store(client, "APPE five.bin", os.urandom(9000))
        self.assertEqual(str(raised.exception), NO_SPACE)
        self.assertEqual(content(os.path.join(server.root, "five.bin")), kept)
        self.assertEqual(client.voidcmd("NOOP"), "200 NOOP command successful.")
        return client

    def test_file_size_limit_of_the_process(self):
        with QuorFtpd() as server:
            subprocess.run(["prlimit", "--pid", str(server.process.pid), "--fsize=%d" % MIB],
                           check=True, timeout=TIMEOUT)
            self.check_full(server, MIB)
            self.assertIsNone(server.process.poll(), "the server survives its file-size limit")

    def test_small_file_system(self):
        mount_point = tempfile.mkdtemp(prefix="quor-tmpfs-")
        self.addCleanup(os.rmdir, mount_point)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "quortest", mount_point],
                                 capture_output=True, timeout=TIMEOUT)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", mount_point], timeout=TIMEOUT)
        server = QuorFtpd(root=mount_point).start()
        self.addCleanup(server.stop)
        client = self.check_full(server, MIB)
        # The file system is full now: even a new file gets nothing in.
        with self.assertRaises(ftplib.error_temp) as raised:
            store(client, "STOR more.bin", os.urandom(256 * 1024))
        self.assertEqual(str(raised.exception), NO_SPACE)


class BrokenTransfers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = QuorFtpd().start()
        write(os.path.join(cls.server.root, "big.bin"), b"\x5a" * (32 * MIB))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.kept = os.path.join(self.server.root, "kept-%s.txt" % self._testMethodName)
        write(self.kept, b"old content")
        self.client = ftp_client(self.server.port)
        self.addCleanup(self.client.close)

    def test_restart_beyond_the_end_then_stor(self):
        name = os.path.basename(self.kept)
        for offset in (9223372036854775806, 12):
            with self.subTest(offset=offset), self.assertRaises(ftplib.error_perm) as raised:
                self.client.storbinary("STOR " + name, io.BytesIO(b"x"), rest=offset)
            self.assertEqual(str(raised.exception),
                             "554 Requested action not taken: invalid REST parameter.")
        self.assertEqual(content(self.kept), b"old content")

    def test_port_to_a_closed_port_then_stor(self):
        port = closed_port()
        self.client.sendcmd("PORT 127,0,0,1,%d,%d" % (port // 256, port % 256))
        self.assertTrue(self.client.sendcmd("STOR " + os.path.basename(self.kept)).startswith("150"))
        with self.assertRaises(ftplib.error_temp) as raised:
            self.client.voidresp()
        self.assertEqual(str(raised.exception), NO_CONNECTION)
        self.assertEqual(content(self.kept), b"old content")
        self.assertEqual(self.client.voidcmd("NOOP"), "200 NOOP command successful.")

    def test_download_cut_short(self):
        conn = self.client.transfercmd("RETR big.bin")
        self.assertTrue(conn.recv(65536))
        conn.close()
        with self.assertRaises(ftplib.error_temp) as raised:
            self.client.voidresp()
        self.assertEqual(str(raised.exception), BROKEN)
        # A whole download still completes.
        conn = self.client.transfercmd("RETR " + os.path.basename(self.kept))
        self.assertEqual(conn.makefile("rb").read(), b"old content")
        conn.close()
        self.assertEqual(self.client.voidresp(), "226 Transfer complete.")


class FailedNegotiation(unittest.TestCase):
    def test_stor_whose_tls_handshake_fails_leaves_the_file(self):
        pki = test_ftp_tls.Pki()
        self.addCleanup(pki.cleanup)
        with QuorFtpd(["--auth", "explicit"] + pki.server_args()) as server:
            write(os.path.join(server.root, "kept.txt"), b"old content")
            client = test_ftp_tls.ResumingFTP_TLS(context=pki.client_context(), timeout=TIMEOUT)
            client.connect("127.0.0.1", server.port)
            self.addCleanup(client.close)
            client.login("ann", "secret")
            client.prot_p()
            host, port = pasv_address(client.sendcmd("PASV"))
            self.assertTrue(client.sendcmd("STOR kept.txt").startswith("150"))
            with socket.create_connection((host, port), timeout=TIMEOUT) as data:
                data.sendall(b"this is no TLS client hello\r\n" * 10)
                data.settimeout(TIMEOUT)
                try:
                    data.recv(4096)  # the server's alert, or its close
                except ConnectionError:
                    pass
            with self.assertRaises(ftplib.error_temp) as raised:
                client.voidresp()
            self.assertEqual(str(raised.exception), NO_CONNECTION)
            self.assertEqual(content(os.path.join(server.root, "kept.txt")), b"old content")
            self.assertEqual(client.voidcmd("NOOP"), "200 NOOP command successful.")


class Stalls(unittest.TestCase):
    LIMIT = 1.0

    def test_stalled_transfers_end_while_another_client_works(self):
        args = ["--data-timeout", str(self.LIMIT), "--stall-timeout", str(self.LIMIT)]
        with QuorFtpd(args) as server:
            write(os.path.join(server.root, "file.bin"), os.urandom(100 * 1024))
            never = RawClient(server.port)
            silent = RawClient(server.port)
            for c in (never, silent):
                self.addCleanup(c.close)
                c.reply()
                c.login()
            worker = ftp_client(server.port)
            self.addCleanup(worker.close)

            # A download whose client never opens the data connection.
            never.command(b"PASV\r\n")
            started = time.monotonic()
            self.assertTrue(never.command(b"RETR file.bin\r\n").startswith(b"150"))
            # An upload whose client connects and then sends nothing.
            data = socket.create_connection(pasv_address(silent.command(b"PASV\r\n").decode()),
                                            timeout=TIMEOUT)
            self.addCleanup(data.close)
            self.assertTrue(silent.command(b"STOR silent.bin\r\n").startswith(b"150"))

            finals, worked = {}, 0
            waiting = {never.sock: never, silent.sock: silent}
            while waiting and time.monotonic() - started < TIMEOUT:
                chunks = []
                worker.retrbinary("RETR file.bin", chunks.append)
                self.assertEqual(len(b"".join(chunks)), 100 * 1024)
                worked += 1
                ready, _, _ = select.select(list(waiting), [], [], 0.05)
                for sock in ready:
                    client = waiting.pop(sock)
                    finals[client] = (client.reply(), time.monotonic() - started)
            self.assertEqual(finals[never][0], (NO_CONNECTION + "\r\n").encode())
            self.assertEqual(finals[silent][0], (BROKEN + "\r\n").encode())
            for client in (never, silent):
                reply, elapsed = finals[client]
                self.assertTrue(self.LIMIT * 0.9 <= elapsed < self.LIMIT + 3, (reply, elapsed))
                self.assertEqual(client.command(b"NOOP\r\n"), b"200 NOOP command successful.\r\n")
            self.assertGreater(worked, 1)


class FileInTransfer(unittest.TestCase):
    def test_replies_about_a_file_another_session_transfers(self):
        with QuorFtpd() as server:
            popular = os.urandom(32 * MIB)
            write(os.path.join(server.root, "popular.bin"), popular)
            # A download that stays in progress: its client does not read.
            holder = RawClient(server.port)
            self.addCleanup(holder.close)
            holder.reply()
            holder.login()
            held = socket.create_connection(pasv_address(holder.command(b"PASV\r\n").decode()),
                                            timeout=TIMEOUT)
            self.assertTrue(holder.command(b"RETR popular.bin\r\n").startswith(b"150"))

            other = RawClient(server.port)
            self.addCleanup(other.close)
            other.reply()
            other.login()
            table = [
                (b"SIZE popular.bin\r\n", b"213 %d\r\n" % len(popular)),
                (b"DELE popular.bin\r\n", IN_USE),
                (b"RNFR popular.bin\r\n", IN_USE),
                (b"SIZE missing.bin\r\n", NO_SUCH),
                (b"DELE missing.bin\r\n", NO_SUCH),
                (b"RNFR missing.bin\r\n", NO_SUCH),
            ]
            for line, expected in table:
                with self.subTest(line=line):
                    self.assertEqual(other.command(line), expected)

            # curl asks SIZE before RETR: it fetches the file the other download holds.
            out = os.path.join(tempfile.gettempdir(), "quor-popular-%d.bin" % os.getpid())
            self.addCleanup(lambda: os.path.exists(out) and os.remove(out))
            got = subprocess.run(["curl", "-sS", "--max-time", "30", "--disable-epsv", "-u", "ann:secret",
                                  "ftp://127.0.0.1:%d/popular.bin" % server.port, "-o", out],
                                 capture_output=True, timeout=60)
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertTrue(content(out) == popular, "curl's copy differs")

            held.close()
            self.assertEqual(holder.reply(), (BROKEN + "\r\n").encode())
            self.assertEqual(other.command(b"DELE popular.bin\r\n"), b"250 DELE command successful.\r\n")


if __name__ == "__main__":
    unittest.main()
