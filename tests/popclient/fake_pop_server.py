#!/usr/bin/env python3
"""A scripted POP3 server for the client's tests.

Usage: fake_pop_server.py SCRIPT.json [--port N]

Listens on 127.0.0.1 (a free port unless --port), prints "PORT <n>", accepts one
connection and plays the script, then prints "PASS" or "FAIL <reason>" and exits.
Texts in the script are bytes written as Latin-1 strings ("\u00e9" is the byte 0xE9).

Steps:
  {"send": TEXT, "chunks": [n, ...], "gap_ms": G}
      sends TEXT split into chunks of those sizes (the rest as a last chunk), with a
      pause of G ms (default 15) between chunks so the client reads them one by one
  {"expect": LINE}        reads one CR LF line from the client; it must equal LINE
  {"silent_ms": N}        says nothing for N ms (the client may send meanwhile)
  {"close": true}         closes the connection at once
  {"expect_close": N}     the client must close within N ms (reading nothing else)
Every wait is bounded: the whole script must finish within its "deadline_ms" (20000).
"""
import json
import socket
import sys
import time


def main():
    script = json.load(open(sys.argv[1], encoding="utf-8"))
    port = 0
    if "--port" in sys.argv:
        port = int(sys.argv[sys.argv.index("--port") + 1])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", port))
    except OSError as e:
        print("NOBIND %s" % e, flush=True)
        return
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    deadline = time.monotonic() + script.get("deadline_ms", 20000) / 1000.0
    listener.settimeout(max(0.1, deadline - time.monotonic()))
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        print("FAIL no connection", flush=True)
        return
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    pending = b""

    def remaining():
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("deadline passed")
        return left

    try:
        for index, step in enumerate(script["steps"]):
            if "send" in step:
                data = step["send"].encode("latin-1")
                gap = step.get("gap_ms", 15) / 1000.0
                sizes = list(step.get("chunks", []))
                pos = 0
                for size in sizes + [len(data)]:
                    piece = data[pos:pos + size]
                    if not piece:
                        continue
                    conn.sendall(piece)
                    pos += len(piece)
                    if pos < len(data):
                        time.sleep(gap)
            elif "expect" in step:
                while b"\r\n" not in pending:
                    conn.settimeout(remaining())
                    more = conn.recv(4096)
                    if not more:
                        raise AssertionError("step %d: client closed, expected %r" % (index, step["expect"]))
                    pending += more
                line, pending = pending.split(b"\r\n", 1)
                want = step["expect"].encode("latin-1")
                if line != want:
                    raise AssertionError("step %d: got %r, expected %r" % (index, line, want))
            elif "silent_ms" in step:
                time.sleep(min(step["silent_ms"] / 1000.0, remaining()))
            elif "close" in step:
                conn.close()
                conn = None
                break
            elif "expect_close" in step:
                conn.settimeout(min(step["expect_close"] / 1000.0, remaining()))
                while True:
                    try:
                        more = conn.recv(4096)
                    except ConnectionResetError:
                        break  # an abortive close is a close
                    if not more:
                        break
    except Exception as e:  # the verdict is the test's to report
        print("FAIL %s" % e, flush=True)
        return
    finally:
        if conn is not None:
            conn.close()
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
