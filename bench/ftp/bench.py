#!/usr/bin/env python3
"""Side-by-side FTP server benchmark: quorftpd against vsftpd, pure-ftpd and pyftpdlib, all
serving the same files from one tmpfs root on 127.0.0.1, measured in the same run.

Run on demand (not by CTest), as root (vsftpd needs it), after a Release build:
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench
    python3 bench/ftp/bench.py --build-dir build-bench
Missing peers are installed with apt-get (Debian packages vsftpd, python3-pyftpdlib). pure-ftpd
conflicts with vsftpd as a package, so its .deb is fetched (apt-get download) and unpacked
under the build directory, and its binary runs from there with a virtual user (PureDB).

Servers take turns (--rounds, default 2, the order reversed every other round) and each
keeps its best figure per metric: loopback and tmpfs swing between runs on a small machine.

Measures: 1 GiB download and upload with curl (MB/s, server CPU s/GiB), 2,000 downloads of a
4 KiB file over one control connection (files/s), 100 STORs of 1,000 bytes with ftplib
(uploads/s), lftp's mirror -R of 2,000 files of 1,000 bytes (files/s), 500
connect/login/PWD/QUIT sessions from 8
parallel clients (sessions/s, server CPU ms/session), 8 parallel downloads of the bulk file
(MB/s all together, server CPU), and 1,000 logged-in idle sessions (PSS KiB/session). Server
CPU and PSS cover the server's whole process tree. For quorftpd the CPU each of its threads
took in the parallel downloads is printed too: with --workers (one per core by default) the
downloads run on every worker thread.

The "-tls-explicit" and "-tls-implicit" variants run the same workloads over TLS (AUTH TLS
after the greeting, or TLS from the first byte; data connections protected) with a
self-signed certificate made for the run; each is compared with the peer's same variant.
"""

