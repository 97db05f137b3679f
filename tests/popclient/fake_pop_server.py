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
  {"expect_close": N}     the client must close within N ms (what it sends is dropped;
                          with "quiet": true it must send nothing at all)
  {"starttls": true}      negotiates TLS as the server, with "cert" and "key" (PEM files)
                          or else a certificate for 127.0.0.1 made for this run; the client
                          must have sent nothing unread. With "may_fail": true a failed
                          negotiation ends the script, passed
Every wait is bounded: the whole script must finish within its "deadline_ms" (20000).
"""
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time


def tls_context(step):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if "cert" in step:
        context.load_cert_chain(step["cert"], step["key"])
        return context
    directory = tempfile.mkdtemp(prefix="fake_pop_tls_")
    try:
        cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-keyout", key, "-out", cert, "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        context.load_cert_chain(cert, key)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return context


def main():
    script = json.load(open(sys.argv[1], encoding="utf-8"))
    # Made before the first connection, so that no step waits for a key to be generated.
    contexts = {i: tls_context(step) for i, step in enumerate(script["steps"]) if "starttls" in step}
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
            elif "starttls" in step:
                if pending:
                    raise AssertionError("step %d: the client sent %r before the negotiation" % (index, pending))
                conn.settimeout(remaining())
                try:
                    conn = contexts[index].wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    if step.get("may_fail"):
                        break
                    raise AssertionError("step %d: TLS negotiation failed: %s" % (index, e))
            elif "expect_close" in step:
                conn.settimeout(min(step["expect_close"] / 1000.0, remaining()))
                while True:
                    try:
                        more = conn.recv(4096)
                    except (ConnectionResetError, ssl.SSLError):
                        break  # an abortive close, or a TLS one without close_notify, is a close
                    if not more:
                        break
                    if step.get("quiet"):
                        raise AssertionError("step %d: the client sent %r" % (index, pending + more))
                if step.get("quiet") and pending:
                    raise AssertionError("step %d: the client sent %r" % (index, pending))
    except Exception as e:  # the verdict is the test's to report
        print("FAIL %s" % e, flush=True)
        return
    finally:
        if conn is not None:
            conn.close()
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
