"""A tiny OAuth 2 token-introspection endpoint (RFC 7662) for the Dovecot fixture.

Dovecot's oauth2 passdb (introspection_mode = post) sends "token=<token>" as a form;
the answer names the token's user, or says the token is not active. An unknown token is
answered 200 {"active": false} rather than with an HTTP error, because Dovecot counts an
HTTP error as an internal failure (a temporary error to the client), not as a refused login.
"""
import json
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class TokenEndpoint:
    def __init__(self, tokens):
        """tokens maps token -> user name; it is read on every request, so a caller
        may change it while serving (to revoke or add tokens)."""
        self.tokens = tokens
        self.server = None
        self.thread = None

    def start(self):
        tokens = self.tokens

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                form = urllib.parse.parse_qs(self.rfile.read(length).decode("utf-8", "replace"))
                user = tokens.get((form.get("token") or [""])[0])
                reply = {"active": True, "username": user} if user else {"active": False}
                body = json.dumps(reply).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass  # keeps test output quiet; Dovecot's log shows the outcome

        # Port 0: the kernel picks a free port, with no window for another process to take it.
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    @property
    def url(self):
        return "http://127.0.0.1:%d/introspect" % self.server.server_address[1]

    def stop(self):
        if self.server is None:
            return
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
        self.server = self.thread = None
