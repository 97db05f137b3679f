"""quorftpd against clients that try to outlast it: commands smuggled in front of a TLS
session, replies never read, handshakes never finished, more connections than descriptors,
more connections than allowed."""

import ftplib
import os
import resource
import socket
import ssl
import time
import unittest

from ftptest import GREETING, TIMEOUT, QuorFtpd
from test_ftp_tls import ImplicitFTP_TLS, Pki, ResumingFTP_TLS

PKI = None


def setUpModule():
    global PKI
    PKI = Pki()


def tearDownModule():
    PKI.cleanup()


def wrap(sock):
    return PKI.client_context().wrap_socket(sock, server_hostname="127.0.0.1")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_idle(pid, limit):
    """Waits until the process has used no CPU for a while; returns the seconds waited."""
    start = time.monotonic()
    last = cpu_seconds(pid)
    while time.monotonic() - start < limit:
        time.sleep(0.5)
        now = cpu_seconds(pid)
        if now - last < 0.02:
            break
        last = now
    return time.monotonic() - start


def closed_within(sock, seconds):
    """True when the peer ends the connection (close or reset) within seconds."""
    sock.settimeout(seconds)
    try:
        while sock.recv(4096):
            pass
        return True
    except (ConnectionResetError, ssl.SSLError):
        return True
    except socket.timeout:
        return False


