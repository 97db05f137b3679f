#!/usr/bin/env python3
"""Soak run of quorftpd: many short sessions and many concurrent transfers through one
server, then a check that its resident memory, open descriptors and connections came back
to where they started. Run on demand (not by CTest), loopback only, bounded in time:

    python3 bench/soak/soak.py --build-dir build-release [--sessions 10000] [--clients 16]
                               [--transfers 200] [--deadline 900]

Each session logs in, lists, downloads a 64 KiB file and quits. Figures are printed before,
after each phase and at the end; the exit status is 1 when something did not come back
(more than 4 MiB of resident memory, any descriptor or connection left over).
"""

import argparse
import concurrent.futures
import ftplib
import io
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

USER, PASSWORD = "soak", "soak-password"
PAYLOAD = os.urandom(64 * 1024)
MEMORY_SLACK_KIB = 4096


def process_figures(pid, port):
    with open("/proc/%d/status" % pid) as f:
        rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    descriptors = len(os.listdir("/proc/%d/fd" % pid))
    connections = 0
    local = ":%04X" % port
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    # 01: established; the server's side of a control connection.
                    if fields[1].endswith(local) and fields[3] == "01":
                        connections += 1
        except FileNotFoundError:
            pass
    return {"rss_kib": rss, "descriptors": descriptors, "connections": connections}


def show(label, figures):
    print("%-28s RSS %7d KiB   descriptors %5d   control connections %4d"
          % (label, figures["rss_kib"], figures["descriptors"], figures["connections"]), flush=True)


def one_session(port):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=30)
    ftp.login(USER, PASSWORD)
    ftp.retrlines("LIST", lambda line: None)
    received = io.BytesIO()
    ftp.retrbinary("RETR payload.bin", received.write)
    if received.getvalue() != PAYLOAD:
        raise RuntimeError("payload differs")
    ftp.quit()


def sessions_phase(port, count, clients, deadline):
    done = failed = 0
    lock = threading.Lock()
    remaining = [count]

    def worker():
        nonlocal done, failed
        while time.monotonic() < deadline:
            with lock:
                if remaining[0] == 0:
                    return
                remaining[0] -= 1
            try:
                one_session(port)
                with lock:
                    done += 1
            except (OSError, ftplib.Error, RuntimeError) as error:
                with lock:
                    failed += 1
                    if failed <= 5:
                        print("session failed: %r" % error, flush=True)

    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        for future in [pool.submit(worker) for _ in range(clients)]:
            future.result()
    return done, failed


def transfers_phase(port, count, deadline):
    """count sessions each holding a download open at the same moment."""
    barrier = threading.Barrier(count, timeout=max(1, deadline - time.monotonic()))

    def transfer():
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=60)
        ftp.login(USER, PASSWORD)
        conn = ftp.transfercmd("RETR payload.bin")
        try:
            barrier.wait()  # every transfer is under way before any finishes
        except threading.BrokenBarrierError:
            pass
        data = b""
        while chunk := conn.recv(65536):
            data += chunk
        conn.close()
        ftp.voidresp()
        ftp.quit()
        return data == PAYLOAD

    with concurrent.futures.ThreadPoolExecutor(count) as pool:
        results = []
        for future in [pool.submit(transfer) for _ in range(count)]:
            try:
                results.append(future.result(timeout=max(1, deadline - time.monotonic())))
            except Exception as error:  # noqa: BLE001 - counted, shown once
                results.append(False)
                print("transfer failed: %r" % error, flush=True)
    return sum(results), len(results) - sum(results)


def settle(pid, port, start, seconds=10):
    """Figures once the connections have gone, or after seconds."""
    figures = process_figures(pid, port)
    until = time.monotonic() + seconds
    while time.monotonic() < until and (figures["connections"] > start["connections"]
                                        or figures["descriptors"] > start["descriptors"]):
        time.sleep(0.2)
        figures = process_figures(pid, port)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default="build-release")
    parser.add_argument("--sessions", type=int, default=10000)
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--transfers", type=int, default=200)
    parser.add_argument("--deadline", type=int, default=900, help="seconds for the whole run")
    args = parser.parse_args()
    deadline = time.monotonic() + args.deadline

    binary = os.path.join(args.build_dir, "hosts", "quorftpd", "quorftpd")
    with tempfile.TemporaryDirectory(prefix="quor-soak-") as root:
        with open(os.path.join(root, "payload.bin"), "wb") as f:
            f.write(PAYLOAD)
        server = subprocess.Popen(
            [binary, "--root", root, "--port", "0", "--user", "%s:%s" % (USER, PASSWORD),
             "--max-idle", "0", "--max-clients", "5000", "--max-per-address", "5000"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            port = int(re.search(r":(\d+) root", server.stdout.readline()).group(1))
            time.sleep(0.5)
            start = process_figures(server.pid, port)
            show("start", start)
            began = time.monotonic()
            done, failed = sessions_phase(port, args.sessions, args.clients, deadline)
            print("%d sessions done, %d failed, in %.1f s" % (done, failed, time.monotonic() - began))
            show("after sessions", settle(server.pid, port, start))
            began = time.monotonic()
            ok, bad = transfers_phase(port, args.transfers, deadline)
            print("%d concurrent transfers whole, %d failed, in %.1f s" % (ok, bad, time.monotonic() - began))
            end = settle(server.pid, port, start)
            show("end", end)
            grown = end["rss_kib"] - start["rss_kib"]
            print("resident memory grew by %d KiB; descriptors %+d; connections %+d"
                  % (grown, end["descriptors"] - start["descriptors"],
                     end["connections"] - start["connections"]))
            back = (grown <= MEMORY_SLACK_KIB and end["descriptors"] <= start["descriptors"]
                    and end["connections"] <= start["connections"] and failed == 0 and bad == 0
                    and done == args.sessions)
            print("back to the start" if back else "NOT back to the start")
            return 0 if back else 1
        finally:
            server.terminate()
            server.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
