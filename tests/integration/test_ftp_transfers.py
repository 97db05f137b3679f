"""Data connections, transfers and listings: real clients (curl, lftp, ftplib) in active and
passive mode, and exact reply bytes on raw sockets."""

import calendar
import ftplib
import io
import os
import re
import shutil
import socket
import subprocess
import time
import unittest
import urllib.parse

from ftptest import TIMEOUT, QuorFtpd, RawClient

USER, PASSWORD = "ann", "secret"
BINARY = bytes(range(256)) * 64 + b"\r\n\x00\r\x00\n" * 1000 + b"tail\r\n"
BIG_SIZE = (1 << 32) + 8192  # past 4 GiB, sparse: only the marker is ever moved
BIG_MARK_AT = (1 << 32) + 100
BIG_MARK = b"marker beyond four gibibytes\r\n\x00"
NAMES = {
    "binary.dat": BINARY,
    "empty.txt": b"",
    "name with blanks.txt": b"blanks\r\n",
    "gr\u00fc\u00dfe-\u65e5\u672c.txt": "UTF-8 \u00e4\u00f6\u00fc\r\n".encode(),
}
CLIENT_TIMEOUT = 60


def make_big(path):
    with open(path, "wb") as f:
        f.truncate(BIG_SIZE)
        f.seek(BIG_MARK_AT)
        f.write(BIG_MARK)


def content(path):
    with open(path, "rb") as f:
        return f.read()


def read_range(path, offset, length):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(length)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=CLIENT_TIMEOUT, **kw)