def client_hello_half():
    """The first half of a real ClientHello, as a client that stalls mid-handshake sends it."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ssl.create_default_context().wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello = outgoing.read()
    return hello[: len(hello) // 2]


class AuthInjection(unittest.TestCase):
    """Clear text behind AUTH in the same write never runs inside the TLS session."""

    def test_commands_after_auth_in_the_same_write_are_dropped(self):
        with QuorFtpd(["--auth", "explicit"] + PKI.server_args()) as server:
            client = server.client()
            self.assertEqual(client.reply(), GREETING)
            client.send(b"AUTH TLS\r\nUSER ann\r\nPASS secret\r\nMKD x\r\n")
            self.assertEqual(client.reply(), b"234 SSL enabled and waiting for negotiation\r\n")
            self.assertEqual(client.buffer, b"", "nothing but 234 came in the clear")
            client.sock = wrap(client.sock)
            # The first reply over TLS answers our own command: no 331 or 230 comes first.
            self.assertEqual(client.command(b"PWD\r\n"), b'530 Please login with USER and PASS.\r\n')
            self.assertTrue(client.nothing_within(0.5))
            self.assertFalse(os.path.exists(os.path.join(server.root, "x")))
            # The session itself is sound: a login over TLS works.
            self.assertEqual(client.login(), b"230 User ann logged in.\r\n")
            self.assertTrue(client.command(b"MKD y\r\n").startswith(b"257 "))
            client.close()
            self.assertFalse(os.path.exists(os.path.join(server.root, "x")))

    def test_a_proper_client_logs_in(self):
        with QuorFtpd(["--auth", "explicit"] + PKI.server_args()) as server:
            ftp = ResumingFTP_TLS(context=PKI.client_context(), timeout=TIMEOUT)
            ftp.connect("127.0.0.1", server.port)
            ftp.auth()
            self.assertEqual(ftp.login("ann", "secret"), "230 User ann logged in.")
            ftp.prot_p()
            ftp.mkd("made")
            ftp.quit()
            self.assertTrue(os.path.isdir(os.path.join(server.root, "made")))


class RepliesNeverRead(unittest.TestCase):
    """Clients flood requests and never read: the server's memory stays where it was."""

    FLOOD_BYTES = 4 << 20  # unbounded, this much HELP would cost the server about 1 GiB
    STALL_SECONDS = 1.5  # the client's sends have not moved for this long: the server holds off
    CLIENTS = 2

    def flood(self, port, prefix, command):
        sock = socket.socket()
        # A small window: the kernel keeps few of the replies, so the server's own queue
        # is what fills (and the case takes seconds, not minutes, on a sanitizer build).
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.settimeout(TIMEOUT)
        sock.connect(("127.0.0.1", port))
        sock.setblocking(False)
        block = command * (65536 // len(command))
        sock.setblocking(True)
        sock.sendall(prefix)
        sock.setblocking(False)
        sent = 0
        last_progress = time.monotonic()
        deadline = last_progress + 20
        while sent < self.FLOOD_BYTES and time.monotonic() < deadline:
            try:
                sent += sock.send(block)
                last_progress = time.monotonic()
            except BlockingIOError:
                if time.monotonic() - last_progress > self.STALL_SECONDS:
                    break
                time.sleep(0.01)
        return sock, sent

    def test_memory_stays_bounded(self):
        key = "k" * 43
        # The address sanitizer holds freed blocks back (up to 256 MiB) to catch late uses;
        # that would be its memory, not the server's, so it hands them back at once here.
        asan = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
        env = {"QUOR_FTP_SECRET_KEY": key, "ASAN_OPTIONS": asan.lstrip(":")}
        login = b"USER ann\r\nPASS secret\r\n"  # logged in, STAT and HELP answer in full
        cases = [
            ([], login, b"NOOP\r\n"),
            (["--status", "S" * 1000], login, b"STAT\r\n"),
            ([], login, b"HELP\r\n"),
            (["--hash-login"], b"", b"USER a\r\n"),
        ]
        for args, prefix, command in cases:
            with self.subTest(command=command), QuorFtpd(args, env=env) as server:
                pid = server.process.pid
                warm = server.client()
                warm.reply()
                warm.send(prefix)
                warm.command(command)
                warm.close()
                time.sleep(0.2)
                before = rss_kib(pid)
                floods = [self.flood(server.port, prefix, command) for _ in range(self.CLIENTS)]
                settled = wait_idle(pid, 30)
                after = rss_kib(pid)
                total = sum(sent for _, sent in floods)
                print("\n%-10r %d clients sent %4.1f MiB, never reading: server RSS %d -> %d KiB (+%d KiB), idle after %.1f s"
                      % (command, self.CLIENTS, total / 2**20, before, after, after - before, settled))
                # Some kernel buffering is allowed for; the rest was left unread in the kernel.
                self.assertLess(after - before, 8 * 1024)
                # Still serving others meanwhile.
                other = server.client()
                self.assertEqual(other.reply(), GREETING)
                self.assertEqual(other.command(b"NOOP\r\n"), b"200 NOOP command successful.\r\n")
                other.close()
                for sock, _ in floods:
                    sock.close()


class StalledHandshakes(unittest.TestCase):
    STALLED = 200

    def test_closed_after_the_timeout_while_a_real_client_works(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < self.STALLED + 100:
            self.skipTest("descriptor limit %d too low" % hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, self.STALLED + 100), hard))
        timeout = 2
        # --strict: the NLST below lists "." and "..", as the engine does without the module.
        with QuorFtpd(["--auth", "implicit", "--handshake-timeout", str(timeout), "--max-per-address", "0",
                       "--strict"] + PKI.server_args()) as server:
            half = client_hello_half()
            stalled = []
            try:
                start = time.monotonic()
                for i in range(self.STALLED):
                    sock = socket.create_connection(("127.0.0.1", server.port), timeout=TIMEOUT)
                    if i % 2:
                        sock.sendall(half)
                    stalled.append(sock)
                # Meanwhile a real client logs in, lists and leaves.
                ftp = ImplicitFTP_TLS(context=PKI.client_context(), timeout=TIMEOUT)
                ftp.connect("127.0.0.1", server.port)
                self.assertEqual(ftp.login("ann", "secret"), "230 User ann logged in.")
                ftp.prot_p()
                self.assertIn("..", ftp.nlst())
                ftp.quit()
                served = time.monotonic() - start
                self.assertLess(served, timeout, "the real client was served before the stalled ones ended")
                for sock in stalled:
                    self.assertTrue(closed_within(sock, timeout + 5))
                ended = time.monotonic() - start
                print("\n%d stalled handshakes closed %.1f s after they began (timeout %d s)"
                      % (self.STALLED, ended, timeout))
                self.assertGreaterEqual(ended, timeout - 0.2)
            finally:
                for sock in stalled:
                    sock.close()


