"""A scripted POP3 server on 127.0.0.1 for what a real server will not do: identifiers of
any length, sizes past 32 bits, replies far longer than announced or without end.

    with FakePop3([FakeMessage(b"Subject: a\\r\\n\\r\\nbody\\r\\n", uid="x" * 70)]) as server:
        ... server.port, server.user, server.password ...
    server.messages          # what the mailbox holds after the committed deletions
    server.commands          # every command line received, in order

Each command is answered from a table of handlers; sessions are served one at a time on
a thread. Every loop is bounded: a session lasts at most SESSION_SECONDS, an endless body
stops after STREAM_CAP bytes or STREAM_SECONDS or when the client stops reading. Deletions
(DELE) take effect only at QUIT, as RFC 1939 has it. stop() ends the thread.
"""
import socket
import threading
import time

SESSION_SECONDS = 60
STREAM_CAP = 64 * 1024 * 1024
STREAM_SECONDS = 30
POLL_SECONDS = 0.2


class FakeMessage:
    def __init__(self, body=b"", uid=None, announced=None, endless=False, endless_top=False, refused=False):
        """announced: the LIST size (default: the body's length); endless: RETR sends lines
        without end; endless_top: so does TOP; refused: RETR answers -ERR."""
        self.body = body
        self.uid = uid
        self.announced = len(body) if announced is None else announced
        self.endless = endless
        self.endless_top = endless_top
        self.refused = refused


class FakePop3:
    def __init__(self, messages, stat=None, tls_context=None, user="fakeuser", password="fake-pass",
                 pipelining=False):
        """pipelining: CAPA lists PIPELINING (without it, CAPA is an unknown command)."""
        self.messages = list(messages)
        for i, m in enumerate(self.messages):
            if m.uid is None:
                m.uid = "uid-%d" % (i + 1)
        self.stat = stat
        self.pipelining = pipelining
        self.tls_context = tls_context
        self.user = user
        self.password = password
        self.commands = []
        self.streamed = 0  # bytes of the last endless body that left the server
        self.stopping = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(POLL_SECONDS)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self.stopping.set()
        self.thread.join(SESSION_SECONDS + STREAM_SECONDS)
        self.listener.close()

    # ---- serving

    def _serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                if self.tls_context:
                    conn.settimeout(5)
                    conn = self.tls_context.wrap_socket(conn, server_side=True)
                self._session(conn)
            except (OSError, ValueError):
                pass  # the client went away, or refused our certificate
            finally:
                conn.close()

    def _session(self, conn):
        conn.settimeout(POLL_SECONDS)
        deadline = time.monotonic() + SESSION_SECONDS
        self.conn, self.marks, self.buffer = conn, set(), b""
        self._send(b"+OK fake POP3 ready\r\n")
        while time.monotonic() < deadline and not self.stopping.is_set():
            line = self._read_line()
            if line is None:
                return
            if line == b"":
                continue
            self.commands.append(line.decode(errors="replace"))
            verb, _, argument = line.decode(errors="replace").partition(" ")
            handler = self.HANDLERS.get(verb.upper())
            if handler is None:
                self._send(b"-ERR unknown command\r\n")
            elif handler(self, argument.split()) == "quit":
                return

    def _read_line(self):
        """A line without CR LF; b"" when none has come yet; None at the end."""
        while b"\r\n" not in self.buffer:
            try:
                data = self.conn.recv(4096)
            except socket.timeout:
                return b""
            if not data:
                return None
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def _send(self, data):
        self.conn.settimeout(5)
        try:
            self.conn.sendall(data)
        finally:
            self.conn.settimeout(POLL_SECONDS)

    def _message(self, args):
        try:
            n = int(args[0])
        except (IndexError, ValueError):
            return None
        if 1 <= n <= len(self.messages) and n not in self.marks:
            return n
        return None

    def _stuffed(self, data):
        lines = data.split(b"\r\n")
        return b"\r\n".join(b"." + l if l.startswith(b".") else l for l in lines)

    def _body(self, data):
        if data and not data.endswith(b"\r\n"):
            data += b"\r\n"
        self._send(self._stuffed(data) + b".\r\n")

    def _stream(self):
        """Lines without end until the client stops reading (or a cap)."""
        self.streamed = 0
        chunk = (b"X" * 998 + b"\r\n") * 64
        deadline = time.monotonic() + STREAM_SECONDS
        self.conn.settimeout(5)
        try:
            while self.streamed < STREAM_CAP and time.monotonic() < deadline and not self.stopping.is_set():
                self.conn.sendall(chunk)
                self.streamed += len(chunk)
        except OSError:
            pass
        return "quit"

    # ---- the table of commands

    def _user(self, args):
        self._send(b"+OK\r\n")

    def _pass(self, args):
        self._send(b"+OK logged in\r\n" if args == [self.password] else b"-ERR [AUTH] no\r\n")

    def _stat(self, args):
        live = [m for i, m in enumerate(self.messages, 1) if i not in self.marks]
        text = self.stat or "%d %d" % (len(live), sum(m.announced for m in live))
        self._send(b"+OK " + text.encode() + b"\r\n")

    def _listing(self, field):
        lines = b"".join(b"%d %s\r\n" % (i, field(m)) for i, m in enumerate(self.messages, 1)
                         if i not in self.marks)
        self._send(b"+OK\r\n" + lines + b".\r\n")

    def _list(self, args):
        self._listing(lambda m: b"%d" % m.announced)

    def _uidl(self, args):
        self._listing(lambda m: m.uid.encode())

    def _retr(self, args):
        n = self._message(args)
        if n is None or self.messages[n - 1].refused:
            return self._send(b"-ERR no such message\r\n")
        m = self.messages[n - 1]
        self._send(b"+OK %d octets\r\n" % m.announced)
        return self._stream() if m.endless else self._body(m.body)

    def _top(self, args):
        n = self._message(args)
        if n is None or len(args) < 2:
            return self._send(b"-ERR no such message\r\n")
        m = self.messages[n - 1]
        self._send(b"+OK\r\n")
        if m.endless_top:
            return self._stream()
        head, _, body = m.body.partition(b"\r\n\r\n")
        lines = body.split(b"\r\n")[: int(args[1])]
        return self._body(head + b"\r\n\r\n" + b"".join(l + b"\r\n" for l in lines))

    def _dele(self, args):
        n = self._message(args)
        if n is None:
            return self._send(b"-ERR no such message\r\n")
        self.marks.add(n)
        self._send(b"+OK marked\r\n")

    def _noop(self, args):
        self._send(b"+OK\r\n")

    def _rset(self, args):
        self.marks.clear()
        self._send(b"+OK\r\n")

    def _quit(self, args):
        self.messages = [m for i, m in enumerate(self.messages, 1) if i not in self.marks]
        self._send(b"+OK bye\r\n")
        return "quit"

    def _capa(self, args):
        if not self.pipelining:
            return self._send(b"-ERR unknown command\r\n")
        self._send(b"+OK\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n")

    HANDLERS = {"CAPA": _capa, "USER": _user, "PASS": _pass, "STAT": _stat, "LIST": _list, "UIDL": _uidl,
                "RETR": _retr, "TOP": _top, "DELE": _dele, "NOOP": _noop, "RSET": _rset,
                "QUIT": _quit}