import argparse
import concurrent.futures
import ftplib
import io
import json
import os
import re
import resource
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TICK = os.sysconf("SC_CLK_TCK")
GIB = 1 << 30
STEP_TIMEOUT = 600


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(max(soft, 8192), hard), hard))


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def tree_cpu_ticks(pid):
    """utime + stime of each process of the tree, by pid."""
    ticks = {}
    for p in descendants(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks[p] = int(fields[11]) + int(fields[12])
    return ticks


class CpuMeter:
    """Server CPU over an action, summed over every process of the tree. A forking server's
    session processes may be reaped by a parent that ignores SIGCHLD, which loses their time
    from every counter; so the tree is sampled while the action runs and each process's last
    seen total counts (a process that ends between samples loses at most one interval)."""

    INTERVAL = 0.02

    def __init__(self, pid):
        self.pid, self.seen, self.stop = pid, {}, threading.Event()
        self.base = tree_cpu_ticks(pid)

    def sample(self):
        for p, t in tree_cpu_ticks(self.pid).items():
            self.seen[p] = max(self.seen.get(p, 0), t)

    def run(self):
        while not self.stop.wait(self.INTERVAL):
            self.sample()

    def __enter__(self):
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        self.sample()
        self.seconds = sum(t - self.base.get(p, 0) for p, t in self.seen.items()) / TICK


def pss_kib(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


class Tls:
    """A self-signed certificate for 127.0.0.1 made for the run; the key stays in work."""

    def __init__(self, work):
        self.cert, self.key = os.path.join(work, "tls-cert.pem"), os.path.join(work, "tls-key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", self.key, "-out", self.cert, "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True, timeout=60)
        os.chmod(self.key, 0o600)


def client_context(ca):
    return ssl.create_default_context(cafile=ca)


def open_control(port, mode, ca):
    """A control connection that has read the greeting, protected as mode asks."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    if mode == "implicit":
        s = client_context(ca).wrap_socket(s, server_hostname="127.0.0.1")
    return s


class ImplicitFTP_TLS(ftplib.FTP_TLS):
    """ftplib's client with TLS from the first byte."""

    def connect(self, host="", port=0, timeout=30, source_address=None):
        self.host, self.port, self.timeout = host, port, timeout
        self.sock = self.context.wrap_socket(socket.create_connection((host, port), timeout), server_hostname=host)
        self.af = self.sock.family
        self.file = self.sock.makefile("r", encoding=self.encoding)
        self.welcome = self.getresp()
        return self.welcome


class Server:
    name = "?"
    user, password = "bench", "bench"
    upload_dir = "up"

    def __init__(self, root, work, tls_mode=None, tls=None):
        self.root, self.work, self.port, self.process = root, work, None, None
        self.tls_mode, self.tls = tls_mode, tls
        self.ca = tls.cert if tls else None

    def start(self):
        raise NotImplementedError

    def wait_ready(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with open_control(self.port, self.tls_mode, self.ca) as s:
                    if s.recv(100).startswith(b"220"):
                        return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("%s did not come up" % self.name)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)

    def popen(self, args):
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        preexec_fn=raise_fd_limit)


class Quorftpd(Server):
    name = "quorftpd"

    def __init__(self, root, work, binary, tls_mode=None, tls=None):
        super().__init__(root, work, tls_mode, tls)
        self.binary = binary

    def start(self):
        self.port = free_port()
        # As vsftpd's require_ssl_reuse=NO below: ftplib does not resume sessions.
        tls = (["--auth", self.tls_mode, "--cert", self.tls.cert, "--key", self.tls.key,
                "--tls-session-reuse", "optional"] if self.tls_mode else [])
        self.popen([self.binary, "--root", self.root, "--port", str(self.port), "--address", "127.0.0.1",
                    "--user", "%s:%s" % (self.user, self.password), "--max-idle", "0",
                    # As vsftpd's max_clients=0 and max_per_ip=0: the idle step opens
                    # 1,000 sessions from one address.
                    "--max-clients", "0", "--max-per-address", "0"] + tls)
        self.wait_ready()


class Vsftpd(Server):
    name = "vsftpd"
    user, password = "anonymous", "bench@"

    def start(self):
        self.port = free_port()
        empty = os.path.join(self.work, "vsftpd-empty")
        os.makedirs(empty, exist_ok=True)
        conf = os.path.join(self.work, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_address=127.0.0.1", "listen_port=%d" % self.port,
                "anonymous_enable=YES", "local_enable=NO", "write_enable=YES", "no_anon_password=YES",
                "anon_root=%s" % self.root, "anon_upload_enable=YES", "anon_other_write_enable=YES",
                "anon_umask=022", "secure_chroot_dir=%s" % empty, "seccomp_sandbox=NO",
                "max_clients=0", "max_per_ip=0", "idle_session_timeout=3000", "data_connection_timeout=3000",
                "pasv_enable=YES", "connect_from_port_20=NO", "xferlog_enable=NO", "use_localtime=NO",
                "background=NO", "dirmessage_enable=NO", "ftpd_banner=ready", ""]))
            if self.tls_mode:
                # As quorftpd protects them: logins and data always, no session reuse demanded
                # of clients (ftplib does not resume sessions), ciphers OpenSSL 3 still offers.
                f.write("\n".join([
                    "ssl_enable=YES", "allow_anon_ssl=YES", "force_anon_logins_ssl=YES",
                    "force_anon_data_ssl=YES", "require_ssl_reuse=NO", "ssl_ciphers=HIGH",
                    "rsa_cert_file=%s" % self.tls.cert, "rsa_private_key_file=%s" % self.tls.key,
                    "implicit_ssl=%s" % ("YES" if self.tls_mode == "implicit" else "NO"), ""]))
        self.popen(["vsftpd", conf])
        self.wait_ready()


