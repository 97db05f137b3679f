#!/usr/bin/env python3
"""What one event costs from the FTP engine to a Python handler and back.

A SecureFtpServer in this process answers a verb of the host's ("XQUOR") that a client
process sends COMMANDS times, one after another, each waiting for its reply: once with no
handler (the engine's own 500 reply) and once with a Python Command handler that answers it
(the event, its request and response objects, two property writes). The difference per
command is the event's round trip through the package. Best of ROUNDS each, taking turns.

    python3 bench/python/event_roundtrip.py --build-dir build-bench
"""
import argparse
import os
import subprocess
import sys
import time

CLIENT = r"""
import socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(("127.0.0.1", port))
f = s.makefile("rb")
f.readline()
for line in (b"USER bench\r\n", b"PASS bench\r\n"):
    s.sendall(line); f.readline()
start = time.perf_counter()
for _ in range(count):
    s.sendall(b"XQUOR\r\n")
    f.readline()
print(time.perf_counter() - start)
s.sendall(b"QUIT\r\n"); f.readline()
"""


def measure(quor, root, handler, commands):
    server = quor.create("Quor.SecureFtpServer")
    server.Authentication = quor.constants.atNone
    if handler is not None:
        quor.advise(server, handler)
    server.Start(root, 0, "127.0.0.1")
    client = subprocess.Popen([sys.executable, "-c", CLIENT, str(server.LocalPort), str(commands)],
                              stdout=subprocess.PIPE, text=True)
    quor.run_until(lambda: client.poll() is not None, 300)
    seconds = float(client.stdout.read())
    server.Stop()
    return seconds / commands


class Answering:
    def Command(self, command, request, response):
        response.Status = 200
        response.StatusText = "XQUOR done."


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default="build-bench")
    parser.add_argument("--commands", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    sys.path.insert(0, os.path.join(options.build_dir, "python"))
    import quor

    root = os.path.abspath(options.build_dir)
    bare, with_event = [], []
    for _ in range(options.rounds):
        bare.append(measure(quor, root, None, options.commands))
        with_event.append(measure(quor, root, Answering(), options.commands))
    bare_us, event_us = min(bare) * 1e6, min(with_event) * 1e6
    print(f"command answered by the engine:   {bare_us:7.2f} us per command")
    print(f"command answered in Python:       {event_us:7.2f} us per command")
    print(f"one event round trip into Python: {event_us - bare_us:7.2f} us "
          f"(ratio to the bare command {event_us / bare_us:.2f})")


if __name__ == "__main__":
    main()
