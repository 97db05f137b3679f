"""Protected control and data connections with the TLS clients people use (curl, lftp,
Python's ftplib, openssl s_client) against quorftpd in its implicit and explicit modes,
the exact bytes of each mode, and client certificates."""

import ftplib
import os
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from ftptest import GREETING, BUILD_DIR, TIMEOUT, QuorFtpd

SERVER_CN = "quor-tls-server"
AUTH_REFUSED = (b"500 'AUTH': command not supported in this operating mode. Server Authentication "
                b"must be ExplicitControl, or Client must send nonsecure.\r\n")
AUTH_ACCEPTED = b"234 SSL enabled and waiting for negotiation\r\n"

OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = CA:FALSE
subjectAltName = IP:127.0.0.1,DNS:localhost
extendedKeyUsage = serverAuth
[client]
basicConstraints = CA:FALSE
extendedKeyUsage = clientAuth
"""

PKI = None

# curl 7.87.0 to 7.88.x accept the server's active data connection and then wait for ever
# without starting TLS on it, whatever the server.
_curl_version = subprocess.run(["curl", "--version"], capture_output=True, text=True).stdout.split()[1:2]
CURL_ACTIVE_FTPS_BROKEN = bool(_curl_version) and _curl_version[0].startswith(("7.87.", "7.88."))


class Pki:
    """A test CA, a server identity it signed, a client it signed (alice) and a client
    nobody signed (mallory), made with the openssl tool. Keys stay in the directory."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quor-tls-pki-")
        self.dir = self._tmp.name
        config = self.path("openssl.cnf")
        with open(config, "w") as f:
            f.write(OPENSSL_CONFIG)
        self.config = config
        self._self_signed("ca", "Quor Test CA", "ca")
        self._signed("server", SERVER_CN, "server", 2)
        self._signed("alice", "alice", "client", 3)
        self._self_signed("mallory", "mallory", "client")
        self.ca = self.path("ca.pem")
        self.p12_password = "p12-" + os.urandom(6).hex()
        self._openssl("pkcs12", "-export", "-in", "server.pem", "-inkey", "server.key", "-out", "server.p12",
                      "-passout", "env:QUOR_TEST_P12", env={"QUOR_TEST_P12": self.p12_password})

    def path(self, name):
        return os.path.join(self.dir, name)

    def _openssl(self, *args, env=None):
        subprocess.run(["openssl", *args], cwd=self.dir, check=True, capture_output=True, timeout=60,
                       env=dict(os.environ, **(env or {})))

    def _new_key_args(self, name):
        return ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", name + ".key"]

    def _self_signed(self, name, cn, section):
        self._openssl("req", "-config", self.config, "-x509", *self._new_key_args(name), "-days", "2",
                      "-subj", "/O=Quor tests/CN=" + cn, "-extensions", section, "-out", name + ".pem")

    def _signed(self, name, cn, section, serial):
        self._openssl("req", "-config", self.config, "-new", *self._new_key_args(name),
                      "-subj", "/O=Quor tests/CN=" + cn, "-out", name + ".csr")
        self._openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                      "-set_serial", str(serial), "-days", "2", "-extfile", self.config,
                      "-extensions", section, "-out", name + ".pem")

    def server_args(self):
        return ["--cert", self.path("server.pem"), "--key", self.path("server.key")]

    def client_context(self, identity=None):
        context = ssl.create_default_context(cafile=self.ca)
        if identity:
            context.load_cert_chain(self.path(identity + ".pem"), self.path(identity + ".key"))
        return context

    def cleanup(self):
        self._tmp.cleanup()


def setUpModule():
    global PKI
    PKI = Pki()


def tearDownModule():
    PKI.cleanup()


class ResumingFTP_TLS(ftplib.FTP_TLS):
    """ftplib's client resuming its control connection's TLS session on each data
    connection, as quorftpd requires by default; the shipped class negotiates afresh."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size


class ImplicitFTP_TLS(ResumingFTP_TLS):
    """ftplib's client with TLS from the first byte, as an implicit-mode server wants."""

    def connect(self, host="", port=0, timeout=TIMEOUT, source_address=None):
        self.host, self.port, self.timeout = host, port, timeout
        raw = socket.create_connection((host, port), timeout)
        self.sock = self.context.wrap_socket(raw, server_hostname=host)
        self.af = self.sock.family
        self.file = self.sock.makefile("r", encoding=self.encoding)
        self.welcome = self.getresp()
        return self.welcome