class OutOfDescriptors(unittest.TestCase):
    LIMIT = 64
    CLIENTS = 200

    def test_no_spin_and_service_resumes(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < self.CLIENTS + 100:
            self.skipTest("descriptor limit %d too low" % hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, self.CLIENTS + 100), hard))
        # The idle sweep's timer fires often, so that a timer has run before the limit.
        with QuorFtpd(["--max-per-address", "0", "--idle-tick-ms", "50"]) as server:
            pid = server.process.pid
            # The undefined-behaviour sanitizer needs a fresh descriptor (a pipe) to check an
            # object's type the first time it sees it; at the limit it has none and takes the
            # object for broken. A session run through before the limit makes it known, and
            # so does a timer that has fired (the workers' loops may have run none yet).
            time.sleep(0.2)
            warm = server.client()
            warm.reply()
            self.assertEqual(warm.login(), b"230 User ann logged in.\r\n")
            warm.command(b"QUIT\r\n")
            self.assertTrue(warm.closed_by_peer())
            warm.close()
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (self.LIMIT, self.LIMIT))
            clients = []
            try:
                for _ in range(self.CLIENTS):
                    clients.append(socket.create_connection(("127.0.0.1", server.port), timeout=TIMEOUT))
                time.sleep(0.5)
                cpu_before, wall_before = cpu_seconds(pid), time.monotonic()
                time.sleep(3)
                cpu = cpu_seconds(pid) - cpu_before
                wall = time.monotonic() - wall_before
                greeted = 0
                for sock in clients:
                    sock.settimeout(0.2)
                    try:
                        greeted += sock.recv(64) == GREETING
                    except (socket.timeout, ConnectionResetError):
                        pass
                print("\nRLIMIT_NOFILE %d, %d clients: %d greeted, server CPU %.2f s in %.1f s"
                      % (self.LIMIT, self.CLIENTS, greeted, cpu, wall))
                self.assertLess(cpu, 0.1 * wall, "the server spins at the descriptor limit")
                self.assertGreater(greeted, 0)
                self.assertLess(greeted, self.CLIENTS)
            finally:
                for sock in clients:
                    sock.close()
            # Service resumes once the clients have gone.
            deadline = time.monotonic() + TIMEOUT
            while True:
                try:
                    client = server.client()
                    self.assertEqual(client.reply(), GREETING)
                    break
                except (ConnectionError, TimeoutError):
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.1)
            self.assertEqual(client.login(), b"230 User ann logged in.\r\n")
            client.close()


class ConnectionLimits(unittest.TestCase):
    REFUSED = b"421 Too many connections.\r\n"

    def connect(self, port, source="127.0.0.1"):
        return socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT, source_address=(source, 0))

    def expect_refused(self, sock):
        got = b""
        while chunk := sock.recv(256):
            got += chunk
        self.assertEqual(got, self.REFUSED)
        sock.close()

    def expect_greeted(self, sock):
        self.assertEqual(sock.recv(64), GREETING)

    def test_max_clients(self):
        with QuorFtpd(["--max-clients", "3", "--max-per-address", "0"]) as server:
            admitted = [self.connect(server.port) for _ in range(3)]
            for sock in admitted:
                self.expect_greeted(sock)
            self.expect_refused(self.connect(server.port))
            self.expect_refused(self.connect(server.port, "127.0.0.2"))
            admitted.pop().close()
            # The place is free once the server has seen the close.
            deadline = time.monotonic() + TIMEOUT
            while True:
                sock = self.connect(server.port)
                first = sock.recv(64)
                if first == GREETING:
                    break
                self.assertEqual(first, self.REFUSED[: len(first)])
                sock.close()
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            admitted.append(sock)
            for sock in admitted:
                sock.close()

    def test_max_per_address(self):
        with QuorFtpd(["--max-per-address", "2"]) as server:
            admitted = [self.connect(server.port) for _ in range(2)]
            for sock in admitted:
                self.expect_greeted(sock)
            self.expect_refused(self.connect(server.port))
            other = self.connect(server.port, "127.0.0.2")
            self.expect_greeted(other)
            other.close()
            for sock in admitted:
                sock.close()

    def test_implicit_mode_refuses_before_the_handshake(self):
        with QuorFtpd(["--auth", "implicit", "--max-per-address", "1"] + PKI.server_args()) as server:
            first = wrap(self.connect(server.port))
            self.assertEqual(first.recv(64), GREETING)
            with self.assertRaises((ssl.SSLError, ConnectionError, OSError)):
                wrap(self.connect(server.port))
            first.close()

    def test_defaults(self):
        with QuorFtpd() as server:
            admitted = [self.connect(server.port) for _ in range(50)]
            for sock in admitted:
                self.expect_greeted(sock)
            self.expect_refused(self.connect(server.port))
            for sock in admitted:
                sock.close()


if __name__ == "__main__":
    unittest.main()
