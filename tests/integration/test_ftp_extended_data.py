"""IPv6, EPSV and EPRT (RFC 2428), and passive mode behind firewalls and NAT.

Real peers on loopback: curl, lftp and ftplib over ::1 with EPSV and EPRT; the exact replies
to EPRT and EPSV arguments; passive ports inside --pasv-ports under 200 parallel transfers;
227 announcing --pasv-address; a range all taken answered 425 at once. Tests over IPv6 are
skipped, with the reason, where ::1 is not configured.
"""

import ftplib
import io
import os
import re
import shutil
import socket
import subprocess
import threading
import time
import unittest

from ftptest import ephemeral_ports, free_port_range, QUORFTPD, QuorFtpd, RawClient

USER, PASSWORD = "ann", "secret"
TIMEOUT = 30
PAYLOAD = bytes(range(256)) * 1024 + b"tail"  # 256 KiB and a bit: a transfer that takes turns


def ipv6_loopback_missing():
    """Why ::1 cannot be used here, or None."""
    if not socket.has_ipv6:
        return "Python was built without IPv6"
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
    except OSError as error:
        return "::1 is not available: %s" % error
    return None


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=120, **kwargs)


def pasv_port(reply):
    numbers = re.search(rb"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply).groups()
    return int(numbers[4]) * 256 + int(numbers[5]), b".".join(numbers[:4]).decode()


def epsv_port(reply):
    return int(re.search(rb"\(\|\|\|(\d+)\|\)", reply).group(1))


class ServerOn:
    """quorftpd on address with a file to fetch and a directory to upload into."""

    def __init__(self, test, address, extra_args=()):
        self.server = QuorFtpd(extra_args=["--allow-plain-login", "--max-per-address", "0",
                                           "--max-clients", "0"] + list(extra_args),
                               address=address)
        self.server.start()
        test.addCleanup(self.server.stop)
        with open(os.path.join(self.server.root, "file.bin"), "wb") as f:
            f.write(PAYLOAD)
        os.mkdir(os.path.join(self.server.root, "up"))
        self.host = "::1" if ":" in address else "127.0.0.1"
        url_host = "[::1]" if self.host == "::1" else self.host
        self.url = "ftp://%s:%d/" % (url_host, self.server.port)

    def path(self, *parts):
        return os.path.join(self.server.root, *parts)

    def client(self):
        c = RawClient(self.server.port, self.host)
        c.reply()  # greeting
        return c


class Ipv6Clients(unittest.TestCase):
    """curl, lftp and ftplib over ::1, each both ways and with the extended verbs."""

    def setUp(self):
        reason = ipv6_loopback_missing()
        if reason:
            self.skipTest(reason)
        self.site = ServerOn(self, "::1")
        self.local = os.path.join(self.site.server.root, "..", "local")
        os.makedirs(self.local, exist_ok=True)
        self.source = os.path.join(self.local, "source.bin")
        with open(self.source, "wb") as f:
            f.write(PAYLOAD[::-1])

    def curl(self, *args):
        result = run(["curl", "-g", "-v", "-sS", "--max-time", str(TIMEOUT), "-u", "%s:%s" % (USER, PASSWORD)]
                     + list(args))
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result

    def test_curl_epsv_and_eprt(self):
        modes = {"EPSV": [], "EPRT": ["--ftp-port", "::1"]}
        for verb, mode in modes.items():
            with self.subTest(verb=verb):
                got = self.curl(*mode, self.site.url + "file.bin")
                self.assertEqual(got.stdout, PAYLOAD)
                self.assertIn(b"> " + verb.encode(), got.stderr)
                self.curl(*mode, "-T", self.source, self.site.url + "up/%s.bin" % verb)
                with open(self.site.path("up", verb + ".bin"), "rb") as f:
                    self.assertEqual(f.read(), PAYLOAD[::-1])

    def test_curl_without_epsv_still_uses_it_over_ipv6(self):
        # curl gives up its --disable-epsv where PASV cannot work, as on IPv6.
        got = self.curl("--disable-epsv", self.site.url + "file.bin")
        self.assertEqual(got.stdout, PAYLOAD)
        self.assertIn(b"> EPSV", got.stderr)

    def test_lftp_epsv_and_eprt(self):
        for passive, verb in ((True, "EPSV"), (False, "EPRT")):
            with self.subTest(verb=verb):
                target = os.path.join(self.local, "got-%s.bin" % verb)
                # In active mode lftp sends "EPRT |2|::|port|": the unspecified address
                # stands for its own.
                script = ("debug 10; set ftp:prefer-epsv true; "
                          "set ftp:passive-mode %s; set net:max-retries 1; "
                          "set net:timeout 10; set xfer:clobber on; open -u %s,%s %s; get file.bin -o %s; "
                          "put %s -o up/lftp-%s.bin"
                          % ("on" if passive else "off", USER, PASSWORD, self.site.url, target,
                             self.source, verb))
                result = run(["lftp", "-c", script], cwd=self.local)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                log = result.stdout + result.stderr
                self.assertIn(b"---> " + verb.encode(), log)
                self.assertNotIn(b"Switching passive mode", log)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), PAYLOAD)
                with open(self.site.path("up", "lftp-%s.bin" % verb), "rb") as f:
                    self.assertEqual(f.read(), PAYLOAD[::-1])

    def test_ftplib_passive_and_active(self):
        # Over IPv6 ftplib speaks only EPSV (passive) and EPRT (active).
        for passive in (True, False):
            with self.subTest(passive=passive):
                with ftplib.FTP(timeout=TIMEOUT) as ftp:
                    ftp.connect("::1", self.site.server.port)
                    ftp.login(USER, PASSWORD)
                    ftp.set_pasv(passive)
                    got = io.BytesIO()
                    ftp.retrbinary("RETR file.bin", got.write)
                    self.assertEqual(got.getvalue(), PAYLOAD)
                    name = "up/ftplib-%s.bin" % passive
                    ftp.storbinary("STOR " + name, io.BytesIO(b"ftplib " * 1000))
                    with open(self.site.path(name), "rb") as f:
                        self.assertEqual(f.read(), b"ftplib " * 1000)
                    self.assertIn("file.bin", ftp.nlst())

    def test_pasv_is_refused_over_ipv6(self):
        client = self.site.client()
        client.login()
        self.assertEqual(client.command(b"PASV\r\n"), b"522 Network protocol not supported, use EPSV.\r\n")
        self.assertTrue(client.command(b"EPSV\r\n").startswith(b"229 "))
        client.close()


