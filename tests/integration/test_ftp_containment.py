"""Symbolic links against every path-taking command, and a directory swapped for a link out
while a client works through it: nothing outside the root is read, written, created,
renamed or listed, and links that stay inside keep working."""

import os
import re
import socket
import subprocess
import sys
import time
import unittest

from ftptest import TIMEOUT, QuorFtpd

NO_SUCH = b"550 No such file or directory.\r\n"
DENIED = b"550 Permission denied.\r\n"
# Sizes and a date that appear nowhere inside the root, so a listing or SIZE reply that
# shows them has looked outside.
SECRET = b"outside secret " * 8231  # 123465 bytes
SECRET_MTIME = 981173106  # 2001-02-03
INSIDE = b"inside file\r\n"

# name -> where it points, relative to the temporary directory that holds root/ and
# outside/ (absolute targets are made absolute there).
LINKS_OUT = {
    "file-out": "/outside/secret",
    "dir-out": "/outside/dir",
    "link-to-link-out": "file-out",
    "dir-link-to-link-out": "dir-out",
    "dangling-out": "/outside/new",
    "dangling-out-relative": "../outside/new-relative",
}


def pasv_address(reply):
    m = re.search(rb"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply)
    assert m, reply
    n = [int(x) for x in m.groups()]
    return "%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5]


def transfer(client, line, upload=None):
    """PASV, the command, and its data: (first reply, bytes received, final reply or None)."""
    host, port = pasv_address(client.command(b"PASV\r\n"))
    data = socket.create_connection((host, port), timeout=TIMEOUT)
    try:
        first = client.command(line)
        if not first.startswith(b"150"):
            return first, b"", None
        received = b""
        if upload is not None:
            data.sendall(upload)
            data.shutdown(socket.SHUT_WR)
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            received += chunk
        return first, received, client.reply()
    finally:
        data.close()


def snapshot(top):
    """Every entry below top with its type, size, time and content."""
    out = {}
    for base, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(base, name)
            st = os.lstat(path)
            content = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    content = f.read()
            out[os.path.relpath(path, top)] = (st.st_mode, st.st_size, st.st_mtime_ns, content)
    return out


class Containment(unittest.TestCase):
    def setUp(self):
        # The engine's documented listings (an empty one for a path that leads out); the
        # extension module refuses such paths instead (test_ftp_extensions).
        self.server = QuorFtpd(["--strict"])
        self.base = os.path.dirname(self.server.root)
        self.outside = os.path.join(self.base, "outside")
        os.makedirs(os.path.join(self.outside, "dir"))
        self.put(os.path.join(self.outside, "secret"), SECRET)
        self.put(os.path.join(self.outside, "dir", "inner.txt"), SECRET)
        for path in (os.path.join(self.outside, "secret"), os.path.join(self.outside, "dir"),
                     os.path.join(self.outside, "dir", "inner.txt")):
            os.utime(path, (SECRET_MTIME, SECRET_MTIME))
        self.server.start()
        self.addCleanup(self.server.stop)
        self.client = self.server.client()
        self.addCleanup(self.client.close)
        self.assertEqual(self.client.reply()[:4], b"220 ")
        self.assertEqual(self.client.login(), b"230 User ann logged in.\r\n")

    def put(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def root(self, *parts):
        return os.path.join(self.server.root, *parts)

    def make_links(self):
        for name, target in LINKS_OUT.items():
            os.symlink(self.base + target if target.startswith("/") else target, self.root(name))
        os.makedirs(self.root("pub"))
        self.put(self.root("inside.txt"), INSIDE)
        os.symlink("inside.txt", self.root("file-in"))
        os.symlink(self.root("pub"), self.root("dir-in"))  # absolute, but inside

    def assert_nothing_outside(self, before, seen):
        self.assertEqual(snapshot(self.outside), before)
        self.assertFalse(os.path.exists(os.path.join(self.outside, "new")))
        self.assertFalse(os.path.exists(os.path.join(self.base, "new-relative")))
        for text in seen:
            self.assertNotIn(b"outside secret", text)
            self.assertNotIn(str(len(SECRET)).encode(), text)
            self.assertNotIn(b"2001", text)
            self.assertNotIn(b"inner.txt", text)

    def test_links_out_behave_as_missing_files(self):
        self.make_links()
        before = snapshot(self.outside)
        seen = []
        c = self.client
        for link in LINKS_OUT:
            for name in (link, link + "/inner.txt", link + "/x"):
                with self.subTest(name=name):
                    n = name.encode()
                    self.assertEqual(c.command(b"CWD " + n + b"\r\n"),
                                     b"550 " + n + b": No such file or directory.\r\n")
                    self.assertEqual(c.command(b"PWD\r\n"), b'257 "/" is current directory.\r\n')
                    self.assertEqual(c.command(b"SIZE " + n + b"\r\n"), NO_SUCH)
                    self.assertEqual(c.command(b"RMD " + n + b"\r\n"), NO_SUCH)
                    self.assertEqual(c.command(b"RNFR " + n + b"\r\n"), NO_SUCH)
                    self.assertEqual(c.command(b"DELE " + n + b"\r\n"), NO_SUCH)
                    self.assertEqual(c.command(b"MKD " + n + b"/new\r\n"), DENIED)
                    self.assertEqual(c.command(b"RNFR inside.txt\r\n"),
                                     b"350 File exists, ready for destination name.\r\n")
                    self.assertEqual(c.command(b"RNTO " + n + b"/moved\r\n"), DENIED)
                    # As a missing file, or (through a directory part) a missing directory.
                    self.assertEqual(transfer(c, b"RETR " + n + b"\r\n")[0],
                                     NO_SUCH if name == link else DENIED)
                    for verb in (b"STOR ", b"APPE "):
                        self.assertEqual(transfer(c, verb + n + b"\r\n", b"written")[0],
                                         b"550 Permission denied.\r\n")
                    for verb in (b"LIST ", b"NLST "):
                        for arg in (n, n + b"/"):
                            first, listing, final = transfer(c, verb + arg + b"\r\n")
                            self.assertTrue(first.startswith(b"150"), first)
                            seen.append(listing)
            # A link's own name: MKD finds it taken, STOU stores beside it (inside).
            n = link.encode()
            self.assertEqual(c.command(b"MKD " + n + b"\r\n"), DENIED)
            first, _, final = transfer(c, b"STOU " + n + b"\r\n", b"unique")
            self.assertTrue(first.startswith(b"150"), first)
            self.assertTrue(final.startswith(b"226"), final)
            with open(self.root(link + ".1"), "rb") as f:
                self.assertEqual(f.read(), b"unique")
            self.assertEqual(transfer(c, b"STOU " + n + b"/x\r\n", b"x")[0], DENIED)
            self.assertTrue(os.path.islink(self.root(link)))  # DELE and RNFR left it
        first, listing, _ = transfer(c, b"LIST\r\n")
        seen.append(listing)
        # Each link out is listed as the link itself, never with its target's size or date.
        for link in ("file-out", "dir-out", "dangling-out"):
            line = [x for x in listing.split(b"\r\n") if x.endswith(b" " + link.encode())]
            self.assertEqual(len(line), 1, listing)
            self.assertIn(b" %d " % len(self.base + LINKS_OUT[link]), line[0])
            self.assertTrue(line[0].startswith(b"-"), line[0])
        self.assert_nothing_outside(before, seen)

    def test_links_inside_keep_working(self):
        self.make_links()
        c = self.client
        self.assertEqual(c.command(b"SIZE file-in\r\n"), b"213 %d\r\n" % len(INSIDE))
        self.assertEqual(transfer(c, b"RETR file-in\r\n")[1], INSIDE)
        self.assertTrue(transfer(c, b"APPE file-in\r\n", b"more")[2].startswith(b"226"))
        with open(self.root("inside.txt"), "rb") as f:
            self.assertEqual(f.read(), INSIDE + b"more")
        first, listing, _ = transfer(c, b"LIST file-in\r\n")
        self.assertIn(b" %d " % (len(INSIDE) + 4), listing)
        self.assertEqual(c.command(b"MKD dir-in/new\r\n"), b"257 New directory created.\r\n")
        self.assertTrue(os.path.isdir(self.root("pub", "new")))
        self.assertTrue(transfer(c, b"STOR dir-in/new/up.txt\r\n", b"up")[2].startswith(b"226"))
        self.assertIn(b"up.txt", transfer(c, b"NLST dir-in/new/\r\n")[1].split(b"\r\n"))
        self.assertEqual(c.command(b"RNFR dir-in/new/up.txt\r\n"),
                         b"350 File exists, ready for destination name.\r\n")
        self.assertEqual(c.command(b"RNTO dir-in/moved.txt\r\n"), b"250 RNTO command successful.\r\n")
        self.assertTrue(os.path.isfile(self.root("pub", "moved.txt")))
        self.assertEqual(c.command(b"DELE dir-in/moved.txt\r\n"), b"250 DELE command successful.\r\n")
        self.assertEqual(c.command(b"RMD dir-in/new\r\n"), b"250 RMD command successful.\r\n")
        self.assertEqual(c.command(b"CWD dir-in\r\n"), b"250 CWD command successful.\r\n")
        self.assertEqual(c.command(b"PWD\r\n"), b'257 "/pub/" is current directory.\r\n')
        self.assertEqual(c.command(b"CWD /\r\n"), b"250 CWD command successful.\r\n")
        # DELE of a link inside removes the link, not the file it names.
        self.assertEqual(c.command(b"DELE file-in\r\n"), b"250 DELE command successful.\r\n")
        self.assertFalse(os.path.lexists(self.root("file-in")))
        self.assertTrue(os.path.isfile(self.root("inside.txt")))

    def test_root_parent_entry_shows_the_root(self):
        os.utime(self.base, (SECRET_MTIME, SECRET_MTIME))
        first, listing, _ = transfer(self.client, b"LIST\r\n")
        self.assertNotIn(b"2001", listing)

    def test_swap_race(self):
        """A local process exchanges a directory inside with a link out as fast as it can
        while the client asks SIZE, RETR and STOR through that path."""
        os.makedirs(self.root("swap"))
        self.put(self.root("swap", "data.bin"), INSIDE)
        self.put(os.path.join(self.outside, "data.bin"), SECRET)
        os.symlink(self.outside, self.root("other"))
        before_names = set(os.listdir(self.outside))
        seconds = 4.0
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, self.root("swap"),
                                    self.root("other"), str(seconds + 1)],
                                   stdout=subprocess.PIPE, text=True)
        counts = {"size ok": 0, "size 550": 0, "retr ok": 0, "retr 550": 0, "stor ok": 0,
                  "stor 550": 0}
        c = self.client
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline:
                for _ in range(20):
                    reply = c.command(b"SIZE swap/data.bin\r\n")
                    self.assertIn(reply, (b"213 %d\r\n" % len(INSIDE), NO_SUCH))
                    counts["size ok" if reply.startswith(b"213") else "size 550"] += 1
                first, data, _ = transfer(c, b"RETR swap/data.bin\r\n")
                self.assertIn(data, (INSIDE, b""))
                counts["retr ok" if first.startswith(b"150") else "retr 550"] += 1
                first, _, _ = transfer(c, b"STOR swap/up.bin\r\n", b"uploaded")
                counts["stor ok" if first.startswith(b"150") else "stor 550"] += 1
        finally:
            swaps = int(swapper.communicate(timeout=seconds + 10)[0] or 0)
        print("swap race: %d swaps, %s" % (swaps, counts), file=sys.stderr)
        self.assertGreater(swaps, 1000)
        self.assertGreater(counts["size ok"], 0)
        self.assertGreater(counts["size 550"], 0)  # the swap did land under the client
        self.assertEqual(set(os.listdir(self.outside)), before_names)
        with open(os.path.join(self.outside, "data.bin"), "rb") as f:
            self.assertEqual(f.read(), SECRET)


SWAPPER = r"""
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
a, b, until = sys.argv[1].encode(), sys.argv[2].encode(), time.monotonic() + float(sys.argv[3])
AT_FDCWD, RENAME_EXCHANGE = -100, 2
n = 0
while time.monotonic() < until:
    for _ in range(1000):
        if libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0:
            n += 1
# Leave the directory where it was found.
if os.path.islink(a):
    libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE)
print(n)
"""


if __name__ == "__main__":
    unittest.main()
