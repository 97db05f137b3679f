"""Shared helpers of the integration tests: start quorftpd on a free port, talk raw FTP."""

import os
import re
import signal
import socket
import subprocess
import tempfile
import time

BUILD_DIR = os.environ.get("QUOR_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build-test"))
QUORFTPD = os.path.join(BUILD_DIR, "hosts", "quorftpd", "quorftpd")
TIMEOUT = 10
# quorftpd's greeting when no --welcome is given (and no --strict).
GREETING = b"220 quorftpd ready.\r\n"


def ephemeral_ports():
    """The kernel's range for the local ports of outgoing connections, first and last."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first, last = (int(n) for n in f.read().split())
        return first, last
    except (OSError, ValueError):
        return 32768, 60999


def free_port_range(count, host="127.0.0.1"):
    """The first of count consecutive ports that are free on host right now, below the
    kernel's ephemeral range: ports there come and go with every connection other work on
    the machine makes, so a block of them is often not free, or not for long."""
    limit = ephemeral_ports()[0]
    for base in range(10000, limit - count, 997):
        sockets = []
        try:
            for port in range(base, base + count):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sockets.append(s)
                # As the server's listeners: connections lingering in TIME_WAIT do not count.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((host, port))
            return base
        except OSError:
            continue
        finally:
            for s in sockets:
                s.close()
    raise RuntimeError("no %d free consecutive ports below %d" % (count, limit))


def passwd(users_file, name, password, *settings):
    """quorftpd passwd, the password on standard input; settings as --set key=value."""
    subprocess.run([QUORFTPD, "passwd", users_file, name], input=password + "\n", text=True,
                   check=True, capture_output=True, timeout=TIMEOUT)
    for setting in settings:
        subprocess.run([QUORFTPD, "passwd", users_file, name, "--set", setting], check=True,
                       capture_output=True, timeout=TIMEOUT)


def greeting(port):
    """The greeting of a fresh control connection, which is then closed."""
    client = RawClient(port)
    try:
        return client.reply()
    finally:
        client.close()


def wait_for(condition, seconds=10):
    """True as soon as condition() is, polled for up to seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class QuorFtpd:
    """quorftpd on 127.0.0.1 and a port of the system's choosing, on a temporary root."""

    def __init__(self, extra_args=(), root=None, users=("ann:secret",), env=None, address="127.0.0.1"):
        self._own_root = root is None
        self._tmp = tempfile.TemporaryDirectory(prefix="quorftpd-") if root is None else None
        self.root = root or os.path.join(self._tmp.name, "root")
        os.makedirs(self.root, exist_ok=True)
        self.extra_args = list(extra_args)
        self.users = list(users)
        self.env = dict(os.environ, **env) if env else None
        self.address = address
        self.process = None
        self.port = None
        self.stderr_text = ""

    def start(self, extra_args=()):
        args = [QUORFTPD, "--root", self.root, "--port", "0", "--address", self.address]
        for user in self.users:
            args += ["--user", user]
        args += self.extra_args + list(extra_args)
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=self.env)
        line = self.process.stdout.readline()
        match = re.search(r"listening on (?:[0-9.]+|\[[0-9a-f:.]+\]):(\d+)", line)
        if not match:
            self.process.kill()
            raise RuntimeError("quorftpd did not start: %r %r" % (line, self.process.stderr.read()))
        self.port = int(match.group(1))
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=TIMEOUT)
        if self.process and not self.process.stderr.closed:
            # Kept for tests that check what the server reported; it has exited, so this ends.
            self.stderr_text = self.process.stderr.read()
        if self.process:
            self.process.stdout.close()
            self.process.stderr.close()
        if self._tmp:
            self._tmp.cleanup()
            self._tmp = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def client(self, host=None):
        return RawClient(self.port, host or ("::1" if ":" in self.address else "127.0.0.1"))


class RawClient:
    """A control connection that sends exact bytes and reads whole replies."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=TIMEOUT)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def _line(self):
        deadline = time.monotonic() + TIMEOUT
        while b"\r\n" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("no complete line; have %r" % self.buffer)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed; have %r" % self.buffer)
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line + b"\r\n"

    def reply(self):
        """One complete reply: a line "ddd-" starts a multi-line reply ended by "ddd "."""
        first = self._line()
        out = first
        if len(first) >= 4 and first[3:4] == b"-":
            code = first[:3]
            while True:
                line = self._line()
                out += line
                if line[:3] == code and line[3:4] == b" ":
                    break
        return out

    def command(self, data):
        self.send(data)
        return self.reply()

    def login(self, user="ann", password="secret"):
        self.command(b"USER " + user.encode() + b"\r\n")
        return self.command(b"PASS " + password.encode() + b"\r\n")

    def nothing_within(self, seconds):
        """True when no byte arrives within seconds."""
        self.sock.settimeout(seconds)
        try:
            data = self.sock.recv(1)
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(TIMEOUT)
        self.buffer += data
        return False

    def closed_by_peer(self):
        self.sock.settimeout(TIMEOUT)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


class RawSession:
    """For a TestCase whose class holds a started QuorFtpd in `server`: raw control sessions
    that close when the test ends, and exact reply checks."""

    def connect(self, login=True):
        client = self.server.client()
        self.addCleanup(client.close)
        self.assertEqual(client.reply()[:4], b"220 ")
        if login:
            self.assertEqual(client.login(), b"230 User ann logged in.\r\n")
        return client

    def exchange(self, client, steps):
        """Sends each line in turn and compares the whole reply it gets."""
        for line, expected in steps:
            with self.subTest(line=line):
                self.assertEqual(client.command(line), expected)
