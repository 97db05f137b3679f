"""quorftpd as an operator meets it: password hashes written by "quorftpd passwd", secrets
kept out of the process list, and settings that cannot work refused at start."""

import errno
import os
import resource
import signal
import stat
import subprocess
import tempfile
import unittest

from ftptest import QUORFTPD, QuorFtpd

KEY = "q8Vt3nJwX0bLr5YcZk2mPa9Hs7DeUf4GiN1oTxBhC6E"


def passwd(users_file, name, password):
    return subprocess.run([QUORFTPD, "passwd", users_file, name], input=password + "\n",
                          capture_output=True, text=True, timeout=30)


class UsersFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="quor-users-")
        self.users = os.path.join(self.dir.name, "users")

    def tearDown(self):
        self.dir.cleanup()

    def test_passwd_writes_hashes_that_log_in(self):
        self.assertEqual(passwd(self.users, "ann", "first").returncode, 0)
        self.assertEqual(passwd(self.users, "bob", "other").returncode, 0)
        self.assertEqual(passwd(self.users, "ann", "secret").returncode, 0)  # changed
        with open(self.users) as f:
            lines = f.read().splitlines()
        self.assertEqual([line.split(":")[0] for line in lines], ["ann", "bob"])
        self.assertTrue(all(line.split(":", 1)[1].startswith("$y$") for line in lines))
        self.assertNotIn("secret", "".join(lines))
        self.assertEqual(stat.S_IMODE(os.stat(self.users).st_mode), 0o600)

        with QuorFtpd(["--users", self.users, "--login-failure-delay", "0"], users=()) as server:
            cases = [("ann", "secret", b"230 User ann logged in.\r\n"),
                     ("ann", "first", b"530 Login incorrect.\r\n"),
                     ("bob", "other", b"230 User bob logged in.\r\n"),
                     ("eve", "secret", b"530 Login incorrect.\r\n")]
            for name, password, expected in cases:
                with self.subTest(name=name, password=password):
                    client = server.client()
                    client.reply()
                    self.assertEqual(client.login(name, password), expected)
                    client.close()

    def test_passwd_keeps_the_mode_owner_and_group_of_the_file(self):
        self.assertEqual(passwd(self.users, "ann", "first").returncode, 0)
        # Another owner and group than the one running passwd, when it may give them away.
        owner = (65534, 65534) if os.geteuid() == 0 else (os.getuid(), os.getgid())
        os.chown(self.users, *owner)
        os.chmod(self.users, 0o640)
        done = passwd(self.users, "bob", "other")
        self.assertEqual(done.returncode, 0, done.stderr)
        st = os.stat(self.users)
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid), (0o640,) + owner)

    def test_passwd_writes_through_a_link_to_its_target(self):
        os.mkdir(os.path.join(self.dir.name, "real"))
        target = os.path.join(self.dir.name, "real", "users")
        self.assertEqual(passwd(target, "ann", "first").returncode, 0)
        os.symlink("real/users", self.users)
        self.assertEqual(passwd(self.users, "bob", "other").returncode, 0)
        self.assertTrue(os.path.islink(self.users))
        with open(target) as f:
            self.assertEqual([line.split(":")[0] for line in f.read().splitlines()], ["ann", "bob"])

    def test_a_failed_write_leaves_the_users_file_as_it_was(self):
        self.assertEqual(passwd(self.users, "user000", "pw").returncode, 0)
        with open(self.users) as f:
            hash_ = f.read().strip().split(":", 1)[1]
        with open(self.users, "a") as f:  # more than the new file may hold below
            for i in range(1, 200):
                f.write("user%03d:%s\n" % (i, hash_))
        with open(self.users, "rb") as f:
            before = f.read()
        self.assertGreater(len(before), 4096)

        def small_files():  # a full disk, as the child meets it
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        done = subprocess.run([QUORFTPD, "passwd", self.users, "newcomer"], input="pw\n", capture_output=True,
                              text=True, timeout=30, preexec_fn=small_files)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("cannot write", done.stderr)
        self.assertIn(os.strerror(errno.EFBIG), done.stderr)  # the system's own reason
        with open(self.users, "rb") as f:
            self.assertEqual(f.read(), before, "the old file stands whole")
        self.assertEqual(os.listdir(self.dir.name), ["users"])  # no temporary file left

    def test_concurrent_runs_lose_no_line(self):
        names = ["user%d" % i for i in range(20)]
        runs = [subprocess.Popen([QUORFTPD, "passwd", self.users, name], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for name in names]
        # Every run waits for its password, so they all go on at nearly the same moment.
        for run in runs:
            run.stdin.write(b"pw\n")
        for run in runs:
            run.stdin.close()
        for run in runs:
            run.wait(timeout=60)
        self.assertEqual([run.returncode for run in runs], [0] * len(runs))
        with open(self.users) as f:
            self.assertEqual(sorted(line.split(":")[0] for line in f.read().splitlines()), sorted(names))
        self.assertEqual(os.listdir(self.dir.name), ["users"])  # no temporary file left

    def test_a_file_of_clear_passwords_is_refused_at_start(self):
        with open(self.users, "w") as f:
            f.write("# users\nann:secret\n")
        done = subprocess.run([QUORFTPD, "--root", self.dir.name, "--port", "0", "--users", self.users],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 2)
        self.assertIn("line 2: not NAME:HASH", done.stderr)


class StartChecks(unittest.TestCase):
    def run_server(self, *args, env=None):
        with tempfile.TemporaryDirectory(prefix="quor-start-") as root:
            environment = {k: v for k, v in os.environ.items() if k != "QUOR_FTP_SECRET_KEY"}
            environment.update(env or {})
            argv = [QUORFTPD, "--root", root, "--port", "0"] + [a.replace("{root}", root) for a in args]
            return subprocess.run(argv, capture_output=True, text=True, timeout=30, env=environment)

    def test_settings_that_cannot_work_are_refused(self):
        with tempfile.NamedTemporaryFile() as not_a_directory:
            cases = [
                (["--auth", "6"], "combines implicit and explicit TLS"),
                (["--auth", "19"], "combines implicit and explicit TLS"),
                (["--hash-login"], "--hash-login needs the shared key"),
                (["--auth", "8"], "--auth 8 asks for the hash login, which needs the shared key"),
                (["--max-idle", "-1"], "--max-idle wants 0"),
                (["--data-timeout", "nan"], "--data-timeout wants a finite number"),
                (["--stall-timeout", "nan"], "--stall-timeout wants a finite number"),
                (["--handshake-timeout", "nan"], "--handshake-timeout wants a finite number"),
                (["--idle-tick-ms", "0"], "--idle-tick-ms wants 1 or more"),
                (["--log-dir", not_a_directory.name + "/logs"], "cannot create the log directory"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    done = self.run_server(*args)
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertIn(message, done.stderr)

    def test_secrets_on_the_command_line_are_warned_about(self):
        with QuorFtpd(["--hash-login", "--secret-key", KEY]) as server:
            pass
        self.assertIn("warning: --user puts a secret in the process list", server.stderr_text)
        self.assertIn("warning: --secret-key puts a secret in the process list", server.stderr_text)

    def test_hash_login_key_from_a_file_or_the_environment(self):
        with tempfile.NamedTemporaryFile("w", suffix=".key") as key_file:
            key_file.write(KEY + "\n")
            key_file.flush()
            for args, env in ((["--secret-key-file", key_file.name], None),
                              ([], {"QUOR_FTP_SECRET_KEY": KEY})):
                with self.subTest(args=args), QuorFtpd(["--hash-login"] + args, env=env) as server:
                    client = server.client()
                    client.reply()
                    self.assertTrue(client.command(b"USER ann\r\n").startswith(b"331 "))
                    client.close()
                self.assertNotIn("warning: --secret-key", server.stderr_text)


if __name__ == "__main__":
    unittest.main()
