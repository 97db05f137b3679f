"""The hash login through quorftpd, with a client built on the public answer function."""

import os
import subprocess
import unittest

from ftptest import BUILD_DIR, QuorFtpd

ANSWER_TOOL = os.path.join(BUILD_DIR, "hosts", "quor-hash-answer", "quor-hash-answer")
KEY = "q8Vt3nJwX0bLr5YcZk2mPa9Hs7DeUf4GiN1oTxBhC6E"


def answer(reply, key, password):
    env = dict(os.environ, QUOR_FTP_SECRET_KEY=key, QUOR_FTP_PASSWORD=password)
    done = subprocess.run([ANSWER_TOOL], input=reply, capture_output=True, env=env, timeout=10, check=True)
    return done.stdout.strip()


class HashLogin(unittest.TestCase):
    def test_right_key_logs_in_and_wrong_key_is_refused(self):
        cases = [(KEY, b"230 User ann logged in.\r\n"), ("A" * 43, b"530 Login incorrect.\r\n")]
        with QuorFtpd(("--hash-login", "--secret-key", KEY)) as server:
            for key, expected in cases:
                with self.subTest(key=key[:4]):
                    client = server.client()
                    client.reply()
                    prompt = client.command(b"USER ann\r\n")
                    self.assertTrue(prompt.startswith(b"331 Password required for ann."))
                    challenge = prompt[len(b"331 Password required for ann."):-2]
                    self.assertEqual(len(challenge), 512)
                    self.assertTrue(all(0x40 <= c <= 0x4F for c in challenge))
                    self.assertEqual(client.command(b"PASS " + answer(prompt, key, "secret") + b"\r\n"), expected)
                    client.close()

    def test_plain_password_is_refused_without_reaching_the_host(self):
        with QuorFtpd(("--hash-login", "--secret-key", KEY)) as server:
            client = server.client()
            client.reply()
            client.command(b"USER ann\r\n")
            self.assertEqual(client.command(b"PASS secret\r\n"), b"530 Login incorrect.\r\n")
            client.close()


if __name__ == "__main__":
    unittest.main()