class PureFtpd(Server):
    name = "pure-ftpd"
    binary = None  # set by ensure_peers: the unpacked package's pure-ftpd
    pure_pw = None

    def start(self):
        self.port = free_port()
        passwd, db = os.path.join(self.work, "pure-ftpd.passwd"), os.path.join(self.work, "pure-ftpd.pdb")
        if not os.path.exists(db):
            subprocess.run([self.pure_pw, "useradd", self.user, "-u", "nobody", "-g", "nogroup", "-d", self.root,
                            "-f", passwd], input="%s\n%s\n" % (self.password, self.password),
                           text=True, check=True, capture_output=True, timeout=60)
            # pure-pw hashes with Argon2 at a cost of about a second of CPU per login; the
            # other servers check a password in the clear or none at all. A SHA-512 crypt
            # hash (which pure-ftpd takes as well) keeps the sessions about the server.
            cheap = subprocess.run(["openssl", "passwd", "-6", self.password], check=True, capture_output=True,
                                   text=True, timeout=60).stdout.strip()
            with open(passwd) as f:
                fields = f.read().rstrip("\n").split(":")
            fields[1] = cheap
            with open(passwd, "w") as f:
                f.write(":".join(fields) + "\n")
            subprocess.run([self.pure_pw, "mkdb", db, "-f", passwd], check=True, capture_output=True, timeout=60)
        # -E: no anonymous users; -H: no DNS lookups; -A: everyone chrooted; -c/-C as
        # vsftpd's max_clients=0 and max_per_ip=0 (the idle step opens 1,000 sessions).
        args = [self.binary, "-l", "puredb:" + db, "-S", "127.0.0.1,%d" % self.port, "-E", "-H", "-A",
                "-c", "4000", "-C", "4000", "-I", "3000"]
        if self.tls_mode:
            # TLS required on the control connection and for data (it has no implicit mode).
            args += ["-Y", "3", "-2", "%s,%s" % (self.tls.cert, self.tls.key)]
        self.popen(args)
        self.wait_ready()


class Pyftpdlib(Server):
    name = "pyftpdlib"

    def start(self):
        self.port = free_port()
        script = (
            "import sys, logging\n"
            "from pyftpdlib.authorizers import DummyAuthorizer\n"
            "from pyftpdlib.handlers import FTPHandler\n"
            "from pyftpdlib.servers import FTPServer\n"
            "logging.disable(logging.CRITICAL)\n"
            "a = DummyAuthorizer(); a.add_user(%r, %r, %r, perm='elradfmwMT')\n"
            "FTPHandler.authorizer = a\n"
            "s = FTPServer(('127.0.0.1', %d), FTPHandler); s.max_cons = 4000; s.max_cons_per_ip = 0\n"
            "s.serve_forever()\n" % (self.user, self.password, self.root, self.port))
        self.popen([peer_python(), "-c", script])
        self.wait_ready()


# ---- workloads -------------------------------------------------------------------------

def curl(server, args):
    tls = []
    if server.tls_mode:
        tls = ["--cacert", server.ca] + (["--ssl-reqd"] if server.tls_mode == "explicit" else [])
    subprocess.run(["curl", "-s", "-S", "--disable-epsv", "--max-time", str(STEP_TIMEOUT),
                    "-u", "%s:%s" % (server.user, server.password)] + tls + args,
                   check=True, timeout=STEP_TIMEOUT + 10, stdout=subprocess.DEVNULL)


def url(server, path):
    return "%s://127.0.0.1:%d/%s" % ("ftps" if server.tls_mode == "implicit" else "ftp", server.port, path)


def measure(server, action):
    with CpuMeter(server.process.pid) as meter:
        t0 = time.monotonic()
        action()
        elapsed = time.monotonic() - t0
    return elapsed, meter.seconds


def bench_download(server, size):
    elapsed, cpu = measure(server, lambda: curl(server, ["-o", "/dev/null", url(server, "big.bin")]))
    return {"download MB/s": size / elapsed / 1e6, "download CPU s/GiB": cpu * GIB / size}


