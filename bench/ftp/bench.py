#!/usr/bin/env python3
"""Side-by-side FTP server benchmark: quorftpd against vsftpd and pyftpdlib, all serving the
same files from one tmpfs root on 127.0.0.1, measured in the same run.

Run on demand (not by CTest), as root (vsftpd needs it), after a Release build:
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench
    python3 bench/ftp/bench.py --build-dir build-bench
Missing peers are installed with apt-get (Debian packages vsftpd, python3-pyftpdlib).

Measures: 1 GiB download and upload with curl (MB/s, server CPU s/GiB), 2,000 downloads of a
4 KiB file over one control connection (files/s), 500 connect/login/PWD/QUIT sessions from 8
parallel clients (sessions/s, server CPU ms/session), and 1,000 logged-in idle sessions (PSS
KiB/session). Server CPU and PSS cover the server's whole process tree.
"""

import argparse
import concurrent.futures
import ftplib
import io
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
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


def cpu_seconds(pid):
    """CPU of the tree: the root's own and reaped children's, plus live descendants'."""
    total = 0
    for p in descendants(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
        if p == pid:
            total += int(fields[13]) + int(fields[14])  # cutime, cstime
    return total / TICK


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


class Server:
    name = "?"
    user, password = "bench", "bench"
    upload_dir = "up"

    def __init__(self, root, work):
        self.root, self.work, self.port, self.process = root, work, None, None

    def start(self):
        raise NotImplementedError

    def wait_ready(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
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

    def __init__(self, root, work, binary):
        super().__init__(root, work)
        self.binary = binary

    def start(self):
        self.port = free_port()
        self.popen([self.binary, "--root", self.root, "--port", str(self.port), "--address", "127.0.0.1",
                    "--user", "%s:%s" % (self.user, self.password), "--max-idle", "0"])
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
        self.popen(["vsftpd", conf])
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
        self.popen([sys.executable, "-c", script])
        self.wait_ready()


# ---- workloads -------------------------------------------------------------------------

def curl(server, args):
    subprocess.run(["curl", "-s", "-S", "--disable-epsv", "--max-time", str(STEP_TIMEOUT),
                    "-u", "%s:%s" % (server.user, server.password)] + args,
                   check=True, timeout=STEP_TIMEOUT + 10, stdout=subprocess.DEVNULL)


def measure(server, action):
    cpu0, t0 = cpu_seconds(server.process.pid), time.monotonic()
    action()
    elapsed = time.monotonic() - t0
    time.sleep(0.3)  # let a forking server reap its session processes
    return elapsed, cpu_seconds(server.process.pid) - cpu0


def bench_download(server, size):
    url = "ftp://127.0.0.1:%d/big.bin" % server.port
    elapsed, cpu = measure(server, lambda: curl(server, ["-o", "/dev/null", url]))
    return {"download MB/s": size / elapsed / 1e6, "download CPU s/GiB": cpu * GIB / size}


def bench_upload(server, size, local):
    url = "ftp://127.0.0.1:%d/%s/big-%s.bin" % (server.port, server.upload_dir, server.name)
    elapsed, cpu = measure(server, lambda: curl(server, ["-T", local, url]))
    os.remove(os.path.join(server.root, server.upload_dir, "big-%s.bin" % server.name))
    return {"upload MB/s": size / elapsed / 1e6, "upload CPU s/GiB": cpu * GIB / size}


def bench_small_files(server, count):
    def run():
        f = ftplib.FTP()
        f.connect("127.0.0.1", server.port, timeout=30)
        f.login(server.user, server.password)
        f.voidcmd("TYPE I")
        for _ in range(count):
            out = io.BytesIO()
            f.retrbinary("RETR small.bin", out.write)
            assert len(out.getvalue()) == 4096
        f.quit()
    elapsed, cpu = measure(server, run)
    return {"4 KiB files/s": count / elapsed, "CPU ms/file": cpu * 1000 / count}


def one_session(port, user, password):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        reader = s.makefile("rb")

        def reply():
            line = reader.readline()
            code = line[:3]
            if line[3:4] == b"-":
                while not (line[:3] == code and line[3:4] == b" "):
                    line = reader.readline()
            return code

        reply()
        for line, ok in ((b"USER %s\r\n" % user.encode(), (b"331", b"230")),
                         (b"PASS %s\r\n" % password.encode(), (b"230",)),
                         (b"PWD\r\n", (b"257",)), (b"QUIT\r\n", (b"221",))):
            s.sendall(line)
            code = reply()
            if code not in ok:
                raise RuntimeError("%r answered %r" % (line, code))
            if code == b"230" and line.startswith(b"USER"):
                break


def session_batch(port, user, password, n):
    for _ in range(n):
        one_session(port, user, password)
    return n


def bench_sessions(server, total, parallel):
    share = [total // parallel + (1 if i < total % parallel else 0) for i in range(parallel)]

    def run():
        with concurrent.futures.ProcessPoolExecutor(parallel) as pool:
            done = sum(pool.map(session_batch, [server.port] * parallel, [server.user] * parallel,
                                [server.password] * parallel, share, timeout=STEP_TIMEOUT))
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
            s = socket.create_connection(("127.0.0.1", server.port), timeout=30)
            socks.append(s)
            f = s.makefile("rb")
            f.readline()
            s.sendall(b"USER %s\r\n" % server.user.encode())
            if f.readline()[:3] == b"331":
                s.sendall(b"PASS %s\r\n" % server.password.encode())
                line = f.readline()
                assert line[:3] == b"230", line
        time.sleep(0.5)
        grown = pss_kib(server.process.pid) - base
    finally:
        for s in socks:
            s.close()
    return {"idle PSS KiB/session": grown / count}


# ---- driver ----------------------------------------------------------------------------

def ensure_peers():
    missing = [pkg for pkg, probe in (("vsftpd", lambda: shutil.which("vsftpd")),
                                      ("python3-pyftpdlib", lambda: has_module("pyftpdlib")))
               if not probe()]
    if missing:
        subprocess.run(["apt-get", "install", "-y"] + missing, check=True, timeout=STEP_TIMEOUT,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def has_module(name):
    try:
        __import__(name)
        return True
    except ImportError:
        return False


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
    parser.add_argument("--sessions", type=int, default=500)
    parser.add_argument("--parallel", type=int, default=8)
    parser.add_argument("--idle", type=int, default=1000)
    parser.add_argument("--servers", default="quorftpd,vsftpd,pyftpdlib")
    args = parser.parse_args()
    raise_fd_limit()
    ensure_peers()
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
        local = os.path.join(work, "upload.bin")
        shutil.copy(os.path.join(root, "big.bin"), local)

        makers = {"quorftpd": lambda: Quorftpd(root, work, binary), "vsftpd": lambda: Vsftpd(root, work),
                  "pyftpdlib": lambda: Pyftpdlib(root, work)}
        results = {}
        for name in args.servers.split(","):
            server = makers[name]()
            server.start()
            try:
                r = {}
                r.update(bench_download(server, size))
                r.update(bench_upload(server, size, local))
                r.update(bench_small_files(server, args.small_files))
                r.update(bench_sessions(server, args.sessions, args.parallel))
                r.update(bench_idle(server, args.idle))
                results[name] = r
                print("%s: %s" % (name, ", ".join("%s %.3g" % kv for kv in r.items())), flush=True)
            finally:
                server.stop()
        report(results)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def report(results):
    names = list(results)
    metrics = list(next(iter(results.values())))
    peers = [n for n in names if n != "quorftpd"]
    header = "%-24s" % "metric" + "".join("%14s" % n for n in names)
    header += "".join("%18s" % ("quor/" + p) for p in peers if "quorftpd" in results)
    print()
    print(header)
    for m in metrics:
        row = "%-24s" % m + "".join("%14.4g" % results[n][m] for n in names)
        if "quorftpd" in results:
            for p in peers:
                peer = results[p][m]
                row += "%18s" % ("%.2f" % (results["quorftpd"][m] / peer) if peer else "-")
        print(row)
    print("\n(higher is better for MB/s, files/s and sessions/s; lower for CPU and PSS)")


if __name__ == "__main__":
    main()
