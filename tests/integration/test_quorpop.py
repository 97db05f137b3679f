"""quorpop against a private Dovecot: every command, a failure message per kind of failure,
and Maildir delivery that survives being killed at any point; and against a scripted fake
server (fake_pop3.py) for what Dovecot will not do: long identifiers, huge numbers, bodies
far past their announced size. No run may lose mail: nothing is deleted on the server that
is not saved whole, and no saved file is replaced."""

import itertools
import os
import random
import resource
import shutil
import signal
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "dovecot"))
from dovecot_server import DovecotServer, free_port  # noqa: E402
from fake_pop3 import FakeMessage, FakePop3  # noqa: E402

BUILD_DIR = os.environ.get("QUOR_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build-test"))
QUORPOP = os.path.join(BUILD_DIR, "hosts", "quorpop", "quorpop")
TIMEOUT = 60


def message(n, size=300):
    head = b"Subject: message %d\r\nMessage-ID: <%d@quortest>\r\n\r\n" % (n, n)
    line = b"body of %d " % n
    body = (line * (size // len(line) + 1))[:size] + b"\r\n"
    return head + b".dot line\r\n" + body


def run_against(port, user, password, *args, tls=False, ca_file=None, preexec_fn=None):
    """quorpop against 127.0.0.1:port; the password through the environment."""
    base = [QUORPOP, "--user", user, "--port", str(port)]
    base += ["--ca-file", ca_file] if tls else ["--plain"]
    return subprocess.run(base + ["127.0.0.1"] + list(args), capture_output=True, timeout=TIMEOUT,
                          env=dict(os.environ, QUOR_POP_PASSWORD=password), preexec_fn=preexec_fn)


def read_files(directory, prefix=""):
    """name -> bytes of the files in directory whose names start with prefix."""
    found = {}
    for name in os.listdir(directory):
        if name.startswith(prefix):
            with open(os.path.join(directory, name), "rb") as f:
                found[name] = f.read()
    return found


def maildir_contents(maildir):
    return sorted(list(read_files(os.path.join(maildir, "new")).values()) +
                  list(read_files(os.path.join(maildir, "cur")).values()))


def limit_file_size(limit):
    """A preexec_fn: files of the child may not grow past limit bytes (EFBIG, not SIGXFSZ)."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class QuorpopTest(unittest.TestCase):
    def setUp(self):
        self.server = DovecotServer()
        self.server.start()
        self.work = tempfile.mkdtemp(prefix="quorpop-")
        self.password_file = os.path.join(self.work, "password")
        with open(self.password_file, "w") as f:
            f.write(self.server.password + "\n")

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def run_quorpop(self, *args, tls=False, password_file=True, env=None, check=True):
        base = [QUORPOP, "--user", self.server.user]
        if tls:
            base += ["--port", str(self.server.tls_port), "--ca-file", self.server.cert_file]
        else:
            base += ["--plain", "--port", str(self.server.plain_port)]
        if password_file:
            base += ["--password-file", self.password_file]
        result = subprocess.run(base + ["127.0.0.1"] + list(args), capture_output=True, timeout=TIMEOUT,
                                env=dict(os.environ, **(env or {})))
        self.assertNotIn(self.server.password.encode(), result.stdout + result.stderr)
        if check:
            self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result

    def test_commands_plain_and_tls(self):
        stored = [message(1), message(2, 5000), b"Subject: no end\r\n\r\nlast"]
        for data in stored:
            self.server.add_message(data)
        for tls in (False, True):
            with self.subTest(tls=tls):
                out = self.run_quorpop("stat", tls=tls).stdout
                self.assertEqual(out, b"3 %d\n" % sum(len(d) for d in stored))
                out = self.run_quorpop("list", tls=tls).stdout
                self.assertEqual(out, b"".join(b"%d %d\n" % (i + 1, len(d)) for i, d in enumerate(stored)))
                uids = self.run_quorpop("uidl", tls=tls).stdout.splitlines()
                self.assertEqual([u.split()[0] for u in uids], [b"1", b"2", b"3"])
                out = self.run_quorpop("top", "1", "1", tls=tls).stdout
                self.assertEqual(out, stored[0].split(b"\r\n\r\n")[0] + b"\r\n\r\n.dot line\r\n")
                target = os.path.join(self.work, "files-%d" % tls)
                os.mkdir(target)
                self.run_quorpop("fetch", target, "--set", "3,1", tls=tls)
                self.assertEqual(sorted(os.listdir(target)), ["1.eml", "3.eml"])
                with open(os.path.join(target, "1.eml"), "rb") as f:
                    self.assertEqual(f.read(), stored[0])
                with open(os.path.join(target, "3.eml"), "rb") as f:
                    self.assertEqual(f.read(), stored[2] + b"\r\n")
        env_run = self.run_quorpop("stat", password_file=False, env={"QUOR_POP_PASSWORD": self.server.password})
        self.assertEqual(env_run.stdout.split()[0], b"3")
        target = os.path.join(self.work, "deleting")
        os.mkdir(target)
        self.run_quorpop("fetch", target, "--delete", "-q")
        self.assertEqual(len(os.listdir(target)), 3)
        self.assertEqual(self.server.message_files(), [])

    def test_every_failure_is_one_clear_line(self):
        self.server.add_message(message(1))
        free = free_port()
        cases = [
            ("refused", [QUORPOP, "--plain", "--port", str(free), "--user", "u", "127.0.0.1", "stat"],
             3, b"connection refused"),
            ("tls", [QUORPOP, "--port", str(self.server.tls_port), "--user", "u", "127.0.0.1", "stat"],
             4, b"TLS verification"),
            ("login", [QUORPOP, "--plain", "--port", str(self.server.plain_port), "--user",
                       self.server.user, "127.0.0.1", "stat"], 5, b"login refused"),
            ("set", [QUORPOP, "--plain", "--port", str(self.server.plain_port), "--user", self.server.user,
                     "--password-file", self.password_file, "127.0.0.1", "fetch", self.work, "--set", "2"],
             7, b"bad message set"),
        ]
        for name, args, code, text in cases:
            with self.subTest(name):
                result = subprocess.run(args, capture_output=True, timeout=TIMEOUT,
                                        env=dict(os.environ, QUOR_POP_PASSWORD="wrong"))
                self.assertEqual(result.returncode, code, result.stderr)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(text, lines[0])
        no_password = subprocess.run([QUORPOP, "--user", "u", "127.0.0.1", "stat"], capture_output=True,
                                     timeout=TIMEOUT, env={k: v for k, v in os.environ.items()
                                                           if k != "QUOR_POP_PASSWORD"})
        self.assertNotEqual(no_password.returncode, 0)
        self.assertIn(b"no password", no_password.stderr)
        on_argv = subprocess.run([QUORPOP, "--user", "u", "--password", "x", "127.0.0.1", "stat"],
                                 capture_output=True, timeout=TIMEOUT)
        self.assertNotEqual(on_argv.returncode, 0, "a password on the command line is refused")

    def test_silent_server_times_out(self):
        import socket
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        try:
            result = subprocess.run([QUORPOP, "--plain", "--port", str(listener.getsockname()[1]), "--timeout",
                                     "1", "--user", "u", "127.0.0.1", "stat"], capture_output=True,
                                    timeout=TIMEOUT, env=dict(os.environ, QUOR_POP_PASSWORD="x"))
        finally:
            listener.close()
        self.assertEqual(result.returncode, 6, result.stderr)
        self.assertIn(b"timed out", result.stderr)

    def maildir_messages(self, maildir):
        found = []
        for sub in ("new", "cur"):
            for name in os.listdir(os.path.join(maildir, sub)):
                with open(os.path.join(maildir, sub, name), "rb") as f:
                    found.append(f.read())
        return sorted(found)

    def test_maildir_runs_take_only_new_messages(self):
        maildir = os.path.join(self.work, "Maildir")
        first = [message(n) for n in range(1, 4)]
        for data in first:
            self.server.add_message(data)
        # Every run over TLS: the port is part of the account (server, port, user), so the
        # plain port would be another account, whose --keep copies are its own.
        self.run_quorpop("fetch", "--maildir", maildir, "--keep", tls=True)
        self.assertEqual(self.maildir_messages(maildir), sorted(first))
        self.assertEqual(os.listdir(os.path.join(maildir, "tmp")), [])
        self.run_quorpop("fetch", "--maildir", maildir, "--keep", tls=True)
        self.assertEqual(self.maildir_messages(maildir), sorted(first), "the second run fetches nothing")
        later = [message(n) for n in range(4, 6)]
        for data in later:
            self.server.add_message(data)
        self.run_quorpop("fetch", "--maildir", maildir, "--keep", tls=True)
        self.assertEqual(self.maildir_messages(maildir), sorted(first + later), "only the new ones arrive")
        self.assertEqual(len(self.server.message_files()), 5, "--keep leaves them on the server")
        self.run_quorpop("fetch", "--maildir", maildir, tls=True)
        self.assertEqual(self.maildir_messages(maildir), sorted(first + later))
        self.assertEqual(self.server.message_files(), [], "without --keep they are deleted")

    def test_maildir_killed_at_any_point_loses_and_duplicates_nothing(self):
        maildir = os.path.join(self.work, "Maildir")
        everything = [message(n, 20000) for n in range(1, 201)]
        for data in everything:
            self.server.add_message(data)
        rng = random.Random(14)
        args = [QUORPOP, "--plain", "--port", str(self.server.plain_port), "--user", self.server.user,
                "--password-file", self.password_file, "-q", "127.0.0.1", "fetch", "--maildir", maildir]
        for _ in range(4):
            process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0.05, 0.6))
            process.send_signal(signal.SIGKILL)
            process.wait(TIMEOUT)
        self.run_quorpop("fetch", "--maildir", maildir)
        self.assertEqual(self.maildir_messages(maildir), sorted(everything), "every message exactly once")
        self.assertEqual(self.server.message_files(), [])

    def test_fetch_dir_never_replaces_a_file_and_deletes_each_message_once(self):
        stored = [message(n, 400 * n) for n in range(1, 4)]
        for data in stored:
            self.server.add_message(data)
        target = os.path.join(self.work, "files")
        os.mkdir(target)
        # Each run takes the first message of what is left: the second run's message 1 is
        # the server's second message, and must not replace the first one's file.
        for set_text, left in (("1", 2), ("1", 1), ("1,1", 0)):
            self.run_quorpop("fetch", target, "--set", set_text, "--delete", "-q")
            self.assertEqual(len(self.server.message_files()), left, set_text)
        self.assertEqual(read_files(target), {"1.eml": stored[0], "1.1.eml": stored[1], "1.2.eml": stored[2]})
        for name in os.listdir(target):
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(target, name)).st_mode), 0o600, name)

    def test_long_maildir_path_takes_every_message(self):
        # Dovecot's UIDLs are 16 characters; a long Maildir path once failed from message 10.
        maildir = os.path.join(self.work, "m" * (186 - len(self.work) - 1))
        self.assertEqual(len(maildir), 186)
        stored = [message(n) for n in range(1, 13)]
        for data in stored:
            self.server.add_message(data)
        self.run_quorpop("fetch", "--maildir", maildir, "-q")
        self.assertEqual(maildir_contents(maildir), sorted(stored))
        self.assertEqual(self.server.message_files(), [])
        for name in os.listdir(os.path.join(maildir, "new")):
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(maildir, "new", name)).st_mode), 0o600)

    def test_local_error_names_its_reason_and_still_quits(self):
        # Files may not grow past 64 KiB: the small first message is saved, the large second
        # one fails with the system's reason; the first one's deletion must still take effect.
        small, large = message(1, 1000), message(2, 200000)
        cases = [("maildir", lambda d: ["fetch", "--maildir", d]),
                 ("dir", lambda d: (os.mkdir(d), ["fetch", d, "--delete"])[1])]
        for name, command in cases:
            with self.subTest(name):
                self.server.clear()
                for data in (small, large):
                    self.server.add_message(data)
                target = os.path.join(self.work, name)
                result = subprocess.run(
                    [QUORPOP, "--plain", "--port", str(self.server.plain_port), "--user", self.server.user,
                     "--password-file", self.password_file, "-q", "127.0.0.1"] + command(target),
                    capture_output=True, timeout=TIMEOUT, preexec_fn=limit_file_size(65536))
                self.assertEqual(result.returncode, 9, result.stderr)
                self.assertIn(b"File too large", result.stderr)
                self.assertIn(target.encode(), result.stderr, "the message names the path")
                self.assertEqual(len(self.server.message_files()), 1, "QUIT committed the first deletion")
                with open(self.server.message_files()[0], "rb") as f:
                    self.assertEqual(f.read(), large)
                saved = maildir_contents(target) if name == "maildir" else list(read_files(target).values())
                self.assertEqual(saved, [small], "nothing partial is left")
                if name == "maildir":
                    self.assertEqual(os.listdir(os.path.join(target, "tmp")), [])

    def test_stale_temporary_files_are_removed(self):
        maildir = os.path.join(self.work, "Maildir")
        tmp = os.path.join(maildir, "tmp")
        os.makedirs(tmp)
        now = time.time()
        for name, age_hours in (("stale", 37), ("young", 35), ("fresh", 0)):
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(b"partial")
            os.utime(os.path.join(tmp, name), (now - age_hours * 3600, now - age_hours * 3600))
        self.server.add_message(message(1))
        self.run_quorpop("fetch", "--maildir", maildir, "-q")
        self.assertEqual(sorted(os.listdir(tmp)), ["fresh", "young"])
        self.assertEqual(maildir_contents(maildir), [message(1)])


class TwoAccountTest(unittest.TestCase):
    """Two accounts of one Dovecot whose UIDLs are both 1, 2, 3 (pop3_uidl_format %u),
    fetched into one Maildir."""

    def setUp(self):
        self.server = DovecotServer(uidl_format="%u", more_users=[("other", "other-pass")])
        self.server.start()
        self.work = tempfile.mkdtemp(prefix="quorpop-")
        self.maildir = os.path.join(self.work, "Maildir")
        self.accounts = {self.server.user: self.server.password, "other": "other-pass"}

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def fetch(self, user, *args):
        result = run_against(self.server.plain_port, user, self.accounts[user], "fetch", "--maildir",
                             self.maildir, "-q", *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def deliver(self, first, last):
        mail = {}
        for user in self.accounts:
            mail[user] = [b"From: %s\r\n" % user.encode() + message(n) for n in range(first, last + 1)]
            for data in mail[user]:
                self.server.add_message(data, user=user)
        return mail

    def test_uids_belong_to_their_account(self):
        first = self.deliver(1, 3)
        self.assertEqual(run_against(self.server.plain_port, "other", "other-pass", "uidl").stdout,
                         b"1 1\n2 2\n3 3\n")
        self.fetch(self.server.user, "--state", os.path.join(self.work, "a.state"))
        # The other account's own state file, in the older form (one hex UID per line) that
        # names no account: it must not pass for a record of these messages.
        legacy = os.path.join(self.work, "b.state")
        with open(legacy, "w") as f:
            f.write("31\n32\n33\n")
        result = self.fetch("other", "--state", legacy)
        self.assertIn(b"not trusted", result.stderr)
        everything = sorted(first[self.server.user] + first["other"])
        self.assertEqual(maildir_contents(self.maildir), everything)
        for user in self.accounts:
            self.assertEqual(self.server.message_files(user), [], user)
        # Both accounts again, now sharing the default state file; their next UIDs are 4, 5, 6.
        later = self.deliver(4, 6)
        for user in self.accounts:
            self.fetch(user)
        self.assertEqual(maildir_contents(self.maildir),
                         sorted(everything + later[self.server.user] + later["other"]))
        for user in self.accounts:
            self.assertEqual(self.server.message_files(user), [], user)


class FakeServerTest(unittest.TestCase):
    """Faults Dovecot cannot produce, from a scripted server."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quorpop-")
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def serve(self, messages, **options):
        server = FakePop3(messages, **options)
        self.servers.append(server)
        return server.__enter__()

    def quorpop(self, server, *args, **options):
        return run_against(server.port, server.user, server.password, *args, **options)

    def test_long_uidls_make_names_of_fixed_length(self):
        # RFC 1939 allows 1 to 70 printable characters, '/' among them; the Maildir sits where
        # a person's would, some 120 characters deep.
        uids = ["1", "".join(chr(33 + i % 94) for i in range(70))]
        stored = [message(1), message(2)]
        server = self.serve([FakeMessage(stored[0], uid=uids[0]), FakeMessage(stored[1], uid=uids[1])])
        maildir = os.path.join(self.work, "m" * (120 - len(self.work) - 1))
        result = self.quorpop(server, "fetch", "--maildir", maildir, "-q")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(maildir_contents(maildir), sorted(stored))
        self.assertEqual(server.messages, [])
        names = os.listdir(os.path.join(maildir, "new"))
        self.assertEqual(len({len(n) for n in names}), 1, names)

    def test_body_far_past_its_announced_size_is_refused(self):
        cases = [("endless into a Maildir", lambda: FakeMessage(endless=True, announced=10), "maildir"),
                 ("2 MB announced as 1000 bytes into a directory",
                  lambda: FakeMessage(message(2, 2000000), announced=1000), "dir")]
        for (name, liar, mode), pipelining in itertools.product(cases, (False, True)):
            with self.subTest(name, pipelining=pipelining):
                honest = [message(1), message(3)]
                server = self.serve([FakeMessage(honest[0], uid="1"), liar(), FakeMessage(honest[1], uid="3")],
                                    pipelining=pipelining)
                target = os.path.join(self.work, mode + ("-pipelined" if pipelining else ""))
                if mode == "maildir":
                    command = ["fetch", "--maildir", target]
                else:
                    os.mkdir(target)
                    command = ["fetch", target, "--delete"]
                started = time.monotonic()
                result = self.quorpop(server, *command, "-q")
                self.assertLess(time.monotonic() - started, 20)
                self.assertEqual(result.returncode, 8, result.stderr)
                self.assertIn(b"larger than the server announced", result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertLess(server.streamed, 16 * 1024 * 1024)
                self.assertEqual(len(server.messages), 3, "no deletion without QUIT; the liar stays")
                self.assertNotIn("DELE 2", server.commands)
                if mode == "maildir":
                    self.assertEqual(maildir_contents(target), [honest[0]])
                    self.assertEqual(os.listdir(os.path.join(target, "tmp")), [], "nothing partial")
                    # The server mends its ways: the next run deletes the first message without
                    # fetching it again, and takes the rest.
                    server.messages[1] = FakeMessage(message(2), uid=server.messages[1].uid)
                    again = self.quorpop(server, *command, "-q")
                    self.assertEqual(again.returncode, 0, again.stderr)
                    self.assertEqual(maildir_contents(target), sorted(honest + [message(2)]))
                    self.assertEqual(server.messages, [])
                else:
                    self.assertEqual(read_files(target), {"1.eml": honest[0]}, "nothing partial")

    def test_a_refused_message_among_pipelined_ones_stops_the_run_after_the_earlier_are_kept(self):
        stored = [message(1), message(2), message(3)]
        for mode in ("maildir", "dir"):
            with self.subTest(mode):
                server = self.serve([FakeMessage(stored[0], uid="1"), FakeMessage(stored[1], uid="2", refused=True),
                                     FakeMessage(stored[2], uid="3")], pipelining=True)
                target = os.path.join(self.work, "pipelined-" + mode)
                if mode == "maildir":
                    command = ["fetch", "--maildir", target]
                else:
                    os.mkdir(target)
                    command = ["fetch", target, "--delete"]
                result = self.quorpop(server, *command, "-q")
                self.assertEqual(result.returncode, 8, result.stderr)
                self.assertIn(b"server refused", result.stderr)
                retrieved = [c for c in server.commands if c.startswith(("RETR", "DELE"))]
                self.assertEqual(retrieved, ["RETR 1", "RETR 2", "RETR 3", "DELE 1"],
                                 "all RETRs of the batch before any DELE; the owed reply of 3 read, not acted on")
                self.assertEqual(server.commands[-1], "QUIT")
                self.assertEqual([m.uid for m in server.messages], ["2", "3"])
                saved = maildir_contents(target) if mode == "maildir" else list(read_files(target).values())
                self.assertEqual(saved, [stored[0]])

    def test_top_keeps_only_what_it_asked_for(self):
        server = self.serve([FakeMessage(message(1), endless_top=True), FakeMessage(message(2))])
        started = time.monotonic()
        result = self.quorpop(server, "top", "1", "0")
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(result.returncode, 8, result.stderr)
        self.assertIn(b"sent more than", result.stderr)
        self.assertLess(server.streamed, 16 * 1024 * 1024)
        server = self.serve([FakeMessage(message(1)), FakeMessage(message(2))])
        self.assertEqual(self.quorpop(server, "top", "2", "1").stdout,
                         message(2).split(b"\r\n\r\n")[0] + b"\r\n\r\n.dot line\r\n")

    def test_max_size_leaves_larger_messages_on_the_server(self):
        small, large = message(1, 100), message(2, 5000)
        for mode in ("maildir", "dir"):
            with self.subTest(mode):
                server = self.serve([FakeMessage(small, uid="s1"), FakeMessage(large, uid="l"),
                                     FakeMessage(small, uid="s2")])
                target = os.path.join(self.work, mode)
                if mode == "maildir":
                    command = ["fetch", "--maildir", target]
                else:
                    os.mkdir(target)
                    command = ["fetch", target, "--delete"]
                result = self.quorpop(server, *command, "--max-size", "1000", "-q")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual([m.uid for m in server.messages], ["l"])
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(b"message 2", lines[0])
                self.assertIn(b"--max-size", lines[0])
                saved = maildir_contents(target) if mode == "maildir" else sorted(read_files(target).values())
                self.assertEqual(saved, [small, small])

    def test_path_too_long_is_a_local_error_that_names_it(self):
        server = self.serve([FakeMessage(message(1))])
        deep = os.path.join(self.work, *(["d" * 200] * 25))
        for command in (["fetch", "--maildir", deep], ["fetch", deep, "--delete"]):
            with self.subTest(command[1]):
                result = self.quorpop(server, *command, "-q")
                self.assertEqual(result.returncode, 9, result.stderr)
                self.assertIn(b"File name too long", result.stderr)
                self.assertIn(deep[:300].encode(), result.stderr)
                self.assertEqual(len(server.messages), 1)
                self.assertEqual(server.commands[-1], "QUIT", "the session still ends with QUIT")

    def test_stat_prints_counts_past_32_bits(self):
        server = self.serve([FakeMessage(message(1))], stat="3000000000 5000000000")
        result = self.quorpop(server, "stat")
        self.assertEqual((result.returncode, result.stdout), (0, b"3000000000 5000000000\n"), result.stderr)

    def test_usage_errors_exit_2(self):
        cases = [
            ("no user", ["127.0.0.1", "stat"]),
            ("unknown option", ["--user", "u", "--frobnicate", "127.0.0.1", "stat"]),
            ("timeout out of range", ["--user", "u", "--timeout", "0", "127.0.0.1", "stat"]),
            ("no command", ["--user", "u", "127.0.0.1"]),
            ("top without a number", ["--user", "u", "127.0.0.1", "top"]),
            ("top with a word", ["--user", "u", "127.0.0.1", "top", "x"]),
            ("negative max-size", ["--user", "u", "127.0.0.1", "fetch", self.work, "--max-size", "-5"]),
            ("both fetch forms", ["--user", "u", "127.0.0.1", "fetch", self.work, "--maildir", self.work]),
        ]
        for name, args in cases:
            with self.subTest(name):
                result = subprocess.run([QUORPOP] + args, capture_output=True, timeout=TIMEOUT,
                                        env=dict(os.environ, QUOR_POP_PASSWORD="x"))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.strip())

    def test_certificate_for_another_name_says_which_name(self):
        cert, key = os.path.join(self.work, "cert.pem"), os.path.join(self.work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", key, "-out", cert, "-subj", "/CN=mail.example.test",
                        "-addext", "subjectAltName=DNS:mail.example.test"],
                       check=True, capture_output=True, timeout=TIMEOUT)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server = self.serve([FakeMessage(message(1))], tls_context=context)
        result = self.quorpop(server, "stat", tls=True, ca_file=cert)
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertIn(b"mail.example.test", result.stderr)
        self.assertNotIn(b"--ca-file", result.stderr, "trusting an issuer cannot mend a name")


if __name__ == "__main__":
    unittest.main()