def bench_upload(server, size, local):
    target = url(server, "%s/big-%s.bin" % (server.upload_dir, server.name))
    elapsed, cpu = measure(server, lambda: curl(server, ["-T", local, target]))
    os.remove(os.path.join(server.root, server.upload_dir, "big-%s.bin" % server.name))
    return {"upload MB/s": size / elapsed / 1e6, "upload CPU s/GiB": cpu * GIB / size}


def logged_in_ftplib(server):
    """An ftplib client logged in to server, its data protected when the server speaks TLS."""
    if server.tls_mode:
        kind = ImplicitFTP_TLS if server.tls_mode == "implicit" else ftplib.FTP_TLS
        f = kind(context=client_context(server.ca))
    else:
        f = ftplib.FTP()
    f.connect("127.0.0.1", server.port, timeout=30)
    f.login(server.user, server.password)
    if server.tls_mode:
        f.prot_p()
    return f


def bench_small_files(server, count):
    def run():
        f = logged_in_ftplib(server)
        f.voidcmd("TYPE I")
        for _ in range(count):
            out = io.BytesIO()
            f.retrbinary("RETR small.bin", out.write)
            assert len(out.getvalue()) == 4096
        f.quit()
    elapsed, cpu = measure(server, run)
    return {"4 KiB files/s": count / elapsed, "CPU ms/file": cpu * 1000 / count}


def bench_small_uploads(server, count, size=1000):
    """ftplib's STOR of small files, one data connection each. ftplib leaves Nagle's
    algorithm on, so a server that sends nothing after the data connection's handshake
    makes each upload wait for its delayed acknowledgement."""
    payload = os.urandom(size)

    def run():
        f = logged_in_ftplib(server)
        for i in range(count):
            f.storbinary("STOR %s/small-%s-%d.bin" % (server.upload_dir, server.name, i),
                         io.BytesIO(payload))
        f.quit()
    elapsed, cpu = measure(server, run)
    for i in range(count):
        os.remove(os.path.join(server.root, server.upload_dir, "small-%s-%d.bin" % (server.name, i)))
    return {"1 kB uploads/s": count / elapsed, "CPU ms/upload": cpu * 1000 / count}


def bench_mirror_upload(server, count, work, size=1000):
    """lftp's mirror -R of a directory of small files: the way people publish a site,
    one data connection (and, under TLS, one resumed handshake) per file."""
    source = os.path.join(work, "mirror-source")
    if not os.path.isdir(source):
        os.makedirs(source)
        for i in range(count):
            with open(os.path.join(source, "f%05d.txt" % i), "wb") as f:
                f.write(os.urandom(size))
    target = os.path.join(server.root, server.upload_dir, "mirror-%s" % server.name)
    os.makedirs(target)
    os.chmod(target, 0o777)  # vsftpd's anonymous uploads may not make directories
    settings = ["set net:max-retries 1", "set net:timeout %d" % STEP_TIMEOUT]
    if server.tls_mode:
        settings += ["set ftp:ssl-force true", "set ftp:ssl-protect-data true",
                     "set ssl:ca-file %s" % server.ca]
    scheme = "ftps" if server.tls_mode == "implicit" else "ftp"
    script = "; ".join(settings + [
        "open -u %s,%s %s://127.0.0.1:%d" % (server.user, server.password, scheme, server.port),
        "mirror -R %s %s/mirror-%s" % (source, server.upload_dir, server.name), "bye"])
    elapsed, cpu = measure(server, lambda: subprocess.run(["lftp", "-c", script], check=True,
                                                          timeout=STEP_TIMEOUT * 10,
                                                          stdout=subprocess.DEVNULL))
    assert len(os.listdir(target)) == count, "mirror -R left files out"
    shutil.rmtree(target)
    return {"mirror -R files/s": count / elapsed, "CPU ms/mirrored file": cpu * 1000 / count}


