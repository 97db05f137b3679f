"""Two quorftpd nodes on one shared root behind HAProxy (TCP mode, send-proxy-v2), each
with its own passive ports announced as its own address: curl and lftp, in the clear and
over explicit TLS, upload through one node and list and download through the other; the
nodes see the real client address (from 127.0.0.2, not the balancer's 127.0.0.1) in their
logs and for the passive peer check; a client banned by one node stays banned there and
nowhere else; and a connection that does not come from the balancer is closed at once."""

import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from ftptest import QUORFTPD, QuorFtpd, free_port_range  # noqa: E402

HAPROXY = shutil.which("haproxy") or "/usr/sbin/haproxy"
TIMEOUT = 30
CLIENT = "127.0.0.2"  # the client's own loopback address; the balancer connects from 127.0.0.1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def greeting_from(port, source):
    """The first line the server sends to a connection from source ('' when it closes)."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT, source_address=(source, 0)) as s:
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(1024)
            if not chunk:
                break
            data += chunk
        return data.decode(errors="replace").strip()


@unittest.skipUnless(os.path.exists(HAPROXY), "haproxy is not installed")
class BehindHaproxy(unittest.TestCase):
    tls = False

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quorftpd-haproxy-")
        self.root = os.path.join(self.work, "shared")
        os.mkdir(self.root)
        self.users = os.path.join(self.work, "users")
        subprocess.run([QUORFTPD, "passwd", self.users, "ann"], input="pw\n", text=True, check=True,
                       capture_output=True, timeout=TIMEOUT)
        tls_args = []
        if self.tls:
            cert, key = os.path.join(self.work, "cert.pem"), os.path.join(self.work, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", key,
                            "-out", cert, "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                           check=True, capture_output=True, timeout=TIMEOUT)
            tls_args = ["--auth", "explicit", "--cert", cert, "--key", key]
        base = free_port_range(20)
        self.nodes, self.logs = [], []
        for n in range(2):
            log_dir = os.path.join(self.work, "log%d" % n)
            os.mkdir(log_dir)
            self.logs.append(log_dir)
            node = QuorFtpd(["--users", self.users, "--proxy-protocol", "--trusted-proxy", "127.0.0.1",
                             "--pasv-ports", "%d-%d" % (base + 10 * n, base + 10 * n + 9),
                             "--pasv-address", "127.0.0.1", "--log-dir", log_dir, "--max-address-failures", "2",
                             "--login-failure-delay", "1"] + tls_args, root=self.root, users=())
            node.start()
            self.nodes.append(node)
        self.port = free_port()
        config = os.path.join(self.work, "haproxy.cfg")
        with open(config, "w") as f:
            # One thread: round robin then alternates strictly between the two nodes.
            f.write("global\n  maxconn 200\n  nbthread 1\n\ndefaults\n  mode tcp\n  timeout connect 5s\n"
                    "  timeout client 30s\n  timeout server 30s\n\n"
                    "frontend ftp\n  bind 127.0.0.1:%d\n  default_backend nodes\n\n"
                    "backend nodes\n  balance roundrobin\n" % self.port)
            for n, node in enumerate(self.nodes):
                f.write("  server n%d 127.0.0.1:%d send-proxy-v2\n" % (n, node.port))
        self.haproxy = subprocess.Popen([HAPROXY, "-f", config, "-db"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.assertTrue(wait_for_port(self.port), "haproxy did not listen")
        self.next_node = 0  # round robin: the n-th connection goes to node n % 2

    def tearDown(self):
        self.haproxy.terminate()
        try:
            self.haproxy.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.haproxy.kill()
            self.haproxy.wait(timeout=TIMEOUT)
        self.haproxy.stderr.close()
        for node in self.nodes:
            node.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def curl(self, *args, data=None):
        tls = ["--ssl-reqd", "-k"] if self.tls else []
        result = subprocess.run(["curl", "-sS", "--max-time", "20", "--interface", CLIENT, "-u", "ann:pw"] + tls +
                                list(args), input=data, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def lftp(self, commands):
        tls = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:verify-certificate false; "
               if self.tls else "set ftp:ssl-allow false; ")
        script = ("set net:max-retries 1; set net:timeout 10; set net:socket-bind-ipv4 %s; %s"
                  "open -u ann,pw ftp://127.0.0.1:%d; %s" % (CLIENT, tls, self.port, commands))
        result = subprocess.run(["lftp", "-c", script], capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def log_of(self, n):
        text = ""
        for name in os.listdir(self.logs[n]):
            with open(os.path.join(self.logs[n], name), errors="replace") as f:
                text += f.read()
        return text

    def test_a_file_uploaded_through_one_node_is_listed_and_downloaded_through_the_other(self):
        url = "ftp://127.0.0.1:%d/" % self.port
        self.curl("-T", "-", url + "through-one.txt", data=b"shared bytes\n")          # node 0
        self.assertIn(b"through-one.txt", self.curl("-l", url))                            # node 1
        self.assertEqual(self.curl(url + "through-one.txt"), b"shared bytes\n")           # node 0
        target = os.path.join(self.work, "got.txt")
        self.lftp("get through-one.txt -o %s" % target)                                    # node 1
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"shared bytes\n")
        self.assertIn("through-one.txt", self.lftp("cls -1"))                              # node 0
        for n in range(2):
            log = self.log_of(n)
            self.assertIn(" %s " % CLIENT, log)  # the client's own address, from the header
            self.assertNotIn(" 127.0.0.1 127.0.0.1 ", log.split("#Fields")[-1])

    def test_a_ban_stays_on_the_node_that_banned_and_only_the_balancer_may_connect(self):
        banned = "127.0.0.3"
        # Three refused logins on one connection: the node that took it bans the address.
        with socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT, source_address=(banned, 0)) as s:
            f = s.makefile("rb")
            self.assertTrue(f.readline().startswith(b"220"))
            if self.tls:  # logins are taken only over TLS
                s.sendall(b"AUTH TLS\r\n")
                self.assertTrue(f.readline().startswith(b"234"))
                context = ssl.create_default_context()
                context.check_hostname = False
                context.verify_mode = ssl.CERT_NONE
                s = context.wrap_socket(s)
                f = s.makefile("rb")
            for _ in range(3):
                s.sendall(b"USER ann\r\n")
                f.readline()
                s.sendall(b"PASS wrong\r\n")
                self.assertTrue(f.readline().startswith(b"530"))
        greetings = [greeting[:3] for greeting in (greeting_from(self.port, banned) for _ in range(4))]
        # Round robin: the connections alternate between the nodes, and only the one that
        # banned the address turns it away.
        self.assertEqual(sorted(greetings), ["220", "220", "421", "421"], greetings)
        self.assertEqual(greetings[0], greetings[2], greetings)
        self.assertEqual(greetings[1], greetings[3], greetings)
        # Other clients, and the balancer's own address, are not banned on either node.
        self.assertTrue(all(greeting_from(self.port, CLIENT).startswith("220") for _ in range(2)))
        # A connection that does not come from the balancer names nobody: closed at once.
        self.assertEqual(greeting_from(self.nodes[0].port, CLIENT), "")


class BehindHaproxyOverTls(BehindHaproxy):
    tls = True


if __name__ == "__main__":
    unittest.main()
