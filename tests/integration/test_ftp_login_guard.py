"""Password guessing against quorftpd: held replies, a few tries per connection, and an
address turned away after too many failures while others log in as usual."""

import socket
import threading
import time
import unittest

from ftptest import GREETING, TIMEOUT, QuorFtpd, RawClient


def client_from(port, source):
    client = RawClient.__new__(RawClient)
    client.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT,
                                           source_address=(source, 0))
    client.buffer = b""
    return client


class PerConnection(unittest.TestCase):
    def test_three_refusals_then_the_connection_is_closed(self):
        with QuorFtpd(["--login-failure-delay", "50", "--max-address-failures", "0"]) as server:
            client = server.client()
            client.reply()
            for _ in range(3):
                self.assertEqual(client.login(password="wrong"), b"530 Login incorrect.\r\n")
            self.assertTrue(client.closed_by_peer())
            client.close()

    def test_a_refusal_waits_without_holding_up_other_sessions(self):
        with QuorFtpd(["--max-address-failures", "0"]) as server:
            guesser, other = server.client(), server.client()
            guesser.reply()
            other.reply()
            guesser.command(b"USER ann\r\n")
            # Pipelined guesses wait behind the held reply: nothing is read meanwhile.
            started = time.monotonic()
            guesser.send(b"PASS wrong\r\nUSER ann\r\nPASS wrong\r\n")
            self.assertEqual(other.command(b"NOOP\r\n"), b"200 NOOP command successful.\r\n")
            self.assertLess(time.monotonic() - started, 0.5)
            self.assertEqual(guesser.reply(), b"530 Login incorrect.\r\n")
            self.assertGreaterEqual(time.monotonic() - started, 0.9)
            self.assertEqual(guesser.reply(), b"331 Password required for ann.\r\n")
            self.assertEqual(guesser.reply(), b"530 Login incorrect.\r\n")
            self.assertGreaterEqual(time.monotonic() - started, 1.9)
            self.assertEqual(other.login(), b"230 User ann logged in.\r\n")
            guesser.close()
            other.close()


class PerAddress(unittest.TestCase):
    def test_guessing_from_one_address_is_slowed_to_a_crawl(self):
        """20 parallel guessers on 127.0.0.1 with the default settings: fewer than 200
        passwords are answered within a minute, while 127.0.0.2 logs in as usual."""
        answered = []
        turned_away = []
        stop = threading.Event()

        def guess(port):
            while not stop.is_set():
                client = None
                try:
                    client = client_from(port, "127.0.0.1")
                    greeting = client.reply()
                    if greeting.startswith(b"421 "):
                        turned_away.append(greeting)
                        stop.wait(0.2)
                        continue
                    while not stop.is_set():
                        reply = client.login(password="wrong")
                        self.assertEqual(reply, b"530 Login incorrect.\r\n")
                        answered.append(time.monotonic())
                except (ConnectionError, OSError):
                    pass  # closed after its third refusal: connect again
                finally:
                    if client:
                        client.close()

        with QuorFtpd() as server:
            started = time.monotonic()
            threads = [threading.Thread(target=guess, args=(server.port,)) for _ in range(20)]
            for thread in threads:
                thread.start()
            try:
                time.sleep(5)
                for _ in range(3):
                    began = time.monotonic()
                    other = client_from(server.port, "127.0.0.2")
                    self.assertEqual(other.reply(), GREETING)
                    self.assertEqual(other.login(), b"230 User ann logged in.\r\n")
                    self.assertLess(time.monotonic() - began, 0.5)
                    other.close()
                    time.sleep(1)
                # Within the minute the address itself is refused, the right password too.
                blocked = client_from(server.port, "127.0.0.1")
                self.assertTrue(blocked.reply().startswith(b"421 "))
                blocked.close()
                while time.monotonic() - started < 60 and len(answered) < 200:
                    time.sleep(0.5)
            finally:
                stop.set()
                for thread in threads:
                    thread.join(TIMEOUT * 2)
            elapsed = time.monotonic() - started
            print("answered %d guesses in %.1f s; %d connections turned away"
                  % (len(answered), elapsed, len(turned_away)))
            self.assertGreaterEqual(elapsed, 60)
            self.assertLess(len(answered), 200)
            self.assertIn(b"421 Too many failed logins; try again later.\r\n", turned_away)


if __name__ == "__main__":
    unittest.main()