def reply_code(reader):
    """The code of one whole reply (a multi-line one read to its last line)."""
    line = reader.readline()
    code = line[:3]
    if line[3:4] == b"-":
        while line and not (line[:3] == code and line[3:4] == b" "):
            line = reader.readline()
    return code


def one_session(port, user, password, tls_mode=None, ca=None):
    with open_control(port, tls_mode, ca) as s:
        reader = s.makefile("rb")

        def reply():
            return reply_code(reader)

        reply()
        if tls_mode == "explicit":
            s.sendall(b"AUTH TLS\r\n")
            if reply() != b"234":
                raise RuntimeError("AUTH TLS refused")
            reader.close()
            s = client_context(ca).wrap_socket(s, server_hostname="127.0.0.1")
            reader = s.makefile("rb")
        for line, ok in ((b"USER %s\r\n" % user.encode(), (b"331", b"230")),
                         (b"PASS %s\r\n" % password.encode(), (b"230",)),
                         (b"PWD\r\n", (b"257",)), (b"QUIT\r\n", (b"221",))):
            s.sendall(line)
            code = reply()
            if code not in ok:
                raise RuntimeError("%r answered %r" % (line, code))
            if code == b"230" and line.startswith(b"USER"):
                break


def session_batch(port, user, password, n, tls_mode=None, ca=None):
    for _ in range(n):
        one_session(port, user, password, tls_mode, ca)
    return n


def worker_threads_cpu(pid):
    """CPU ticks of each thread of pid by name, for the threads that serve (quorftpd's
    workers); empty for a server without them."""
    ticks = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        if name.startswith("quorftpd-w"):
            ticks[name] = int(fields[11]) + int(fields[12])
    return ticks


def bench_parallel_downloads(server, size, parallel):
    """parallel curl downloads of parallel.bin (size bytes) at once."""
    before = worker_threads_cpu(server.process.pid)

    def run():
        runs = [subprocess.Popen(["curl", "-s", "-S", "--disable-epsv", "--max-time", str(STEP_TIMEOUT),
                                  "-u", "%s:%s" % (server.user, server.password), "-o", "/dev/null"]
                                 + (["--cacert", server.ca] + (["--ssl-reqd"] if server.tls_mode == "explicit" else [])
                                    if server.tls_mode else [])
                                 + [url(server, "parallel.bin")]) for _ in range(parallel)]
        assert [r.wait(timeout=STEP_TIMEOUT) for r in runs] == [0] * parallel
    elapsed, cpu = measure(server, run)
    after = worker_threads_cpu(server.process.pid)
    if after:
        print("  %s, %d parallel downloads, CPU per worker thread: %s" % (
            server.name, parallel, ", ".join("%s %.2f s" % (n, (after[n] - before.get(n, 0)) / TICK)
                                             for n in sorted(after))), flush=True)
    return {"%dx download MB/s" % parallel: parallel * size / elapsed / 1e6,
            "%dx download CPU s" % parallel: cpu}