def pasv_address(reply):
    m = re.search(rb"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply)
    assert m, reply
    n = [int(x) for x in m.groups()]
    return "%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5]


def read_all(sock, limit=1 << 24):
    deadline = time.monotonic() + TIMEOUT
    data = b""
    sock.settimeout(TIMEOUT)
    while len(data) < limit and time.monotonic() < deadline:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    sock.close()
    return data


class Session(RawClient):
    """A logged-in raw control connection with data-connection helpers."""

    def __init__(self, port, source=None):
        if source:
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT,
                                                 source_address=(source, 0))
            self.buffer = b""
        else:
            super().__init__(port)
        self.reply()
        self.login(USER, PASSWORD)

    def passive(self, source=None):
        host, port = pasv_address(self.command(b"PASV\r\n"))
        kw = {"source_address": (source, 0)} if source else {}
        return socket.create_connection((host, port), timeout=TIMEOUT, **kw)

    def active(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(TIMEOUT)
        port = listener.getsockname()[1]
        reply = self.command(b"PORT 127,0,0,1,%d,%d\r\n" % (port // 256, port % 256))
        assert reply == b"200 PORT command successful.\r\n", reply
        return listener

    def transfer(self, line, mode="passive", upload=None):
        """Runs one transfer command; returns (preliminary reply, data, final reply)."""
        data_sock = self.passive() if mode == "passive" else None
        listener = self.active() if mode == "active" else None
        first = self.command(line)
        if not first.startswith(b"150"):
            for s in (data_sock, listener):
                if s:
                    s.close()
            return first, None, None
        if listener:
            data_sock, _ = listener.accept()
            listener.close()
        if upload is not None:
            data_sock.sendall(upload)
            data_sock.close()
            data = None
        else:
            data = read_all(data_sock)
        return first, data, self.reply()


class ServerCase(unittest.TestCase):
    server_args = ()
    server_env = {"TZ": "UTC"}

    @classmethod
    def setUpClass(cls):
        cls.server = QuorFtpd(cls.server_args, users=("%s:%s" % (USER, PASSWORD),), env=cls.server_env)
        cls.root = cls.server.root
        for name, content in NAMES.items():
            with open(os.path.join(cls.root, name), "wb") as f:
                f.write(content)
        make_big(os.path.join(cls.root, "big.bin"))
        os.mkdir(os.path.join(cls.root, "sub"))
        cls.server.start()
        cls.url = "ftp://127.0.0.1:%d/" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.scratch = os.path.join(self.root, "scratch-%s" % self._testMethodName)
        os.mkdir(self.scratch)
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.local = os.path.join(self.server._tmp.name, "local-" + self._testMethodName)
        os.mkdir(self.local)
        self.addCleanup(shutil.rmtree, self.local, True)

    def session(self, source=None):
        client = Session(self.server.port, source)
        self.addCleanup(client.close)
        return client

    def remote(self, name):
        return os.path.join(self.scratch, name)

    def write_local(self, name, content):
        path = os.path.join(self.local, name)
        with open(path, "wb") as f:
            f.write(content)
        return path


class Curl(ServerCase):
    # The documented fixed LIST columns; the extension module's are tested in test_ftp_extensions.
    server_args = ("--strict",)
    MODES = {"passive": ["--disable-epsv"], "active": ["-P", "127.0.0.1", "--disable-eprt"]}

    def curl(self, mode, *args):
        result = run(["curl", "-s", "-S", "--max-time", "30", "-u", "%s:%s" % (USER, PASSWORD)]
                     + self.MODES[mode] + list(args))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_download_every_kind_of_file(self):
        for mode in self.MODES:
            for name, content in NAMES.items():
                with self.subTest(mode=mode, name=name):
                    self.assertEqual(self.curl(mode, self.url + urllib.parse.quote(name)), content)

    def test_range_beyond_four_gib(self):
        # A range becomes REST with a 64-bit offset, then RETR; only the tail moves.
        for mode in self.MODES:
            with self.subTest(mode=mode):
                first, last = BIG_MARK_AT - 10, BIG_SIZE - 1
                got = self.curl(mode, "-r", "%d-%d" % (first, last), self.url + "big.bin")
                self.assertEqual(got, read_range(os.path.join(self.root, "big.bin"), first, last - first + 1))

    def test_upload_append_and_resume(self):
        for mode in self.MODES:
            with self.subTest(mode=mode):
                url = self.url + "scratch-%s/%s.bin" % (self._testMethodName, mode)
                target = self.remote(mode + ".bin")
                half = self.write_local("half", b"H" * 1000)
                whole = self.write_local("whole", BINARY)
                self.curl(mode, "-T", half, url)
                self.assertEqual(content(target), b"H" * 1000)
                self.curl(mode, "-C", "-", "-T", whole, url)  # SIZE, then APPE of the rest
                self.assertEqual(content(target), b"H" * 1000 + BINARY[1000:])
                self.curl(mode, "-a", "-T", half, url)
                self.assertEqual(content(target), b"H" * 1000 + BINARY[1000:] + b"H" * 1000)

    def test_listing(self):
        for mode in self.MODES:
            with self.subTest(mode=mode):
                # curl turns the CR LF of a listing into its own line ends.
                names = self.curl(mode, "-l", self.url).decode().splitlines()
                self.assertTrue(set(NAMES) | {"big.bin", "sub"} <= set(names), names)
                lines = self.curl(mode, self.url).decode().splitlines()
                self.assertIn("dr-xr-xr-x   1 owner    group", [l[:29] for l in lines if l.endswith(" sub")])


class Lftp(ServerCase):
    def lftp(self, passive, commands):
        script = ("set ftp:passive-mode %s; set ftp:prefer-epsv no; set net:max-retries 1; "
                  "set net:timeout 10; set xfer:clobber on; open -u %s,%s %s; cd scratch-%s; %s"
                  % ("on" if passive else "off", USER, PASSWORD, self.url, self._testMethodName, commands))
        result = run(["lftp", "-c", script], cwd=self.local)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_round_trip_resume_delete_rename(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                for name in os.listdir(self.scratch):
                    os.remove(self.remote(name))
                self.write_local("up.bin", BINARY)
                # The parts differ from the file's start, so a resume shows as kept bytes.
                self.write_local("part.bin", b"L" * 5000)
                shutil.copy(os.path.join(self.root, "binary.dat"), self.remote("remote.bin"))
                with open(self.remote("remote-part.bin"), "wb") as f:
                    f.write(b"R" * 7000)
                self.lftp(passive, "put up.bin; get remote.bin -o back.bin; get -c remote.bin -o part.bin; "
                                   "put -c up.bin -o remote-part.bin; mv up.bin moved.bin; rm remote.bin")
                self.assertEqual(content(self.remote("moved.bin")), BINARY)
                self.assertEqual(content(os.path.join(self.local, "back.bin")), BINARY)
                self.assertEqual(content(os.path.join(self.local, "part.bin")), b"L" * 5000 + BINARY[5000:])
                self.assertEqual(content(self.remote("remote-part.bin")), b"R" * 7000 + BINARY[7000:])
                self.assertFalse(os.path.exists(self.remote("remote.bin")))
                listing = self.lftp(passive, "cls -1")
                self.assertEqual(sorted(listing.split()), [b"moved.bin", b"remote-part.bin"])


class Ftplib(ServerCase):
    def ftp(self, passive):
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.server.port, timeout=TIMEOUT)
        f.login(USER, PASSWORD)
        f.set_pasv(passive)
        f.cwd("scratch-%s" % self._testMethodName)
        self.addCleanup(f.close)
        return f

    def retr(self, f, name, rest=None):
        out = io.BytesIO()
        f.retrbinary("RETR " + name, out.write, rest=rest)
        return out.getvalue()

    def test_transfers(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                f = self.ftp(passive)
                f.storbinary("STOR a b.bin", io.BytesIO(BINARY))
                self.assertEqual(self.retr(f, "a b.bin"), BINARY)
                self.assertEqual(self.retr(f, "a b.bin", rest=len(BINARY) - 9), BINARY[-9:])
                f.storbinary("APPE a b.bin", io.BytesIO(b"more"))
                self.assertEqual(content(self.remote("a b.bin")), BINARY + b"more")
                # Appending to a name that is not there yet starts the file.
                f.storbinary("APPE new %s.bin" % passive, io.BytesIO(b"first"))
                self.assertEqual(content(self.remote("new %s.bin" % passive)), b"first")
                f.delete("new %s.bin" % passive)
                # An upload resumed at an offset keeps what lies before it.
                f.storbinary("STOR a b.bin", io.BytesIO(b"XY"), rest=3)
                self.assertEqual(content(self.remote("a b.bin"))[:6], BINARY[:3] + b"XY" + BINARY[5:6])
                f.storbinary("STOR a b.bin", io.BytesIO(b""))
                self.assertEqual(os.path.getsize(self.remote("a b.bin")), 0)
                # STOU keeps the name it was given when that is free, else picks another.
                for _ in range(2):
                    f.storbinary("STOU u.txt", io.BytesIO(b"unique"))
                self.assertEqual(sorted(os.listdir(self.scratch)), ["a b.bin", "u.txt", "u.txt.1"])
                self.assertEqual(sorted(n for n in f.nlst() if n not in (".", "..")),
                                 ["a b.bin", "u.txt", "u.txt.1"])
                f.rename("u.txt.1", "v.txt")
                f.delete("u.txt")
                f.delete("a b.bin")
                self.assertEqual(os.listdir(self.scratch), ["v.txt"])
                f.delete("v.txt")
                f.quit()

    def test_resume_upload_beyond_four_gib(self):
        big = self.remote("big.bin")
        make_big(big)
        f = self.ftp(True)
        f.storbinary("STOR big.bin", io.BytesIO(b"NEW"), rest=BIG_SIZE - 2)
        self.assertEqual(os.path.getsize(big), BIG_SIZE + 1)
        self.assertEqual(read_range(big, BIG_MARK_AT, len(BIG_MARK)), BIG_MARK)
        self.assertEqual(read_range(big, BIG_SIZE - 3, 10), b"\0NEW")


SYNTAX_ERROR = b"501 Syntax error in parameters or arguments.\r\n"


class Replies(ServerCase):
    NO_DATA = b"425 Can't build data connection: Connection refused.\r\n"

    def test_port_refusals(self):
        client = self.session()
        cases = [
            (b"PORT 10,0,0,5,4,1\r\n", b"500 PORT command not understood.\r\n"),  # not the client
            (b"PORT 127,0,0,1,4\r\n", b"500 PORT command not understood.\r\n"),  # a comma missing
            (b"PORT 127,0,0,1,0,0\r\n", SYNTAX_ERROR),  # port 0
            (b"PORT 127,0,0,1,0,22\r\n", SYNTAX_ERROR),  # a privileged port
            (b"PORT 127,0,0,1,144,196821\r\n", SYNTAX_ERROR),  # once wrapped to 37077
            (b"PORT 127,0,0,1,256,1\r\n", SYNTAX_ERROR),
            (b"PORT 127,0,0,1,-4,1\r\n", SYNTAX_ERROR),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(client.command(line), expected)
                self.assertEqual(client.command(b"RETR binary.dat\r\n"), self.NO_DATA)
        # Its own address is the only one a client may name, even on loopback.
        other = self.session(source="127.0.0.2")
        self.assertEqual(other.command(b"PORT 127,0,0,1,4,1\r\n"), b"500 PORT command not understood.\r\n")
        self.assertEqual(other.command(b"PORT 127,0,0,2,4,1\r\n"), b"200 PORT command successful.\r\n")

    def test_transfer_refusals(self):
        client = self.session()
        self.assertEqual(client.command(b"RETR binary.dat\r\n"), self.NO_DATA)
        self.assertEqual(client.command(b"LIST\r\n"), self.NO_DATA)
        cases = [
            (b"RETR\r\n", b"500 'RETR': command not understood.\r\n"),
            (b"STOR \r\n", b"500 'STOR': command not understood.\r\n"),
            (b"RETR missing\r\n", b"550 No such file or directory.\r\n"),
            (b"RETR sub\r\n", b"550 No such file or directory.\r\n"),
            (b"RETR ../binary.dat\r\n", b"550 Permission denied.\r\n"),
            (b"STOR nodir/x\r\n", b"550 Permission denied.\r\n"),
            (b"APPE nodir/missing\r\n", b"550 Permission denied.\r\n"),
        ]
        client.passive().close()
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(client.command(line), expected)
        # A refused command leaves the prepared data connection for the next one.
        self.assertTrue(client.transfer(b"RETR empty.txt\r\n")[0].startswith(b"150"))

    def test_opening_text_follows_type_and_empty_file(self):
        client = self.session()
        for type_line, word in ((b"TYPE A\r\n", b"ASCII"), (b"TYPE I\r\n", b"BINARY")):
            with self.subTest(type=type_line):
                self.assertTrue(client.command(type_line).startswith(b"200"))
                first, data, final = client.transfer(b"RETR empty.txt\r\n")
                self.assertEqual(first, b"150 Opening " + word + b" mode data connection for file empty.txt\r\n")
                self.assertEqual((data, final), (b"", b"226 Transfer complete.\r\n"))
                first, data, _ = client.transfer(b"RETR binary.dat\r\n", mode="active")
                self.assertEqual(data, BINARY)  # never converted, whatever the type

    def test_rest(self):
        client = self.session()
        offset = BIG_MARK_AT
        self.assertEqual(client.command(b"REST %d\r\n" % offset),
                         b"350 Restarting at %d. Send STORE or RETRIEVE to initiate transfer.\r\n" % offset)
        syntax_error = b"501 Syntax error in parameters or arguments.\r\n"
        for bad in (b"abc", b"-5", b"+5", b"5x", b"9223372036854775808", b"99999999999999999999"):
            with self.subTest(rest=bad):
                self.assertEqual(client.command(b"REST " + bad + b"\r\n"), syntax_error)
        self.assertEqual(client.command(b"REST 9223372036854775807\r\n"),
                         b"350 Restarting at 9223372036854775807. Send STORE or RETRIEVE to initiate transfer.\r\n")
        self.assertEqual(client.command(b"REST\r\n"), b"500 'REST': command not understood.\r\n")
        # PASV after REST forgets it; REST after PASV counts.
        client.command(b"REST 5\r\n")
        self.assertEqual(client.transfer(b"RETR binary.dat\r\n")[1], BINARY)
        sock = client.passive()
        client.command(b"REST 5\r\n")
        self.assertTrue(client.command(b"RETR binary.dat\r\n").startswith(b"150"))
        self.assertEqual(read_all(sock), BINARY[5:])
        self.assertEqual(client.reply(), b"226 Transfer complete.\r\n")
        sock = client.passive()
        client.command(b"REST %d\r\n" % offset)
        client.command(b"RETR big.bin\r\n")
        self.assertEqual(read_all(sock), read_range(os.path.join(self.root, "big.bin"), offset, 1 << 20))
        self.assertEqual(client.reply(), b"226 Transfer complete.\r\n")

    def test_second_pasv_replaces_the_first(self):
        client = self.session()
        _, first = pasv_address(client.command(b"PASV\r\n"))
        _, second = pasv_address(client.command(b"PASV\r\n"))
        self.assertNotEqual(first, second)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", first), timeout=TIMEOUT)

    def test_passive_port_takes_only_the_clients_address(self):
        client = self.session()
        host, port = pasv_address(client.command(b"PASV\r\n"))
        stranger = socket.create_connection((host, port), timeout=TIMEOUT, source_address=("127.0.0.2", 0))
        self.assertEqual(read_all(stranger), b"")  # closed on it
        sock = socket.create_connection((host, port), timeout=TIMEOUT)
        self.assertTrue(client.command(b"RETR binary.dat\r\n").startswith(b"150"))
        self.assertEqual(read_all(sock), BINARY)
        self.assertEqual(client.reply(), b"226 Transfer complete.\r\n")

    def test_abor(self):
        client = self.session()
        self.assertEqual(client.command(b"\xff\xf4\xff\xf2ABOR\r\n"), b"226 ABOR command successful.\r\n")
        # A prepared data connection is dropped: the next transfer needs a new PASV.
        client.passive().close()
        self.assertEqual(client.command(b"\xff\xf4\xff\xf2ABOR\r\n"),
                         b"426 Transfer aborted. Data connection closed.\r\n")
        self.assertEqual(client.command(b"RETR binary.dat\r\n"), self.NO_DATA)
        # During a download: every other command goes unanswered, ABOR gets 426 and then
        # the transfer's final reply.
        for mode in ("passive", "active"):
            with self.subTest(mode=mode):
                sock = client.passive() if mode == "passive" else None
                listener = client.active() if mode == "active" else None
                self.assertTrue(client.command(b"RETR big.bin\r\n").startswith(b"150"))
                if listener:
                    sock, _ = listener.accept()
                    listener.close()
                self.assertTrue(sock.recv(65536))
                client.send(b"PWD\r\n")
                self.assertTrue(client.nothing_within(0.5))
                client.send(b"\xff\xf4\xff\xf2ABOR\r\n")
                self.assertEqual(client.reply(), b"426 Transfer aborted. Data connection closed.\r\n")
                # The transfer did not complete: the second reply acknowledges the ABOR.
                self.assertEqual(client.reply(), b"226 ABOR command successful.\r\n")
                sock.close()
                self.assertEqual(client.command(b"NOOP\r\n"), b"200 NOOP command successful.\r\n")

    def test_dropped_connections_leave_the_server_serving(self):
        watcher = self.session()
        # The client drops the data connection in the middle of a download.
        client = self.session()
        sock = client.passive()
        client.command(b"RETR big.bin\r\n")
        self.assertTrue(sock.recv(65536))
        sock.close()
        self.assertEqual(client.reply(), b"426 Connection closed; transfer aborted.\r\n")
        # The client drops the control connection in the middle of an upload.
        client = self.session()
        sock = client.passive()
        self.assertTrue(client.command(b"STOR scratch-%s/partial.bin\r\n" % self._testMethodName.encode())
                        .startswith(b"150"))
        sock.sendall(BINARY)
        deadline = time.monotonic() + TIMEOUT
        target = self.remote("partial.bin")
        while os.path.getsize(target) < len(BINARY) and time.monotonic() < deadline:
            time.sleep(0.01)
        client.close()
        try:
            sock.sendall(b"late" * 1000)
        except OSError:
            pass
        sock.close()
        self.assertEqual(watcher.transfer(b"RETR binary.dat\r\n")[1], BINARY)
        self.assertEqual(content(target)[:len(BINARY)], BINARY)


class RestartRefused(ServerCase):
    server_args = ("--no-restart",)

    def test_rest_not_allowed(self):
        client = self.session()
        self.assertEqual(client.command(b"REST 5\r\n"), b"550 REST not allowed.\r\n")
        self.assertEqual(client.transfer(b"RETR binary.dat\r\n")[1], BINARY)


class Listings(ServerCase):
    # The engine's documented listings, which the extension module replaces.
    server_args = ("--strict",)

    def setUp(self):
        super().setUp()
        year = time.gmtime().tm_year
        self.this_year = calendar.timegm((year, 1, 2, 3, 4, 0))
        self.earlier = calendar.timegm((2001, 3, 7, 12, 0, 0))
        for name, size, when in (("three.txt", 3, self.this_year), ("big.dat", 1234567, self.earlier),
                                 ("noext", 0, self.earlier)):
            with open(self.remote(name), "wb") as f:
                f.truncate(size)
            os.utime(self.remote(name), (when, when))
        os.mkdir(self.remote("dir"))
        os.utime(self.remote("dir"), (self.earlier, self.earlier))
        self.client = self.session()
        self.client.command(b"CWD scratch-%s\r\n" % self._testMethodName.encode())

    def lines(self, command):
        first, data, final = self.client.transfer(command)
        self.assertEqual(first, b"150 Opening ASCII mode data connection for file list.\r\n")
        self.assertEqual(final, b"226 Transfer complete.\r\n")
        return sorted(data.split(b"\r\n")[:-1]) if data else []

    def test_list_lines(self):
        dir_size = os.stat(self.remote("dir")).st_size
        self.assertEqual(self.lines(b"LIST *t*\r\n"), [
            b"-r-xr-xr-x   1 owner    group     0 Mar 07 2001 noext",
            b"-r-xr-xr-x   1 owner    group     3 Jan 02 03:04 three.txt",
            b"-r-xr-xr-x   1 owner    group 1234567 Mar 07 2001 big.dat",
        ])
        self.assertEqual(self.lines(b"LIST dir\r\n"),
                         [b"dr-xr-xr-x   1 owner    group %5d Mar 07 2001 dir" % dir_size])

    def test_patterns_and_empty_listings(self):
        everything = [b".", b"..", b"big.dat", b"dir", b"noext", b"three.txt"]
        cases = [
            (b"NLST\r\n", everything),
            (b"NLST *.*\r\n", everything),  # names without a period too
            (b"NLST *.txt\r\n", [b"three.txt"]),
            (b"NLST ?oext\r\n", [b"noext"]),
            (b"NLST dir/\r\n", [b".", b".."]),
            (b"NLST /scratch-%s/t*\r\n" % self._testMethodName.encode(), [b"three.txt"]),
            (b"NLST -la\r\n", []),
            (b"NLST nothing*\r\n", []),
            (b"NLST ../../\r\n", []),
            (b"LIST missing/\r\n", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.lines(line), expected)


if __name__ == "__main__":
    unittest.main()
