#!/usr/bin/env python3
"""A private Dovecot POP3 server for tests and benchmarks.

As a module:
    with DovecotServer() as server:
        server.add_message(b"Subject: x\\r\\n\\r\\nbody\\r\\n")
        server.plain_port, server.tls_port, server.cert_file, server.user, server.password

As a program (for test hosts in other languages):
    dovecot_server.py [--dir DIR] [--watch-parent]
prints one line "READY <plain port> <tls port> <cert file> <maildir> <user> <password> <pid>",
then serves until its standard input ends (or holds "STOP"), or with --watch-parent until
SIGTERM or the death of its parent; then it stops the server and prints "STOPPED".
Messages may be put into the Maildir's new/ by anyone, owned by nobody (see add_message).

Everything lives in one temporary directory: configuration, passwd-file, certificate,
Maildir, base and state directories, log. Mail processes run as nobody (uid and gid pinned),
logins as dovenull; the master's output goes to a file, because it keeps the descriptors it
was started with. Only 127.0.0.1 is listened on, on free ports.

Beyond USER/PASS and SASL PLAIN, a server may offer APOP (apop=True) and OAuth 2 logins
(oauth2_tokens): AUTH XOAUTH2 and AUTH OAUTHBEARER, whose tokens a local introspection
endpoint (token_endpoint.py) checks.
"""
import os
import pwd
import grp
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from token_endpoint import TokenEndpoint

DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"
START_DEADLINE_S = 15
STOP_DEADLINE_S = 10


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class DovecotServer:
    def __init__(self, directory=None, user="quortest", password="s3cret-pass", uidl_format="%08Xu%08Xv",
                 more_users=(), apop=False, oauth2_tokens=None):
        """uidl_format is Dovecot's pop3_uidl_format ("%u": plain numbers 1, 2, 3 in every
        mailbox); more_users are (name, password) pairs with mailboxes of their own.
        apop: offer APOP (the greeting then ends in a <...> timestamp).
        oauth2_tokens: a dict token -> user name (one of the users); if given, XOAUTH2 and
        OAUTHBEARER are offered and accept exactly these tokens, each for its own user. The
        dict is consulted on every login, so a test may add or revoke tokens while serving."""
        self.owns_dir = directory is None
        self.dir = directory or tempfile.mkdtemp(prefix="quor_dovecot_")
        self.user = user
        self.password = password
        self.uidl_format = uidl_format
        self.users = [(user, password)] + list(more_users)
        self.apop = apop
        self.oauth2_tokens = oauth2_tokens
        self.token_endpoint = None
        self.process = None
        self.nobody = pwd.getpwnam("nobody")
        self.nogroup = grp.getgrgid(self.nobody.pw_gid)
        self.home = os.path.join(self.dir, "home", user)
        self.maildir = os.path.join(self.home, "Maildir")
        # QUOR_DOVECOT_CERT_DIR shares one certificate between the servers of one test
        # process, whose TLS trust is set once.
        cert_dir = os.environ.get("QUOR_DOVECOT_CERT_DIR") or self.dir
        os.makedirs(cert_dir, exist_ok=True)
        self.cert_file = os.path.join(cert_dir, "cert.pem")
        self.key_file = os.path.join(cert_dir, "key.pem")
        self.log_file = os.path.join(self.dir, "dovecot.log")
        self.sequence = 0

    # ---- life

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        os.chmod(self.dir, 0o755)
        self._make_certificate()
        self._make_maildir()
        if self.oauth2_tokens is not None and self.token_endpoint is None:
            self.token_endpoint = TokenEndpoint(self.oauth2_tokens).start()
        for attempt in range(5):
            self.plain_port, self.tls_port = free_port(), free_port()
            self._write_config()
            with open(self.log_file, "ab") as log:
                self.process = subprocess.Popen(
                    [DOVECOT, "-F", "-c", self.config_file],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
            deadline = time.monotonic() + START_DEADLINE_S
            while time.monotonic() < deadline and self.process.poll() is None:
                if port_open(self.plain_port) and port_open(self.tls_port):
                    return
                time.sleep(0.05)
            self.stop_process()
        raise RuntimeError("dovecot did not start; see " + self.log_file + ":\n" + self.log())

    def stop_process(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(STOP_DEADLINE_S)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(STOP_DEADLINE_S)
        self.process = None

    def stop(self):
        self.stop_process()
        if self.token_endpoint is not None:
            self.token_endpoint.stop()
            self.token_endpoint = None
        if self.owns_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def log(self):
        try:
            with open(self.log_file, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # ---- mailbox

    def maildir_of(self, user=None):
        return os.path.join(self.dir, "home", user or self.user, "Maildir")

    def add_message(self, data, name_size=True, user=None):
        """Delivers data as one message (to user's mailbox, by default the first user's);
        returns its file name in new/."""
        maildir = self.maildir_of(user)
        self.sequence += 1
        base = "%d.M%dP%dQ%d.quortest" % (int(time.time()), self.sequence, os.getpid(), self.sequence)
        if name_size:
            base += ",S=%d" % len(data)
        tmp = os.path.join(maildir, "tmp", base)
        with open(tmp, "wb") as f:
            f.write(data)
        os.chown(tmp, self.nobody.pw_uid, self.nobody.pw_gid)
        final = os.path.join(maildir, "new", base)
        os.rename(tmp, final)
        return base

    def message_files(self, user=None):
        maildir = self.maildir_of(user)
        names = []
        for sub in ("new", "cur"):
            names += [os.path.join(maildir, sub, n) for n in os.listdir(os.path.join(maildir, sub))]
        return sorted(names)

    def clear(self):
        for path in self.message_files():
            os.unlink(path)
        for name in os.listdir(self.maildir):
            if name.startswith("dovecot"):
                path = os.path.join(self.maildir, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)

    # ---- setup

    def _make_certificate(self):
        if os.path.exists(self.cert_file):
            return
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-keyout", self.key_file, "-out", self.cert_file, "-subj", "/CN=localhost",
             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(self.key_file, 0o600)
        os.chmod(self.cert_file, 0o644)

    def _make_maildir(self):
        for name, _ in self.users:
            for sub in ("tmp", "new", "cur"):
                os.makedirs(os.path.join(self.maildir_of(name), sub), exist_ok=True)
        for root, dirs, _ in os.walk(os.path.join(self.dir, "home")):
            os.chown(root, self.nobody.pw_uid, self.nobody.pw_gid)
            for d in dirs:
                os.chown(os.path.join(root, d), self.nobody.pw_uid, self.nobody.pw_gid)
        os.chmod(os.path.join(self.dir, "home"), 0o755)
        self.passwd_file = os.path.join(self.dir, "passwd")
        with open(self.passwd_file, "w") as f:
            for name, password in self.users:
                f.write("%s:{PLAIN}%s:%d:%d::%s::\n" % (
                    name, password, self.nobody.pw_uid, self.nobody.pw_gid, os.path.join(self.dir, "home", name)))
        os.chmod(self.passwd_file, 0o644)

    def _write_config(self):
        d = self.dir
        uid, gid = self.nobody.pw_uid, self.nobody.pw_gid
        self.config_file = os.path.join(d, "dovecot.conf")
        os.makedirs(os.path.join(d, "run"), exist_ok=True)
        os.makedirs(os.path.join(d, "state"), exist_ok=True)
        mechanisms = ["plain"]
        if self.apop:
            # APOP needs the plain password, which the passwd-file holds ({PLAIN}).
            mechanisms.append("apop")
        oauth2_passdb = ""
        if self.token_endpoint is not None:
            mechanisms += ["xoauth2", "oauthbearer"]
            oauth2_file = os.path.join(d, "oauth2.conf.ext")
            with open(oauth2_file, "w") as f:
                f.write(f"""introspection_mode = post
introspection_url = {self.token_endpoint.url}
username_attribute = username
active_attribute = active
active_value = true
""")
            # First, and only for the token mechanisms, so that USER/PASS, PLAIN and APOP
            # never reach it; return-fail keeps a refused token from falling through to the
            # passwd-file, where a token equal to the user's password would log in.
            oauth2_passdb = f"""passdb {{
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = {oauth2_file}
  result_failure = return-fail
  result_internalfail = return-fail
}}
"""
        config = f"""
base_dir = {d}/run
state_dir = {d}/state
instance_name = quortest-{self.plain_port}
protocols = pop3
listen = 127.0.0.1
log_path = {self.log_file}
info_log_path = {self.log_file}
ssl = yes
ssl_cert = <{self.cert_file}
ssl_key = <{self.key_file}
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = {" ".join(mechanisms)}
auth_failure_delay = 0
auth_cache_size = 0
first_valid_uid = {uid}
last_valid_uid = {uid}
first_valid_gid = {gid}
last_valid_gid = {gid}
default_login_user = dovenull
default_internal_user = dovecot
mail_location = maildir:~/Maildir
pop3_uidl_format = {self.uidl_format}
mail_max_userip_connections = 1000
login_trusted_networks =
{oauth2_passdb}passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {self.passwd_file}
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {self.passwd_file}
}}
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {self.plain_port}
  }}
  inet_listener pop3s {{
    address = 127.0.0.1
    port = {self.tls_port}
    ssl = yes
  }}
  process_min_avail = 1
}}
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
service stats {{
  unix_listener stats-reader {{
    mode = 0666
  }}
  unix_listener stats-writer {{
    mode = 0666
  }}
}}
"""
        with open(self.config_file, "w") as f:
            f.write(config)


def main():
    directory = None
    if "--dir" in sys.argv:
        directory = sys.argv[sys.argv.index("--dir") + 1]
    server = DovecotServer(directory)
    try:
        server.start()
    except Exception as e:
        print("FAIL %s" % str(e).replace("\n", " | "), flush=True)
        server.stop()
        return 1
    print("READY %d %d %s %s %s %s %d" % (server.plain_port, server.tls_port, server.cert_file,
                                          server.maildir, server.user, server.password,
                                          os.getpid()), flush=True)
    try:
        if "--watch-parent" in sys.argv:
            stopping = []
            signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
            parent = os.getppid()
            while not stopping and os.getppid() == parent:
                time.sleep(0.2)
        else:
            for line in sys.stdin:
                if line.strip() == "STOP":
                    break
    finally:
        server.stop()
        try:
            print("STOPPED", flush=True)
        except BrokenPipeError:  # the caller stopped listening first
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