class ArgumentReplies(unittest.TestCase):
    """The exact reply to each EPRT and EPSV argument, on either family."""

    def replies(self, site, cases):
        client = site.client()
        self.addCleanup(client.close)
        client.login()
        for line, expected in cases:
            with self.subTest(line=line):
                reply = client.command(line + b"\r\n")
                if isinstance(expected, bytes):
                    self.assertEqual(reply, expected)
                else:
                    self.assertRegex(reply, expected)

    SYNTAX = b"501 Syntax error in parameters or arguments.\r\n"
    NOT_OWN = b"500 EPRT command not understood.\r\n"
    EPSV_OK = re.compile(rb"^229 Entering Extended Passive Mode \(\|\|\|\d+\|\)\r\n$")

    def test_ipv4_control_connection(self):
        site = ServerOn(self, "127.0.0.1")
        self.replies(site, [
            (b"EPRT |1|127.0.0.1|50000|", b"200 EPRT command successful.\r\n"),
            (b"EPRT !1!127.0.0.1!1024!", b"200 EPRT command successful.\r\n"),
            (b"EPRT |1|127.0.0.1|65535|", b"200 EPRT command successful.\r\n"),
            (b"EPRT |1|127.0.0.2|50000|", self.NOT_OWN),
            (b"EPRT |1|10.1.2.3|50000|", self.NOT_OWN),
            (b"EPRT |2|::1|50000|", self.NOT_OWN),
            (b"EPRT |1|0.0.0.0|50000|", b"200 EPRT command successful.\r\n"),
            (b"EPRT |2|::|50000|", self.NOT_OWN),
            (b"EPRT |1|127.0.0.1|1023|", self.SYNTAX),
            (b"EPRT |1|127.0.0.1|65536|", self.SYNTAX),
            (b"EPRT |1|127.0.0.1|5x000|", self.SYNTAX),
            (b"EPRT |1|127.1|50000|", self.SYNTAX),
            (b"EPRT |2|127.0.0.1|50000|", self.SYNTAX),
            (b"EPRT |1|127.0.0.1|50000", self.SYNTAX),
            (b"EPRT 127,0,0,1,195,80", self.SYNTAX),
            (b"EPRT", self.SYNTAX),
            (b"EPRT |3|127.0.0.1|50000|", b"522 Network protocol not supported, use (1,2)\r\n"),
            (b"EPSV", self.EPSV_OK),
            (b"EPSV 1", self.EPSV_OK),
            (b"EPSV 2", b"522 Network protocol not supported, use (1)\r\n"),
            (b"EPSV 7", b"522 Network protocol not supported, use (1)\r\n"),
            (b"EPSV x", self.SYNTAX),
            (b"EPSV 1 2", self.SYNTAX),
        ])

    def test_ipv6_control_connection(self):
        reason = ipv6_loopback_missing()
        if reason:
            self.skipTest(reason)
        site = ServerOn(self, "::1")
        self.replies(site, [
            (b"EPRT |2|::1|50000|", b"200 EPRT command successful.\r\n"),
            (b"EPRT |2|0:0:0:0:0:0:0:1|50000|", b"200 EPRT command successful.\r\n"),
            (b"EPRT |1|127.0.0.1|50000|", self.NOT_OWN),
            (b"EPRT |2|::2|50000|", self.NOT_OWN),
            # The unspecified address of the control connection's family is the client's own.
            (b"EPRT |2|::|50000|", b"200 EPRT command successful.\r\n"),
            (b"EPRT |1|0.0.0.0|50000|", self.NOT_OWN),
            (b"EPRT |2|::1|80|", self.SYNTAX),
            (b"EPRT |2|::1%lo|50000|", self.SYNTAX),
            (b"EPSV 2", self.EPSV_OK),
            (b"EPSV 1", b"522 Network protocol not supported, use (2)\r\n"),
            (b"PORT 127,0,0,1,195,80", b"500 PORT command not understood.\r\n"),
        ])

    def test_before_login(self):
        site = ServerOn(self, "127.0.0.1")
        client = site.client()
        self.addCleanup(client.close)
        for line in (b"EPSV\r\n", b"EPRT |1|127.0.0.1|50000|\r\n", b"EPSV ALL\r\n"):
            self.assertEqual(client.command(line), b"530 Please login with USER and PASS.\r\n")

    def test_epsv_all_leaves_only_epsv(self):
        site = ServerOn(self, "127.0.0.1")
        self.replies(site, [
            (b"PORT 127,0,0,1,195,80", b"200 PORT command successful.\r\n"),
            (b"epsv all", b"200 EPSV ALL command successful.\r\n"),
            (b"PORT 127,0,0,1,195,80", b"503 PORT not allowed after EPSV ALL.\r\n"),
            (b"PASV", b"503 PASV not allowed after EPSV ALL.\r\n"),
            (b"EPRT |1|127.0.0.1|50000|", b"503 EPRT not allowed after EPSV ALL.\r\n"),
            (b"EPSV", self.EPSV_OK),
        ])

    def test_eprt_transfer_goes_to_the_named_port(self):
        site = ServerOn(self, "127.0.0.1")
        client = site.client()
        self.addCleanup(client.close)
        client.login()
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(TIMEOUT)
            port = listener.getsockname()[1]
            self.assertEqual(client.command(b"TYPE I\r\n")[:3], b"200")
            self.assertEqual(client.command(b"EPRT |1|127.0.0.1|%d|\r\n" % port),
                             b"200 EPRT command successful.\r\n")
            self.assertEqual(client.command(b"RETR file.bin\r\n")[:3], b"150")
            data, _ = listener.accept()
            with data:
                got = b""
                while True:
                    chunk = data.recv(65536)
                    if not chunk:
                        break
                    got += chunk
        self.assertEqual(got, PAYLOAD)
        self.assertEqual(client.reply(), b"226 Transfer complete.\r\n")


