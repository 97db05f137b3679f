"""One quorftpd process holds 1,000 logged-in idle control connections and still answers each."""

import os
import resource
import socket
import unittest

from ftptest import GREETING, QuorFtpd

SESSIONS = 1000


def pss_kib(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


class ManySessions(unittest.TestCase):
    def test_thousand_idle_sessions(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < SESSIONS + 100:
            self.skipTest("descriptor limit %d too low" % hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, SESSIONS + 100), hard))
        with QuorFtpd(["--max-per-address", "0"]) as server:
            before = pss_kib(server.process.pid)
            clients = []
            try:
                for _ in range(SESSIONS):
                    s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                    clients.append(s)
                for s in clients:
                    self.assertEqual(s.recv(64), GREETING)
                    s.sendall(b"USER ann\r\nPASS secret\r\n")
                for s in clients:
                    got = b""
                    while got.count(b"\r\n") < 2:
                        got += s.recv(128)
                    self.assertTrue(got.endswith(b"230 User ann logged in.\r\n"), got)
                after = pss_kib(server.process.pid)
                for s in clients[:: SESSIONS // 10]:
                    s.sendall(b"NOOP\r\n")
                    self.assertEqual(s.recv(64), b"200 NOOP command successful.\r\n")
                per_session = (after - before) * 1024 / SESSIONS
                print("\nPSS per logged-in idle session: %.0f bytes (%d KiB for %d)" % (per_session, after - before, SESSIONS))
            finally:
                for s in clients:
                    s.close()


if __name__ == "__main__":
    unittest.main()