def ftplib_client(mode, port, context):
    kind = ImplicitFTP_TLS if mode == "implicit" else ResumingFTP_TLS
    client = kind(context=context, timeout=TIMEOUT)
    client.connect("127.0.0.1", port)
    return client


def wrap(sock):
    return PKI.client_context().wrap_socket(sock, server_hostname="127.0.0.1")


class ExactBytes(unittest.TestCase):
    def test_auth_in_each_mode(self):
        cases = [
            # --auth, TLS from the first byte, reply to AUTH TLS
            ("none", False, AUTH_REFUSED),
            ("1", False, AUTH_REFUSED),
            ("implicit", True, AUTH_REFUSED),
            ("explicit", False, AUTH_ACCEPTED),
            ("16", False, AUTH_ACCEPTED),
        ]
        for mode, implicit, expected in cases:
            with self.subTest(mode=mode), QuorFtpd(["--auth", mode] + PKI.server_args()) as server:
                client = server.client()
                if implicit:
                    client.sock = wrap(client.sock)
                self.assertEqual(client.reply(), GREETING)
                self.assertEqual(client.command(b"AUTH TLS\r\n"), expected)
                if expected == AUTH_ACCEPTED:
                    client.sock = wrap(client.sock)
                    self.assertEqual(client.command(b"NOOP\r\n"), b"200 NOOP command successful.\r\n")
                    self.assertEqual(client.login(), b"230 User ann logged in.\r\n")
                client.close()

    def test_explicit_mode_takes_logins_only_over_tls(self):
        cases = [
            # extra options, reply to USER before AUTH
            ([], b"530 Log in over TLS: send AUTH TLS first.\r\n"),
            (["--allow-plain-login"], b"331 Password required for ann.\r\n"),
        ]
        for extra, expected in cases:
            with self.subTest(extra=extra), \
                    QuorFtpd(["--auth", "explicit"] + extra + PKI.server_args()) as server:
                client = server.client()
                client.reply()
                self.assertEqual(client.command(b"USER ann\r\n"), expected)
                self.assertEqual(client.command(b"AUTH TLS\r\n"), AUTH_ACCEPTED)
                client.sock = wrap(client.sock)
                self.assertEqual(client.login(), b"230 User ann logged in.\r\n")
                client.close()

    def test_a_plain_client_in_explicit_mode_is_told_at_once(self):
        with QuorFtpd(["--auth", "explicit", "--allow-plain-login"] + PKI.server_args()) as server:
            with open(os.path.join(server.root, "file.txt"), "w") as f:
                f.write("x")
            started = time.monotonic()
            done = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", "ann:secret",
                                   "ftp://127.0.0.1:%d/file.txt" % server.port],
                                  capture_output=True, timeout=30)
            self.assertNotEqual(done.returncode, 0)
            self.assertLess(time.monotonic() - started, 5)
            client = server.client()
            client.reply()
            client.login()
            client.command(b"PASV\r\n")
            refused = b"522 Data connections must be protected: use PROT P.\r\n"
            for line in (b"RETR file.txt\r\n", b"LIST\r\n", b"STOR new.txt\r\n"):
                with self.subTest(line=line):
                    self.assertEqual(client.command(line), refused)
            self.assertFalse(os.path.exists(os.path.join(server.root, "new.txt")))
            client.close()

    def test_hash_login_in_the_clear_with_protected_data(self):
        key = "q8Vt3nJwX0bLr5YcZk2mPa9Hs7DeUf4GiN1oTxBhC6E"
        with QuorFtpd(["--auth", "1", "--hash-login"] + PKI.server_args(),
                      env={"QUOR_FTP_SECRET_KEY": key}) as server:
            with open(os.path.join(server.root, "listed.txt"), "w") as f:
                f.write("x")
            client = server.client()
            client.reply()
            prompt = client.command(b"USER ann\r\n")
            answer = subprocess.run([os.path.join(BUILD_DIR, "hosts", "quor-hash-answer", "quor-hash-answer")],
                                    input=prompt, capture_output=True, timeout=TIMEOUT, check=True,
                                    env=dict(os.environ, QUOR_FTP_SECRET_KEY=key, QUOR_FTP_PASSWORD="secret"))
            self.assertEqual(client.command(b"PASS " + answer.stdout.strip() + b"\r\n"), b"230 User ann logged in.\r\n")
            self.assertEqual(client.command(b"AUTH TLS\r\n"), AUTH_REFUSED)
            pasv = client.command(b"PASV\r\n")
            numbers = pasv[pasv.index(b"(") + 1:pasv.index(b")")].split(b",")
            data = socket.create_connection(("127.0.0.1", int(numbers[4]) * 256 + int(numbers[5])), TIMEOUT)
            data = wrap(data)  # fails unless the server negotiates on the data connection
            self.assertTrue(client.command(b"NLST\r\n").startswith(b"150 "))
            listing = b""
            while chunk := data.recv(65536):
                listing += chunk
            data.close()
            self.assertIn(b"listed.txt\r\n", listing)
            self.assertEqual(client.reply(), b"226 Transfer complete.\r\n")
            client.close()