def bench_sessions(server, total, parallel):
    share = [total // parallel + (1 if i < total % parallel else 0) for i in range(parallel)]

    def run():
        with concurrent.futures.ProcessPoolExecutor(parallel) as pool:
            done = sum(pool.map(session_batch, [server.port] * parallel, [server.user] * parallel,
                                [server.password] * parallel, share, [server.tls_mode] * parallel,
                                [server.ca] * parallel, timeout=STEP_TIMEOUT))
        assert done == total
    elapsed, cpu = measure(server, run)
    return {"sessions/s": total / elapsed, "CPU ms/session": cpu * 1000 / total}


def bench_idle(server, count):
    raise_fd_limit()
    time.sleep(0.5)
    base = pss_kib(server.process.pid)
    socks = []
    try:
        for _ in range(count):
            s = open_control(server.port, server.tls_mode, server.ca)
            f = s.makefile("rb")
            reply_code(f)
            if server.tls_mode == "explicit":
                s.sendall(b"AUTH TLS\r\n")
                assert reply_code(f) == b"234"
                f.close()
                s = client_context(server.ca).wrap_socket(s, server_hostname="127.0.0.1")
                f = s.makefile("rb")
            socks.append(s)
            s.sendall(b"USER %s\r\n" % server.user.encode())
            if reply_code(f) == b"331":
                s.sendall(b"PASS %s\r\n" % server.password.encode())
                code = reply_code(f)
                assert code == b"230", code
        time.sleep(0.5)
        grown = pss_kib(server.process.pid) - base
    finally:
        for s in socks:
            s.close()
    return {"idle PSS KiB/session": grown / count}


# ---- driver ----------------------------------------------------------------------------

def ensure_peers(build_dir):
    missing = [pkg for pkg, probe in (("vsftpd", lambda: shutil.which("vsftpd")),
                                      ("python3-pyftpdlib", lambda: has_module("pyftpdlib")))
               if not probe()]
    # pure-ftpd's libraries, which its package would have brought.
    missing += ["libsodium23", "libcap2", "libpam0g"]
    subprocess.run(["apt-get", "install", "-y"] + missing, check=True, timeout=STEP_TIMEOUT,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), stdout=subprocess.DEVNULL)
    unpacked = os.path.join(build_dir, "peers", "pure-ftpd")
    PureFtpd.binary = os.path.join(unpacked, "usr", "sbin", "pure-ftpd")
    PureFtpd.pure_pw = os.path.join(unpacked, "usr", "bin", "pure-pw")
    if not os.path.exists(PureFtpd.binary):
        download = tempfile.mkdtemp(prefix="pure-ftpd-")
        try:
            subprocess.run(["apt-get", "download", "pure-ftpd"], cwd=download, check=True, timeout=STEP_TIMEOUT,
                           capture_output=True)
            deb = [n for n in os.listdir(download) if n.endswith(".deb")][0]
            os.makedirs(unpacked, exist_ok=True)
            subprocess.run(["dpkg-deb", "-x", os.path.join(download, deb), unpacked], check=True, timeout=60)
        finally:
            shutil.rmtree(download, ignore_errors=True)


