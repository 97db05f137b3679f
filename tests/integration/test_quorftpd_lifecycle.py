"""quorftpd's life as a service: SIGHUP rereads the users file and the certificate
without dropping a session (a file that fails to parse changes nothing), SIGTERM lets
running transfers finish within --shutdown-grace and answers idle sessions 421, an
upload still running past the grace ends with 426 and a line naming it, and systemd hears
READY, RELOADING and STOPPING."""

import ftplib
import hashlib
import io
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from ftptest import QUORFTPD, QuorFtpd, wait_for  # noqa: E402

TIMEOUT = 30


def make_certificate(directory, name):
    cert, key = os.path.join(directory, name + ".pem"), os.path.join(directory, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", key,
                    "-out", cert, "-subj", "/CN=" + name, "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=TIMEOUT)
    return cert, key


def fingerprint_of(pem_file):
    with open(pem_file) as f:
        return hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest()


def passwd(users_file, name, password):
    subprocess.run([QUORFTPD, "passwd", users_file, name], input=password + "\n", text=True, check=True,
                   capture_output=True, timeout=TIMEOUT)




class ResumingFTP_TLS(ftplib.FTP_TLS):
    """Data connections resume the control connection's TLS session, as the server wants."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quorftpd-life-")
        self.root = os.path.join(self.work, "root")
        os.mkdir(self.root)
        self.users = os.path.join(self.work, "users")
        passwd(self.users, "ann", "pw")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def tls_client(self, port):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        ftp = ResumingFTP_TLS(context=context)
        ftp.connect("127.0.0.1", port, timeout=TIMEOUT)
        ftp.login("ann", "pw")
        ftp.prot_p()
        return ftp

    def test_sighup_takes_a_renewed_certificate_and_new_users_without_dropping_a_session(self):
        cert, key = os.path.join(self.work, "cert.pem"), os.path.join(self.work, "key.pem")
        old_cert, old_key = make_certificate(self.work, "old")
        new_cert, new_key = make_certificate(self.work, "new")
        shutil.copy(old_cert, cert)
        shutil.copy(old_key, key)
        with open(os.path.join(self.root, "f.txt"), "wb") as f:
            f.write(b"content\n")
        server = QuorFtpd(["--users", self.users, "--auth", "explicit", "--cert", cert, "--key", key],
                          root=self.root, users=())
        with server:
            first = self.tls_client(server.port)
            presented = lambda ftp: hashlib.sha256(ftp.sock.getpeercert(binary_form=True)).hexdigest()
            self.assertEqual(presented(first), fingerprint_of(old_cert))
            # The certificate is renewed and a user added; then the signal.
            shutil.copy(new_cert, cert)
            shutil.copy(new_key, key)
            passwd(self.users, "bob", "bob-pw")
            server.process.send_signal(signal.SIGHUP)
            self.assertTrue(wait_for(lambda: presented(self.tls_client(server.port)) == fingerprint_of(new_cert)))
            # The session from before goes on, over its old TLS, its data connections
            # resuming its session as before.
            got = []
            first.retrbinary("RETR f.txt", got.append)
            self.assertEqual(b"".join(got), b"content\n")
            self.assertEqual(presented(first), fingerprint_of(old_cert))
            # A users file that fails to parse changes nothing.
            with open(self.users, "a") as f:
                f.write("broken line\n")
            server.process.send_signal(signal.SIGHUP)
            time.sleep(0.5)
            second = self.tls_client(server.port)
            second.quit()
            first.quit()
        errors = server.stderr_text
        self.assertIn("quorftpd: reloaded: 2 accounts, the certificate and the settings", errors)
        self.assertRegex(errors, r"quorftpd: reload refused, the running settings stay: .*users line 3: not NAME:HASH")

    def test_sigterm_lets_transfers_finish_answers_idle_sessions_and_cuts_late_uploads(self):
        size = 4 * 1024 * 1024
        with open(os.path.join(self.root, "big.bin"), "wb") as f:
            f.write(os.urandom(size))
        server = QuorFtpd(["--users", self.users, "--shutdown-grace", "3"], root=self.root, users=())
        with server:
            idle = ftplib.FTP()
            idle.connect("127.0.0.1", server.port, timeout=TIMEOUT)
            idle.login("ann", "pw")
            downloader = ftplib.FTP()
            downloader.connect("127.0.0.1", server.port, timeout=TIMEOUT)
            downloader.login("ann", "pw")
            downloader.voidcmd("TYPE I")
            data = downloader.transfercmd("RETR big.bin")
            uploader = ftplib.FTP()
            uploader.connect("127.0.0.1", server.port, timeout=TIMEOUT)
            uploader.login("ann", "pw")
            uploader.voidcmd("TYPE I")
            upload = uploader.transfercmd("STOR late.bin")
            upload.sendall(b"x" * 1000)
            first = data.recv(65536)
            server.process.send_signal(signal.SIGTERM)
            # The idle session is told at once.
            self.assertEqual(idle.getline(), "421 Service closing control connection.")
            # The download, read on within the grace, completes.
            received = [first]
            started = time.monotonic()
            while True:
                chunk = data.recv(65536)
                if not chunk:
                    break
                received.append(chunk)
                time.sleep(0.002)
            data.close()
            self.assertEqual(len(b"".join(received)), size)
            self.assertTrue(downloader.voidresp().startswith("226"))
            self.assertLess(time.monotonic() - started, 3)
            # The upload that never ends is cut when the grace is over.
            upload_reply = uploader.getline()
            self.assertEqual(upload_reply, "426 Connection closed; transfer aborted.")
            upload.close()
            self.assertTrue(wait_for(lambda: server.process.poll() is not None))
            self.assertEqual(server.process.returncode, 0)
        self.assertIn("quorftpd: upload cut short at shutdown: late.bin by ann from 127.0.0.1", server.stderr_text)

    def test_systemd_hears_ready_reloading_and_stopping(self):
        notify_path = os.path.join(self.work, "notify")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        listener.bind(notify_path)
        listener.settimeout(TIMEOUT)
        messages = []
        server = QuorFtpd(["--users", self.users], root=self.root, users=(), env={"NOTIFY_SOCKET": notify_path})
        try:
            server.start()
            messages.append(listener.recv(4096).decode())
            server.process.send_signal(signal.SIGHUP)
            messages.append(listener.recv(4096).decode())
            messages.append(listener.recv(4096).decode())
            server.process.send_signal(signal.SIGTERM)
            messages.append(listener.recv(4096).decode())
        finally:
            server.stop()
            listener.close()
        self.assertTrue(messages[0].startswith("READY=1\nSTATUS=serving on port "), messages)
        self.assertRegex(messages[1], r"^RELOADING=1\nMONOTONIC_USEC=\d+$")
        self.assertTrue(messages[2].startswith("READY=1\nSTATUS=reloaded: 1 accounts"), messages)
        self.assertTrue(messages[3].startswith("STOPPING=1\n"), messages)


if __name__ == "__main__":
    unittest.main()