class Clients(unittest.TestCase):
    """Login, LIST, RETR and STOR, passive and active, in both modes, byte for byte."""

    @classmethod
    def setUpClass(cls):
        cls.payload = os.urandom(1536 * 1024 + 17)
        cls.upload = os.urandom(700 * 1024 + 3)
        cls.work = tempfile.TemporaryDirectory(prefix="quor-tls-clients-")
        cls.upload_file = os.path.join(cls.work.name, "upload.bin")
        with open(cls.upload_file, "wb") as f:
            f.write(cls.upload)
        cls.netrc = os.path.join(cls.work.name, "netrc")
        with open(cls.netrc, "w") as f:
            f.write("machine 127.0.0.1 login ann password secret\n")
        os.chmod(cls.netrc, 0o600)
        cls.servers = {}
        for mode in ("explicit", "implicit"):
            # The FEAT lines as quorftpd wrote them before the extension module, which
            # writes them in RFC 2389 form (test_ftp_extensions).
            server = QuorFtpd(["--auth", mode, "--strict"] + PKI.server_args())
            with open(os.path.join(server.root, "payload.bin"), "wb") as f:
                f.write(cls.payload)
            cls.servers[mode] = server.start()

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.stop()
        cls.work.cleanup()

    def cases(self):
        for mode in ("explicit", "implicit"):
            for passive in (True, False):
                yield mode, passive, self.servers[mode]

    def stored(self, server, name):
        with open(os.path.join(server.root, name), "rb") as f:
            return f.read()

    def test_curl(self):
        for mode, passive, server in self.cases():
            with self.subTest(mode=mode, passive=passive):
                if not passive and CURL_ACTIVE_FTPS_BROKEN:
                    self.skipTest("curl 7.87 and 7.88 never start TLS on an active data connection")
                scheme = "ftps" if mode == "implicit" else "ftp"
                base = "%s://127.0.0.1:%d/" % (scheme, server.port)
                common = ["curl", "-sS", "--fail", "--max-time", "30", "--cacert", PKI.ca,
                          "--netrc-file", self.netrc, "--disable-epsv", "--disable-eprt"]
                if mode == "explicit":
                    common.append("--ssl-reqd")
                if not passive:
                    common += ["--ftp-port", "127.0.0.1"]
                listing = subprocess.run(common + [base], capture_output=True, timeout=60)
                self.assertEqual(listing.returncode, 0, listing.stderr)
                self.assertIn(b"payload.bin", listing.stdout)
                out = os.path.join(self.work.name, "curl-%s-%s.bin" % (mode, passive))
                got = subprocess.run(common + [base + "payload.bin", "-o", out], capture_output=True, timeout=60)
                self.assertEqual(got.returncode, 0, got.stderr)
                with open(out, "rb") as f:
                    self.assertTrue(f.read() == self.payload, "RETR differs")
                name = "curl-up-%s-%s.bin" % (mode, passive)
                put = subprocess.run(common + ["-T", self.upload_file, base + name], capture_output=True, timeout=60)
                self.assertEqual(put.returncode, 0, put.stderr)
                self.assertTrue(self.stored(server, name) == self.upload, "STOR differs")

    def test_lftp(self):
        for mode, passive, server in self.cases():
            with self.subTest(mode=mode, passive=passive):
                scheme = "ftps" if mode == "implicit" else "ftp"
                out = os.path.join(self.work.name, "lftp-%s-%s.bin" % (mode, passive))
                listing = os.path.join(self.work.name, "lftp-%s-%s.txt" % (mode, passive))
                name = "lftp-up-%s-%s.bin" % (mode, passive)
                script = os.path.join(self.work.name, "script.lftp")
                with open(script, "w") as f:
                    f.write("\n".join([
                        # This lftp (4.9.2 on GnuTLS) loses uploads over TLS 1.3 against every
                        # server, vsftpd included: it closes the data connection with the
                        # server's session ticket unread. TLS 1.2 shows what it does otherwise.
                        'set ssl:priority "NORMAL:-VERS-TLS1.3"',
                        "set ssl:ca-file " + PKI.ca,
                        "set ftp:ssl-force true",
                        "set ftp:ssl-protect-data true",
                        # Implicit servers protect data from the start; told nothing, this lftp
                        # neither sends PROT nor negotiates on its data connections.
                        "set ftps:initial-prot P",
                        "set ftp:passive-mode " + ("on" if passive else "off"),
                        "set ftp:prefer-epsv false",
                        "set net:max-retries 1",
                        "set net:timeout 10",
                        "set cmd:fail-exit true",
                        "open -u ann,secret %s://127.0.0.1:%d" % (scheme, server.port),
                        "cls -1 > " + listing,
                        "get payload.bin -o " + out,
                        "put %s -o %s" % (self.upload_file, name),
                        "bye", ""]))
                done = subprocess.run(["lftp", "-f", script], capture_output=True, timeout=90)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(listing, "rb") as f:
                    self.assertIn(b"payload.bin", f.read())
                with open(out, "rb") as f:
                    self.assertTrue(f.read() == self.payload, "RETR differs")
                self.assertTrue(self.stored(server, name) == self.upload, "STOR differs")

    def test_ftplib(self):
        for mode, passive, server in self.cases():
            with self.subTest(mode=mode, passive=passive):
                client = ftplib_client(mode, server.port, PKI.client_context())
                self.assertEqual(client.login("ann", "secret"), "230 User ann logged in.")
                self.assertEqual(client.prot_p(), "200 Protection level set to P.")
                client.set_pasv(passive)
                lines = []
                client.retrlines("LIST", lines.append)
                self.assertTrue(any(line.endswith("payload.bin") for line in lines), lines)
                chunks = []
                client.retrbinary("RETR payload.bin", chunks.append)
                self.assertTrue(b"".join(chunks) == self.payload, "RETR differs")
                name = "ftplib-up-%s-%s.bin" % (mode, passive)
                with open(self.upload_file, "rb") as f:
                    client.storbinary("STOR " + name, f)
                self.assertTrue(self.stored(server, name) == self.upload, "STOR differs")
                client.quit()

    def test_protection_commands(self):
        # The server protects data in both modes: PROT can confirm P, nothing else.
        for mode in ("explicit", "implicit"):
            with self.subTest(mode=mode):
                client = ftplib_client(mode, self.servers[mode].port, PKI.client_context())
                if mode == "explicit":
                    client.auth()
                self.assertEqual(client.voidcmd("PBSZ 0"), "200 PBSZ=0")
                client.login("ann", "secret")
                for level, expected in [("P", "200"), ("C", "536"), ("S", "536"), ("E", "536")]:
                    try:
                        reply = client.sendcmd("PROT " + level)
                    except ftplib.error_perm as refused:
                        reply = str(refused)
                    self.assertTrue(reply.startswith(expected), (level, reply))
                feat = client.sendcmd("FEAT")
                for feature, listed in (("AUTH TLS", mode == "explicit"), ("PBSZ", True), ("PROT", True)):
                    self.assertEqual("211- %s\n" % feature in feat, listed, (feature, feat))
                client.quit()

    def test_openssl_starttls_sees_the_server_certificate(self):
        done = subprocess.run(["openssl", "s_client", "-starttls", "ftp", "-connect",
                               "127.0.0.1:%d" % self.servers["explicit"].port, "-CAfile", PKI.ca,
                               "-verify_return_error", "-crlf"],
                              input=b"QUIT\n", capture_output=True, timeout=30)
        output = done.stdout.decode(errors="replace")
        self.assertIn("subject=O = Quor tests, CN = " + SERVER_CN, output)
        self.assertIn("Verify return code: 0 (ok)", output)

    def test_handshake_aborted_midway_leaves_nothing_behind(self):
        server = self.servers["implicit"]
        fds = "/proc/%d/fd" % server.process.pid
        baseline = len(os.listdir(fds))
        # The first half of a real ClientHello, then gone.
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        hello = PKI.client_context().wrap_bio(incoming, outgoing, server_hostname="127.0.0.1")
        with self.assertRaises(ssl.SSLWantReadError):
            hello.do_handshake()
        client_hello = outgoing.read()
        with socket.create_connection(("127.0.0.1", server.port), TIMEOUT) as quitter:
            quitter.sendall(client_hello[:len(client_hello) // 2])
            time.sleep(0.1)
        deadline = time.monotonic() + TIMEOUT
        # Connections of earlier tests may still be closing when the baseline is read, so
        # the count may end below it; above it means the half-negotiated one stayed.
        while len(os.listdir(fds)) > baseline and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertLessEqual(len(os.listdir(fds)), baseline, "the half-negotiated connection stays open")
        client = ftplib_client("implicit", server.port, PKI.client_context())
        self.assertEqual(client.login("ann", "secret"), "230 User ann logged in.")
        client.quit()


class ClientCertificates(unittest.TestCase):
    """--client-cert: a certificate that chains to --client-ca is accepted, any other is
    refused in the negotiation, and going without one does not log in."""

    def test_certificates_judged(self):
        for mode in ("explicit", "implicit"):
            server = QuorFtpd(["--auth", mode, "--client-cert", "--client-ca", PKI.ca] + PKI.server_args())
            with self.subTest(mode=mode), server:
                alice = ftplib_client(mode, server.port, PKI.client_context("alice"))
                self.assertEqual(alice.login("ann", "secret"), "230 User ann logged in.")
                alice.prot_p()
                self.assertEqual(alice.retrlines("LIST", lambda line: None), "226 Transfer complete.")
                alice.quit()

                with self.assertRaises((ssl.SSLError, OSError, EOFError)):
                    mallory = ftplib_client(mode, server.port, PKI.client_context("mallory"))
                    mallory.login("ann", "secret")
                    mallory.quit()

                anonymous = ftplib_client(mode, server.port, PKI.client_context())
                with self.assertRaises(ftplib.error_perm) as refused:
                    anonymous.login("ann", "secret")
                self.assertEqual(str(refused.exception), "530 Login incorrect: a client certificate is required.")
                anonymous.close()
            self.assertIn("client certificate CN=alice,O=Quor tests accepted", server.stderr_text)
            self.assertIn("client certificate CN=mallory,O=Quor tests refused", server.stderr_text)

    def test_pkcs12_password_from_the_environment(self):
        cases = [(PKI.p12_password, True), ("wrong", False)]
        for password, starts in cases:
            with self.subTest(starts=starts):
                server = QuorFtpd(["--auth", "implicit", "--pkcs12", PKI.path("server.p12")],
                                  env={"QUOR_PKCS12_PASSWORD": password})
                if not starts:
                    with self.assertRaises(RuntimeError):
                        server.start()
                    server.stop()
                    continue
                with server:
                    client = ftplib_client("implicit", server.port, PKI.client_context())
                    self.assertEqual(client.login("ann", "secret"), "230 User ann logged in.")
                    client.quit()


if __name__ == "__main__":
    unittest.main()