def peer_python():
    """The interpreter that has the Debian package's pyftpdlib (ours may be another one)."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([candidate, "-c", "import pyftpdlib"], capture_output=True,
                          timeout=60).returncode == 0:
            return candidate
    return "/usr/bin/python3"


def has_module(name):
    return subprocess.run([peer_python(), "-c", "import " + name], capture_output=True,
                          timeout=60).returncode == 0


def make_file(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(size // len(block)):
            f.write(block)
        f.write(block[: size % len(block)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "..", "build-bench"))
    parser.add_argument("--size-mib", type=int, default=1024, help="size of the bulk file")
    parser.add_argument("--small-files", type=int, default=2000)
    parser.add_argument("--small-uploads", type=int, default=100)
    parser.add_argument("--mirror-files", type=int, default=2000)
    parser.add_argument("--sessions", type=int, default=500)
    parser.add_argument("--parallel", type=int, default=8)
    parser.add_argument("--idle", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=2,
                        help="servers take turns this many times (the order reversed every other round); "
                             "each keeps its best figure")
    parser.add_argument("--servers", default="quorftpd,vsftpd,pure-ftpd,pyftpdlib,quorftpd-tls-explicit,"
                                              "vsftpd-tls-explicit,pure-ftpd-tls-explicit,"
                                              "quorftpd-tls-implicit,vsftpd-tls-implicit")
    parser.add_argument("--json", help="also write the figures to this file (for ./quor bench's table)")
    args = parser.parse_args()
    raise_fd_limit()
    ensure_peers(os.path.abspath(args.build_dir))
    binary = os.path.abspath(os.path.join(args.build_dir, "hosts", "quorftpd", "quorftpd"))
    size = args.size_mib << 20

    work = tempfile.mkdtemp(prefix="quor-bench-", dir="/dev/shm")
    try:
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "up"))
        os.chmod(root, 0o755)  # vsftpd refuses an anonymous root it could write to
        os.chmod(os.path.join(root, "up"), 0o777)
        make_file(os.path.join(root, "big.bin"), size)
        make_file(os.path.join(root, "small.bin"), 4096)
        make_file(os.path.join(root, "parallel.bin"), min(size, 256 << 20))
        local = os.path.join(work, "upload.bin")
        shutil.copy(os.path.join(root, "big.bin"), local)

        tls = Tls(work)
        makers = {"quorftpd": lambda: Quorftpd(root, work, binary), "vsftpd": lambda: Vsftpd(root, work),
                  "pure-ftpd": lambda: PureFtpd(root, work), "pyftpdlib": lambda: Pyftpdlib(root, work),
                  "pure-ftpd-tls-explicit": lambda: PureFtpd(root, work, "explicit", tls)}
        for mode in ("explicit", "implicit"):
            makers["quorftpd-tls-" + mode] = lambda mode=mode: Quorftpd(root, work, binary, mode, tls)
            makers["vsftpd-tls-" + mode] = lambda mode=mode: Vsftpd(root, work, mode, tls)
        results = {}
        names = args.servers.split(",")
        for round_number in range(max(args.rounds, 1)):
            for name in (names if round_number % 2 == 0 else list(reversed(names))):
                r = run_workloads(makers[name](), name, args, size, local, work)
                print("round %d, %s: %s" % (round_number + 1, name, ", ".join("%s %.3g" % kv for kv in r.items())),
                      flush=True)
                results[name] = keep_best(results.get(name), r)
        report({name: results[name] for name in names})
        if args.json:
            with open(args.json, "w") as f:
                json.dump({name: results[name] for name in names}, f, indent=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_workloads(server, name, args, size, local, work):
    server.name = name
    server.start()
    try:
        r = {}
        r.update(bench_download(server, size))
        r.update(bench_upload(server, size, local))
        r.update(bench_small_files(server, args.small_files))
        r.update(bench_small_uploads(server, args.small_uploads))
        r.update(bench_mirror_upload(server, args.mirror_files, work))
        r.update(bench_sessions(server, args.sessions, args.parallel))
        r.update(bench_parallel_downloads(server, min(size, 256 << 20), args.parallel))
        r.update(bench_idle(server, args.idle))
        return r
    finally:
        server.stop()


def keep_best(best, new):
    """Per metric the better of two rounds: the lower CPU and PSS, the higher rate."""
    if best is None:
        return new
    lower_is_better = lambda metric: "CPU" in metric or "PSS" in metric
    return {m: (min if lower_is_better(m) else max)(best[m], new[m]) for m in new}


def report(results):
    names = list(results)
    metrics = list(next(iter(results.values())))
    # Each quorftpd variant against the peers' same variant ("-tls-explicit", ...).
    pairs = []
    for n in names:
        if n.startswith("quorftpd"):
            variant = n[len("quorftpd"):]
            pairs += [(n, p) for p in names if not p.startswith("quorftpd") and p.endswith(variant)
                      and (variant or "-tls-" not in p)]
    width = max([14] + [len(n) + 2 for n in names])
    header = "%-24s" % "metric" + "".join("%*s" % (width, n) for n in names)
    header += "".join("%*s" % (width + 6, "quor/" + p) for _, p in pairs)
    print()
    print(header)
    for m in metrics:
        row = "%-24s" % m + "".join("%*.4g" % (width, results[n][m]) for n in names)
        for q, p in pairs:
            peer = results[p][m]
            row += "%*s" % (width + 6, "%.2f" % (results[q][m] / peer) if peer else "-")
        print(row)
    print("\n(higher is better for MB/s, files/s and sessions/s; lower for CPU and PSS)")


if __name__ == "__main__":
    main()
