#!/usr/bin/env python3
"""POP3 retrieval against a private Dovecot, every client in the same run.

    bench.py [--build-dir build-bench] [--rounds 2] [--compare-build-dir OTHER]

Two mailboxes: 2,000 messages of 10 KiB, and 20 of 10 MiB. Clients, plain and TLS:
quorpop fetch DIR, quorpop fetch --maildir (durable, every message synced before it
counts), SecurePop in-process (blocking, into a byte array), Python's poplib, curl and
fetchmail (into one BSMTP file, nothing synced). Each client runs in its own process; wall time and the client's CPU (user +
system, from wait4) are measured, best of the rounds (loopback swings between runs).
Ratios are against poplib and curl measured in the same run.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "dovecot"))
from dovecot_server import DovecotServer  # noqa: E402

POPLIB_CLIENT = r"""
import poplib, ssl, sys
poplib._MAXLINE = 1 << 20
host, port, user, password, mode, ca = sys.argv[1:7]
if mode == "tls":
    p = poplib.POP3_SSL(host, int(port), context=ssl.create_default_context(cafile=ca))
else:
    p = poplib.POP3(host, int(port))
p.user(user); p.pass_(password)
count = p.stat()[0]
total = 0
for n in range(1, count + 1):
    total += p.retr(n)[2]
p.quit()
print(count, total)
"""


def message(n, size):
    head = b"Subject: bench %d\r\nMessage-ID: <%d@bench>\r\n\r\n" % (n, n)
    line = b"x" * 76 + b"\r\n"
    body = line * ((size - len(head)) // len(line))
    return head + body + b"y" * (size - len(head) - len(body) - 2) + b"\r\n"


def measure(args, out_dir=None):
    if out_dir:
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
    start = time.monotonic()
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        raise RuntimeError("%s failed: %s" % (args[0], process.stderr.read().decode(errors="replace")))
    process.stderr.close()
    return wall, usage.ru_utime + usage.ru_stime


def quorpop_args(build_dir, server, port, tls, out_dir):
    args = [os.path.join(build_dir, "hosts", "quorpop", "quorpop"), "-q", "--user", server.user,
            "--port", str(port), "--password-file", os.path.join(server.dir, "bench-password")]
    args += ["--tls", "--ca-file", server.cert_file] if tls else ["--plain"]
    return args + ["127.0.0.1", "fetch", out_dir]


def fetchmail_args(server, port, tls, out_dir):
    """fetchmail writing every message into one BSMTP file (no delivery process per message),
    keeping the mail on the server; its password in a run control file of mode 0600."""
    home = os.path.join(server.dir, "fetchmail-" + ("tls" if tls else "plain"))
    os.makedirs(home, exist_ok=True)
    rc = os.path.join(home, "fetchmailrc")
    security = ('ssl sslcertfile "%s" sslcertck sslcommonname localhost' % server.cert_file) if tls else 'sslproto ""'
    with open(os.open(rc, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write('poll localhost via 127.0.0.1 proto pop3 port %d user "%s" password "%s" keep fetchall %s\n'
                % (port, server.user, server.password, security))
    return ["fetchmail", "-f", rc, "--nodetach", "-s", "--pidfile", os.path.join(home, "pid"),
            "--idfile", os.path.join(home, "ids"), "--bsmtp", os.path.join(out_dir, "fetchmail.bsmtp")]


def clients(server, build_dir, tls, out_dir, compare_dir=None):
    port = server.tls_port if tls else server.plain_port
    mode = "tls" if tls else "plain"
    quorpop = quorpop_args(build_dir, server, port, tls, out_dir)
    inprocess = [os.path.join(build_dir, "bench", "pop3", "pop3_inprocess_bench"), "127.0.0.1", str(port),
                 server.user, server.password, mode, server.cert_file]
    poplib = [sys.executable, "-c", POPLIB_CLIENT, "127.0.0.1", str(port), server.user, server.password, mode,
              server.cert_file]
    count = len(server.message_files())
    scheme = "pop3s" if tls else "pop3"
    curl = ["curl", "-s", "-S", "--user", "%s:%s" % (server.user, server.password),
            "%s://127.0.0.1:%d/[1-%d]" % (scheme, port, count), "-o", os.path.join(out_dir, "#1.eml")]
    if tls:
        curl += ["--cacert", server.cert_file]
    maildir = quorpop[:-2] + ["fetch", "--maildir", os.path.join(out_dir, "Maildir"), "--keep"]
    chosen = {"quorpop": quorpop, "maildir": maildir, "SecurePop": inprocess, "poplib": poplib, "curl": curl,
              "fetchmail": fetchmail_args(server, port, tls, out_dir)}
    if compare_dir:
        # Another build's quorpop in the same rounds, for a before-and-after of one change.
        chosen["quorpop*"] = quorpop_args(compare_dir, server, port, tls, out_dir)
        chosen["maildir*"] = chosen["quorpop*"][:-2] + ["fetch", "--maildir", os.path.join(out_dir, "Maildir"),
                                                      "--keep"]
    return chosen


def run_set(server, build_dir, label, total_bytes, rounds, out_dir, compare_dir=None, figures=None):
    for tls in (False, True):
        best = {}
        for _ in range(rounds):
            for name, args in clients(server, build_dir, tls, out_dir, compare_dir).items():
                wall, cpu = measure(args, out_dir if name in ("quorpop", "quorpop*", "maildir", "maildir*", "curl", "fetchmail") else None)
                old = best.get(name)
                best[name] = (min(wall, old[0]), min(cpu, old[1])) if old else (wall, cpu)
        mb = total_bytes / 1e6
        print("\n%s, %s (%.0f MB)" % (label, "TLS" if tls else "plain", mb))
        print("  %-10s %9s %9s %12s %8s %8s %8s" % ("client", "wall s", "MB/s", "CPU ms/MB", "vs poplib",
                                                  "vs curl", "CPU/curl"))
        for name, (wall, cpu) in best.items():
            print("  %-10s %9.3f %9.1f %12.2f %8.2f %8.2f %8.2f" % (
                name, wall, mb / wall, cpu * 1000 / mb, best["poplib"][0] / wall, best["curl"][0] / wall,
                cpu / best["curl"][1] if best["curl"][1] else 0))
        sys.stdout.flush()
        if figures is not None:
            figures["%s, %s, wall s" % (label, "TLS" if tls else "plain")] = {n: w for n, (w, _) in best.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build-bench")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--compare-build-dir", help="also run this build's quorpop (row quorpop*)")
    parser.add_argument("--json", help="also write the figures to this file (for ./quor bench's table)")
    options = parser.parse_args()
    figures = {}
    out_dir = tempfile.mkdtemp(prefix="pop3-bench-")
    with DovecotServer() as server:
        with open(os.path.join(server.dir, "bench-password"), "w") as f:
            f.write(server.password + "\n")
        for n in range(1, 2001):
            server.add_message(message(n, 10 * 1024))
        run_set(server, options.build_dir, "2,000 messages of 10 KiB", 2000 * 10 * 1024, options.rounds, out_dir,
                options.compare_build_dir, figures)
        server.clear()
        for n in range(1, 21):
            server.add_message(message(n, 10 * 1024 * 1024))
        run_set(server, options.build_dir, "20 messages of 10 MiB", 20 * 10 * 1024 * 1024, options.rounds, out_dir,
                options.compare_build_dir, figures)
    shutil.rmtree(out_dir, ignore_errors=True)
    if options.json:
        with open(options.json, "w") as f:
            json.dump(figures, f, indent=1)


if __name__ == "__main__":
    main()
