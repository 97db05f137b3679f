"""quorpop as a fetcher against a private Dovecot: several accounts from one configuration
file into Maildirs and an mbox, delivery to a program that may refuse a message, APOP,
SASL PLAIN and OAuth 2 logins, deletion by age, the per-account lock, the systemd units,
and certificate pinning. Whatever fails, no message leaves the server undelivered."""

import fcntl
import mailbox
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "dovecot"))
from dovecot_server import DovecotServer  # noqa: E402

BUILD_DIR = os.environ.get("QUOR_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build-test"))
SOURCE_DIR = os.environ.get("QUOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
QUORPOP = os.path.join(BUILD_DIR, "hosts", "quorpop", "quorpop")
TIMEOUT = 60
GOOD_TOKEN = "tok-good-1"
LONG_TOKEN = "tok-long-" + "x" * 400  # too long for the AUTH line: sent after the continuation
EXIT_LOGIN, EXIT_TLS, EXIT_DELIVERY, EXIT_TOKEN, EXIT_BUSY = 5, 4, 10, 11, 12


def message(n, extra=b""):
    return (b"Return-Path: <sender%d@example.org>\r\nFrom: Sender <sender%d@example.org>\r\n"
            b"Subject: message %d\r\nMessage-ID: <%d@quortest>\r\n\r\n" % (n, n, n, n) +
            b"body of %d\r\nFrom the start of a line\r\n>From quoted once\r\n" % n + extra)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def maildir_messages(directory):
    found = []
    for sub in ("new", "cur"):
        path = os.path.join(directory, sub)
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                with open(os.path.join(path, name), "rb") as f:
                    found.append(f.read())
    return sorted(found)


class FetcherTest(unittest.TestCase):
    def setUp(self):
        self.server = DovecotServer(more_users=[("bob", "bob-pass"), ("cat", "cat-pass")], apop=True,
                                    oauth2_tokens={GOOD_TOKEN: "quortest", LONG_TOKEN: "quortest"})
        self.server.start()
        self.work = tempfile.mkdtemp(prefix="quorpop-fetcher-")
        self.env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.work, "state"))
        self.env.pop("QUOR_POP_PASSWORD", None)

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def quorpop(self, *args, password=None, expect=0, preexec_fn=None):
        env = dict(self.env)
        if password is not None:
            env["QUOR_POP_PASSWORD"] = password
        result = subprocess.run([QUORPOP] + list(args), capture_output=True, timeout=TIMEOUT, env=env,
                                preexec_fn=preexec_fn)
        if expect is not None:
            self.assertEqual(result.returncode, expect, result.stderr.decode(errors="replace"))
        return result

    def plain(self, user="quortest"):
        return ["--plain", "--port", str(self.server.plain_port), "--user", user, "-q", "127.0.0.1"]

    def write_config(self, text, mode=0o600):
        path = self.path("accounts.toml")
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    # ---- several accounts

    def test_accounts_from_one_file_run_in_turn_and_one_failure_stops_no_other(self):
        for n in (1, 2):
            self.server.add_message(message(n))
        self.server.add_message(message(3), user="bob")
        self.server.add_message(message(4), user="cat")
        self.server.add_message(message(5), user="cat")
        port = self.server.plain_port
        config = self.write_config(f"""
# three mailboxes, one with a wrong password
[ann]
server = "127.0.0.1"
port = {port}
security = "plain"
user = "quortest"
password = "{self.server.password}"
maildir = "{self.path('ann')}"

[broken]
server = "127.0.0.1"
port = {port}
security = "plain"
user = "bob"
password = "not-bobs"
maildir = "{self.path('broken')}"

[bob]
server = "127.0.0.1"
port = {port}
security = "plain"
user = "bob"
password-env = "BOB_SECRET"
maildir = "{self.path('bob')}"

[cat]
server = "127.0.0.1"
port = {port}
security = "plain"
user = "cat"
password-command = "printf 'cat-pass\\nnot this line'"
mbox = "{self.path('cat.mbox')}"
""")
        self.env["BOB_SECRET"] = "bob-pass"
        result = self.quorpop("--config", config, expect=EXIT_LOGIN)
        errors = result.stderr.decode()
        self.assertIn("quorpop: account broken: login refused for user bob", errors)
        self.assertIn("accounts that failed: broken", errors)
        self.assertEqual(maildir_messages(self.path("ann")), [message(1), message(2)])
        self.assertEqual(maildir_messages(self.path("bob")), [message(3)])
        self.assertEqual(maildir_messages(self.path("broken")), [])
        for user in ("quortest", "bob", "cat"):
            self.assertEqual(self.server.message_files(user), [], user)
        # The mbox as a mail reader takes it: two messages, From lines quoted and unquoted.
        box = mailbox.mbox(self.path("cat.mbox"), create=False)
        self.assertEqual([m["Subject"] for m in box], ["message 4", "message 5"])
        box.close()
        raw = read_bytes(self.path("cat.mbox"))
        self.assertTrue(raw.startswith(b"From sender4@example.org "), raw[:60])
        self.assertEqual(len(re.findall(rb"^From ", raw, re.M)), 2)
        self.assertEqual(raw.count(b"\n>From the start of a line\n"), 2)
        self.assertEqual(raw.count(b"\n>>From quoted once\n"), 2)
        self.assertNotIn(b"\r", raw)
        self.assertEqual(os.stat(self.path("cat.mbox")).st_mode & 0o777, 0o600)
        # Only the accounts named run.
        self.server.add_message(message(6), user="bob")
        self.server.add_message(message(7))
        self.quorpop("--config", config, "bob")
        self.assertEqual(maildir_messages(self.path("bob")), [message(3), message(6)])
        self.assertEqual(len(self.server.message_files()), 1)
        unknown = self.quorpop("--config", config, "nobody", expect=2)
        self.assertIn(b"no account [nobody]", unknown.stderr)

    def test_a_file_holding_a_password_that_others_may_read_is_refused(self):
        config = self.write_config(f"""[ann]
server = "127.0.0.1"
user = "quortest"
password = "{self.server.password}"
maildir = "{self.path('ann')}"
""", mode=0o644)
        result = self.quorpop("--config", config, expect=2)
        self.assertIn(b"holds a password and others may read it (mode 0644)", result.stderr)
        self.assertNotIn(self.server.password.encode(), result.stderr)
        self.assertFalse(os.path.exists(self.path("ann")))
        bad = self.write_config("[ann]\nserver = 'x'\nuser = 'u'\nmaildir = '/m'\nfolder = 'INBOX'\n")
        self.assertIn(b"accounts.toml line 5: unknown key \"folder\"", self.quorpop("--config", bad, expect=2).stderr)

    def test_mbox_delivery_waits_for_other_writers_locks_and_takes_a_dead_writers(self):
        self.server.add_message(message(1))
        box = self.path("box.mbox")
        with open(box, "wb") as f:
            f.write(b"From old@example.org Thu Jan  1 00:00:00 2026\nSubject: old\n\nold body\n\n")
        os.chmod(box, 0o600)
        # Another writer holds both locks for a second.
        dot_lock = box + ".lock"
        with open(dot_lock, "w"):
            pass
        held = open(box, "ab")
        fcntl.lockf(held, fcntl.LOCK_EX)

        def release():
            time.sleep(1)
            os.unlink(dot_lock)
            fcntl.lockf(held, fcntl.LOCK_UN)
            held.close()
        releaser = threading.Thread(target=release)
        releaser.start()
        started = time.monotonic()
        self.quorpop(*self.plain(), "fetch", "--mbox", box, password=self.server.password)
        releaser.join()
        self.assertGreaterEqual(time.monotonic() - started, 0.9)
        subjects = [m["Subject"] for m in mailbox.mbox(box, create=False)]
        self.assertEqual(subjects, ["old", "message 1"])
        self.assertFalse(os.path.exists(dot_lock))
        # A lock file ten minutes old belongs to a writer that died: taken over at once.
        self.server.add_message(message(2))
        with open(dot_lock, "w"):
            pass
        os.utime(dot_lock, (time.time() - 600, time.time() - 600))
        started = time.monotonic()
        self.quorpop(*self.plain(), "fetch", "--mbox", box, password=self.server.password)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual([m["Subject"] for m in mailbox.mbox(box, create=False)], ["old", "message 1", "message 2"])
        self.assertFalse(os.path.exists(dot_lock))
        self.assertEqual(self.server.message_files(), [])

    def test_an_mbox_that_fills_keeps_what_it_held_and_the_message_stays_on_the_server(self):
        data = message(1, b"y" * 400 + b"\r\n")
        self.server.add_message(data)
        box = self.path("full.mbox")
        old = b"From old@example.org Thu Jan  1 00:00:00 2026\nSubject: old\n\nold body\n\n"
        with open(box, "wb") as f:
            f.write(old)
        os.chmod(box, 0o600)
        # No file may grow past this: the spooled message fits, the mbox with it does not (EFBIG).
        limit = len(data) + 20

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        full = self.quorpop(*self.plain(), "fetch", "--mbox", box, password=self.server.password, expect=9,
                            preexec_fn=small_files)
        self.assertIn(b"cannot write the mbox " + box.encode(), full.stderr)
        self.assertEqual(read_bytes(box), old)  # cut back: no half message after the old one
        self.assertFalse(os.path.exists(box + ".lock"))
        self.assertEqual(len(self.server.message_files()), 1)
        # With room again, the same message arrives whole and only then leaves the server.
        self.quorpop(*self.plain(), "fetch", "--mbox", box, password=self.server.password)
        self.assertEqual([m["Subject"] for m in mailbox.mbox(box, create=False)], ["old", "message 1"])
        self.assertEqual(self.server.message_files(), [])

    # ---- delivery to a program

    def test_a_message_the_program_refuses_stays_on_the_server_and_the_others_go(self):
        for n in (1, 2, 3):
            self.server.add_message(message(n, b"REFUSE ME\r\n" if n == 2 else b""))
        delivered = self.path("delivered")
        os.mkdir(delivered)
        script = self.path("deliver.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\n# $1 sender, $2 recipient; the message on standard input\n'
                    f'out="{delivered}/$$"; cat > "$out.part"\n'
                    'if grep -q "REFUSE ME" "$out.part"; then rm "$out.part"; exit 75; fi\n'
                    'printf "%s %s\\n" "$1" "$2" > "$out.args"; mv "$out.part" "$out.eml"\n')
        os.chmod(script, 0o755)
        result = self.quorpop(*self.plain(), "fetch", "--mda", script + " %F %T",
                              password=self.server.password, expect=EXIT_DELIVERY)
        self.assertIn(b"message 2: the delivery program " + script.encode() +
                      b" exited with status 75; the message stays on the server", result.stderr)
        bodies = sorted(read_bytes(os.path.join(delivered, n)) for n in os.listdir(delivered) if n.endswith(".eml"))
        self.assertEqual(bodies, [message(1), message(3)])
        arguments = sorted(read_bytes(os.path.join(delivered, n)) for n in os.listdir(delivered) if n.endswith(".args"))
        self.assertEqual(arguments, [b"sender1@example.org quortest\n", b"sender3@example.org quortest\n"])
        left = self.server.message_files()
        self.assertEqual(len(left), 1)
        with open(left[0], "rb") as f:
            self.assertIn(b"REFUSE ME", f.read())
        # A program that hangs is ended; its message stays too.
        started = time.monotonic()
        hung = self.quorpop(*self.plain(), "fetch", "--mda", "sleep 60", "--mda-timeout", "1",
                            password=self.server.password, expect=EXIT_DELIVERY)
        self.assertLess(time.monotonic() - started, 20)
        self.assertIn(b"did not finish within 1 s (killed); the message stays on the server", hung.stderr)
        self.assertEqual(len(self.server.message_files()), 1)
        # A program that cannot start stops the run before anything is deleted.
        missing = self.quorpop(*self.plain(), "fetch", "--mda", "/nonexistent/deliver",
                               password=self.server.password, expect=EXIT_DELIVERY)
        self.assertIn(b"cannot run /nonexistent/deliver", missing.stderr)
        self.assertEqual(len(self.server.message_files()), 1)

    # ---- logins

    def test_apop_and_sasl_plain_log_in_and_a_wrong_password_is_refused(self):
        self.server.add_message(message(1))
        for login in ("apop", "plain", "user"):
            with self.subTest(login=login):
                out = self.quorpop("--login", login, *self.plain(), "stat", password=self.server.password).stdout
                self.assertEqual(out.split()[0], b"1")
                wrong = self.quorpop("--login", login, *self.plain(), "stat", password="wrong", expect=EXIT_LOGIN)
                self.assertIn(b"login refused for user quortest", wrong.stderr)

    def test_an_oauth_token_from_a_command_logs_in_and_a_refused_one_has_its_own_status(self):
        self.server.add_message(message(1))
        for login in ("xoauth2", "oauthbearer"):
            for token in (GOOD_TOKEN, LONG_TOKEN):
                with self.subTest(login=login, length=len(token)):
                    target = self.path("%s-%d" % (login, len(token)))
                    self.quorpop("--login", login, "--token-command", "printf " + token, *self.plain(),
                                 "fetch", "--maildir", target, "--keep")
                    self.assertEqual(maildir_messages(target), [message(1)])
            with self.subTest(login=login, token="revoked"):
                refused = self.quorpop("--login", login, "--token-command", "echo tok-revoked", *self.plain(),
                                       "stat", expect=EXIT_TOKEN)
                self.assertIn(b"access token refused for user quortest", refused.stderr)
        failing = self.quorpop("--login", "xoauth2", "--token-command", "sh -c 'exit 4'", *self.plain(), "stat",
                               expect=9)
        self.assertIn(b"the password or token command sh exited with status 4", failing.stderr)

    # ---- keep and delete by age

    def test_delete_after_deletes_only_what_was_saved_long_enough_ago(self):
        for n in (1, 2):
            self.server.add_message(message(n))
        target, state = self.path("mail"), self.path("mail.quorpop-uids")
        self.quorpop(*self.plain(), "fetch", "--maildir", target, "--delete-after", "7",
                     password=self.server.password)
        self.assertEqual(maildir_messages(target), [message(1), message(2)])
        self.assertEqual(len(self.server.message_files()), 2)
        with open(state) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 2)
        now = time.time()
        for line in lines:
            self.assertLess(abs(int(line.split()[2]) - now), 120)
        # The clock moved: the first message was saved eight days ago.
        account, uid, _ = lines[0].split()
        with open(state, "w") as f:
            f.write("%s %s %d\n%s\n" % (account, uid, now - 8 * 86400, lines[1]))
        self.quorpop(*self.plain(), "fetch", "--maildir", target, "--delete-after", "7",
                     password=self.server.password)
        left = self.server.message_files()
        self.assertEqual(len(left), 1)
        with open(left[0], "rb") as f:
            self.assertEqual(f.read(), message(2))
        self.assertEqual(maildir_messages(target), [message(1), message(2)])
        both = self.quorpop(*self.plain(), "fetch", "--maildir", target, "--keep", "--delete-after", "1",
                            password=self.server.password, expect=2)
        self.assertIn(b"exclude each other", both.stderr)

    # ---- scheduled runs

    def test_a_second_run_for_the_same_account_does_nothing(self):
        self.server.add_message(message(1))
        lock_dir = os.path.join(self.env["XDG_STATE_HOME"], "quorpop")
        os.makedirs(lock_dir)
        lock_path = os.path.join(lock_dir, "quortest@127.0.0.1:%d.lock" % self.server.plain_port)
        with open(lock_path, "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            busy = self.quorpop(*self.plain(), "fetch", "--maildir", self.path("m"),
                                password=self.server.password, expect=EXIT_BUSY)
            self.assertIn(b"another quorpop run is fetching quortest@127.0.0.1", busy.stderr)
            self.assertEqual(len(self.server.message_files()), 1)
        self.quorpop(*self.plain(), "fetch", "--maildir", self.path("m"), password=self.server.password)
        self.assertEqual(self.server.message_files(), [])

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_the_timer_units_verify(self):
        home = self.path("home")
        os.makedirs(os.path.join(home, ".local", "bin"))
        os.makedirs(os.path.join(home, ".config", "quorpop"))
        os.symlink(os.path.abspath(QUORPOP), os.path.join(home, ".local", "bin", "quorpop"))
        runtime = self.path("runtime")
        os.mkdir(runtime, 0o700)
        units = [os.path.join(SOURCE_DIR, "hosts", "quorpop", name) for name in ("quorpop.service", "quorpop.timer")]
        result = subprocess.run(["systemd-analyze", "--user", "verify"] + units, capture_output=True, timeout=TIMEOUT,
                                env=dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=home + "/.config"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, b"")

    # ---- pinning

    def test_a_pinned_certificate_is_accepted_and_no_other(self):
        self.server.add_message(message(1))
        tls = ["--port", str(self.server.tls_port), "--user", "quortest", "-q", "127.0.0.1"]
        shown = self.quorpop("--show-fingerprint", "--port", str(self.server.tls_port), "127.0.0.1").stdout.strip()
        expected = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", self.server.cert_file],
                                  capture_output=True, check=True).stdout.decode().strip().split("=", 1)[1]
        self.assertEqual(shown.decode(), "SHA256:" + expected)
        # Without the pin the self-signed certificate is refused; with it, it is taken.
        self.quorpop(*tls, "stat", password=self.server.password, expect=EXIT_TLS)
        self.quorpop("--fingerprint", shown.decode().lower().replace(":", "").replace("sha256", "SHA256:"), *tls,
                     "fetch", "--maildir", self.path("m"), password=self.server.password)
        self.assertEqual(maildir_messages(self.path("m")), [message(1)])
        other = "SHA256:" + ":".join(["AB"] * 32)
        refused = self.quorpop("--fingerprint", other, *tls, "stat", password=self.server.password, expect=EXIT_TLS)
        self.assertIn(b"is not the pinned " + other.encode(), refused.stderr)
        self.assertIn(b"TLS verification of 127.0.0.1", refused.stderr)


if __name__ == "__main__":
    unittest.main()