class PassiveDeployment(unittest.TestCase):
    """--pasv-ports and --pasv-address."""

    def fetch_passive(self, site, verb, results, index, deadline, start):
        """Logs in, opens a passive connection with verb (again after a 425 while the range
        is all taken), fetches file.bin; records (port, bytes, retries, final reply)."""
        client = site.client()
        try:
            client.login()
            client.command(b"TYPE I\r\n")
            start.wait(TIMEOUT)  # every session asks for its port at about the same time
            retries = 0
            while True:
                reply = client.command(verb + b"\r\n")
                if not reply.startswith(b"425 ") or time.monotonic() > deadline:
                    break
                retries += 1
                time.sleep(0.02)
            port = epsv_port(reply) if verb == b"EPSV" else pasv_port(reply)[0]
            with socket.create_connection((site.host, port), timeout=TIMEOUT) as data:
                client.send(b"RETR file.bin\r\n")
                got = b""
                while True:
                    chunk = data.recv(65536)
                    if not chunk:
                        break
                    got += chunk
            opening = client.reply()
            final = client.reply() if opening.startswith(b"150") else opening
            results[index] = (port, got, retries, final)
        except Exception as error:  # reported by the test, with the session it happened in
            results[index] = error
        finally:
            client.close()

    def test_the_passive_ranges_lie_below_the_ephemeral_ports(self):
        for count in (2, 10, 101):
            with self.subTest(count=count):
                self.assertLess(free_port_range(count) + count - 1, ephemeral_ports()[0])

    def test_200_parallel_transfers_stay_inside_the_range(self):
        first = free_port_range(101)
        last = first + 100
        site = ServerOn(self, "127.0.0.1", ["--pasv-ports", "%d-%d" % (first, last)])
        count = 200
        results = [None] * count
        deadline = time.monotonic() + 240
        start = threading.Barrier(count)
        threads = [threading.Thread(target=self.fetch_passive,
                                    args=(site, (b"PASV", b"EPSV")[i % 2], results, i, deadline, start))
                   for i in range(count)]
        started = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join(max(1, deadline + 30 - time.monotonic()))
        self.assertFalse(any(t.is_alive() for t in threads), "transfers still running at the deadline")
        errors = [r for r in results if not isinstance(r, tuple)]
        self.assertEqual(errors, [])
        ports = {r[0] for r in results}
        self.assertTrue(all(first <= p <= last for p in ports), sorted(ports))
        self.assertTrue(all(r[1] == PAYLOAD for r in results))
        self.assertTrue(all(r[3] == b"226 Transfer complete.\r\n" for r in results))
        print("200 transfers in %.1f s over %d ports of %d-%d; %d PASV/EPSV answered 425 and retried"
              % (time.monotonic() - started, len(ports), first, last, sum(r[2] for r in results)))

    def test_range_all_taken_gives_425_at_once(self):
        first = free_port_range(2)
        site = ServerOn(self, "127.0.0.1", ["--pasv-ports", "%d-%d" % (first, first + 1)])
        holders = [site.client() for _ in range(2)]
        for c in holders:
            self.addCleanup(c.close)
            c.login()
        held = epsv_port(holders[0].command(b"EPSV\r\n"))
        taken = {held, pasv_port(holders[1].command(b"PASV\r\n"))[0]}
        self.assertEqual(taken, {first, first + 1})
        late = site.client()
        self.addCleanup(late.close)
        late.login()
        for verb in (b"PASV\r\n", b"EPSV\r\n"):
            started = time.monotonic()
            self.assertEqual(late.command(verb), b"425 Can't open data connection.\r\n")
            self.assertLess(time.monotonic() - started, 2.0)
        # A port comes free when its session lets its passive connection go.
        self.assertEqual(holders[0].command(b"ABOR\r\n")[:3], b"426")
        self.assertEqual(epsv_port(late.command(b"EPSV\r\n")), held)

    def test_227_announces_the_pasv_address(self):
        first = free_port_range(10)
        site = ServerOn(self, "127.0.0.1", ["--pasv-address", "192.0.2.7",
                                            "--pasv-ports", "%d-%d" % (first, first + 9)])
        client = site.client()
        self.addCleanup(client.close)
        client.login()
        client.command(b"TYPE I\r\n")
        reply = client.command(b"PASV\r\n")
        self.assertRegex(reply, rb"^227 Entering Passive Mode \(192,0,2,7,\d+,\d+\)\r\n$")
        port, announced = pasv_port(reply)
        self.assertEqual(announced, "192.0.2.7")
        self.assertTrue(first <= port <= first + 9, port)
        # The NAT in front forwards to the port itself, here on loopback.
        with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as data:
            self.assertEqual(client.command(b"RETR file.bin\r\n")[:3], b"150")
            got = b""
            while True:
                chunk = data.recv(65536)
                if not chunk:
                    break
                got += chunk
        self.assertEqual(got, PAYLOAD)
        self.assertEqual(client.reply(), b"226 Transfer complete.\r\n")
        # EPSV names no address: the client uses the one it reached us on.
        self.assertRegex(client.command(b"EPSV\r\n"), rb"^229 Entering Extended Passive Mode \(\|\|\|\d+\|\)\r\n$")

    def test_bad_options_are_refused_at_start(self):
        for args in (["--pasv-ports", "50100-50000"], ["--pasv-ports", "0-10"], ["--pasv-ports", "50000"],
                     ["--pasv-ports", "1-65536"], ["--pasv-address", "ftp.example.com"],
                     ["--pasv-address", "::1"]):
            with self.subTest(args=args):
                result = run([QUORFTPD, "--root", ".", "--port", "0"] + args)
                self.assertEqual(result.returncode, 2, result)
                self.assertIn(b"--pasv-", result.stderr)


class ListeningAddresses(unittest.TestCase):
    """--address :: and any: which families quorftpd takes."""

    def test_families(self):
        reason = ipv6_loopback_missing()
        if reason:
            self.skipTest(reason)
        for address, v4, v6 in (("::", False, True), ("any", True, True), ("::1", False, True),
                                ("127.0.0.1", True, False)):
            with self.subTest(address=address):
                server = QuorFtpd(address=address, extra_args=["--allow-plain-login"])
                server.start()
                try:
                    for host, expected in (("127.0.0.1", v4), ("::1", v6)):
                        try:
                            client = RawClient(server.port, host)
                        except OSError:
                            self.assertFalse(expected, host)
                            continue
                        self.assertTrue(expected, host)
                        self.assertEqual(client.reply()[:4], b"220 ")
                        client.login()
                        # Each family gets the passive form it can use.
                        verb = b"EPSV\r\n" if host == "::1" else b"PASV\r\n"
                        self.assertIn(client.command(verb)[:4], (b"229 ", b"227 "))
                        client.close()
                finally:
                    server.stop()


if __name__ == "__main__":
    unittest.main()
