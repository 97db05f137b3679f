"""quorftpd as it is deployed: options from a configuration file (the command line wins,
an unknown key stops it), --run-as giving up root once the port is bound, the systemd
unit, and the demo that "./quor run" starts."""

import os
import pwd
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from ftptest import QUORFTPD, TIMEOUT, QuorFtpd, RawClient, greeting

SOURCE_DIR = os.environ.get("QUOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
HOST_DIR = os.path.join(SOURCE_DIR, "hosts", "quorftpd")
EXAMPLE = os.path.join(HOST_DIR, "quorftpd.conf.example")
UNIT = os.path.join(HOST_DIR, "quorftpd.service")
DEMO = os.path.join(HOST_DIR, "run-demo.sh")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]




class ConfigFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="quor-config-")
        self.config = os.path.join(self.dir.name, "quorftpd.conf")

    def tearDown(self):
        self.dir.cleanup()

    def write(self, text):
        with open(self.config, "w") as f:
            f.write(text)

    def test_keys_take_effect_and_the_command_line_wins(self):
        self.write('welcome = "from the file"\n'
                   'user = ["cy:first", "dee:second"]   # a list, as a repeatable option\n'
                   'max-per-address = 1\n')
        cases = [
            ([], b"220 from the file\r\n"),
            (["--welcome", "from the command line"], b"220 from the command line\r\n"),
            (["--welcome=from the command line"], b"220 from the command line\r\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=args), \
                    QuorFtpd(["--config", self.config] + args, users=()) as server:
                client = server.client()
                self.assertEqual(client.reply(), expected)
                self.assertTrue(client.login("dee", "second").startswith(b"230 "))
                # The file's limit holds: a second connection from the address is turned away.
                self.assertTrue(greeting(server.port).startswith(b"421 "))
                client.close()
            # Passwords in a file of the operator's do not show in the process list.
            self.assertNotIn("warning: --user", server.stderr_text)

    def test_a_repeatable_option_on_the_command_line_replaces_the_files_list(self):
        self.write('user = ["cy:first"]\n')
        with QuorFtpd(["--config", self.config], users=("ann:secret",)) as server:
            for name, password, reply in (("ann", "secret", b"230 "), ("cy", "first", b"530 ")):
                with self.subTest(name=name):
                    client = server.client()
                    client.reply()
                    self.assertTrue(client.login(name, password).startswith(reply))
                    client.close()

    def test_files_that_cannot_work_are_refused(self):
        # Each refusal names the line it is about.
        cases = [
            ("max-idel = 5\n", 'line 1: unknown key "max-idel"'),
            ("# quorftpd\n\n[quorftpd]\nport = 21\n", 'line 3: unknown section "[quorftpd]"'),
            ("port = 21\nwelcome = two words\n", "line 2: --welcome"),  # spaces want quotes
            ("port = twenty\n", "line 1: Could not convert: --port"),
            ("max-idle = 5\nconfig = /etc/other.conf\n", "line 2: config"),
            ("strict # the documented commands alone\nmax-idel\n", 'line 2: unknown key "max-idel"'),
            ("max-clients = -1\n", "line 1: --max-clients"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                self.write(text)
                done = subprocess.run([QUORFTPD, "--root", self.dir.name, "--config", self.config],
                                      capture_output=True, text=True, timeout=30)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr)
                self.assertNotIn("listening", done.stdout)
        done = subprocess.run([QUORFTPD, "--config", os.path.join(self.dir.name, "missing.conf")],
                              capture_output=True, text=True, timeout=30)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("missing.conf", done.stderr)

    def test_the_example_names_every_option_and_only_options(self):
        helped = subprocess.run([QUORFTPD, "--help"], capture_output=True, text=True, timeout=30).stdout
        options = set(re.findall(r"^\s+(?:-\w,)?--([a-z0-9-]+)", helped, re.M)) - {"help", "config"}
        with open(EXAMPLE) as f:
            keys = set(re.findall(r"^#?\s*([a-z0-9-]+)\s*=", f.read(), re.M))
        self.assertEqual(keys, options)

    def test_the_example_starts_a_server_once_its_paths_are_given(self):
        users = os.path.join(self.dir.name, "users")
        subprocess.run([QUORFTPD, "passwd", users, "ann"], input="secret\n", text=True,
                       capture_output=True, timeout=30, check=True)
        from test_ftp_tls import Pki
        pki = Pki()
        self.addCleanup(pki.cleanup)
        with QuorFtpd(["--config", EXAMPLE, "--users", users,
                       "--log-dir", os.path.join(self.dir.name, "log")] + pki.server_args(),
                      users=()) as server:
            self.assertEqual(greeting(server.port), b"220 quorftpd ready.\r\n")


@unittest.skipUnless(os.geteuid() == 0, "--run-as is tried as root")
class RunAs(unittest.TestCase):
    """Started as root, quorftpd binds a port below 1024, then serves as nobody."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="quor-runas-")
        os.chmod(self.dir.name, 0o755)
        self.root = os.path.join(self.dir.name, "root")
        self.nobody = pwd.getpwnam("nobody")
        os.makedirs(os.path.join(self.root, "incoming"))
        os.chmod(self.root, 0o755)
        os.chown(os.path.join(self.root, "incoming"), self.nobody.pw_uid, self.nobody.pw_gid)
        self.log = os.path.join(self.dir.name, "log")
        os.mkdir(self.log)
        os.chown(self.log, self.nobody.pw_uid, self.nobody.pw_gid)

    def tearDown(self):
        self.dir.cleanup()

    def start_privileged(self, extra):
        # A port below 1024 shows that binding happened while still root. Such ports may be
        # taken on this machine: try a few.
        for port in range(921, 1000, 7):
            process = subprocess.Popen(
                [QUORFTPD, "--root", self.root, "--address", "127.0.0.1", "--port", str(port),
                 "--user", "ann:secret"] + extra,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            line = process.stdout.readline()
            if "listening on" in line:
                return process, port
            process.wait(timeout=TIMEOUT)
            if "Address already in use" not in process.stderr.read():
                self.fail("quorftpd did not start: %r" % line)
        self.skipTest("no free port below 1024")

    def stop(self, process):
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=TIMEOUT)
        process.stdout.close()
        process.stderr.close()

    def test_binds_as_root_then_serves_as_nobody(self):
        process, port = self.start_privileged(["--run-as", "nobody", "--log-dir", self.log])
        try:
            with open("/proc/%d/status" % process.pid) as f:
                status = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
            uid, gid = str(self.nobody.pw_uid), str(self.nobody.pw_gid)
            self.assertEqual(status["Uid"].split(), [uid] * 4)  # real, effective, saved, file system
            self.assertEqual(status["Gid"].split(), [gid] * 4)
            expected_groups = {str(g) for g in os.getgrouplist("nobody", self.nobody.pw_gid)}
            self.assertEqual(set(status["Groups"].split()), expected_groups)
            for capabilities in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
                self.assertEqual(int(status[capabilities], 16), 0, capabilities)

            client = RawClient(port)
            client.reply()
            self.assertTrue(client.login().startswith(b"230 "))
            self.assertTrue(client.command(b"MKD incoming/made\r\n").startswith(b"257 "))
            self.assertTrue(client.command(b"MKD refused\r\n").startswith(b"550 "))
            client.close()
            made = os.stat(os.path.join(self.root, "incoming", "made"))
            self.assertEqual((made.st_uid, made.st_gid), (self.nobody.pw_uid, self.nobody.pw_gid))
            # The activity log is written as nobody.
            logs = os.listdir(self.log)
            self.assertEqual(len(logs), 1, logs)
            self.assertEqual(os.stat(os.path.join(self.log, logs[0])).st_uid, self.nobody.pw_uid)
        finally:
            self.stop(process)

    def test_refused_when_it_cannot_work(self):
        def as_nobody():
            os.setgroups([])
            os.setgid(self.nobody.pw_gid)
            os.setuid(self.nobody.pw_uid)

        private = os.path.join(self.dir.name, "private")
        os.mkdir(private, 0o700)
        root_only = os.path.join(self.dir.name, "root-only")
        os.mkdir(root_only, 0o755)
        # (arguments, run as nobody?, message)
        cases = [
            (["--run-as", "no-such-user-here"], False, 'no such user "no-such-user-here"'),
            (["--run-as", "root"], False, "would keep serving as root"),
            (["--run-as", "nobody"], True, "needs quorftpd started as root"),
            (["--run-as", "nobody", "--root", private], False, "nobody cannot read the root directory"),
            (["--run-as", "nobody", "--log-dir", root_only], False,
             "cannot write in the log directory " + root_only),
        ]
        for args, unprivileged, message in cases:
            with self.subTest(args=args):
                if "--root" not in args:
                    args = ["--root", self.root] + args
                done = subprocess.run([QUORFTPD, "--port", "0"] + args,
                                      capture_output=True, text=True, timeout=30,
                                      preexec_fn=as_nobody if unprivileged else None)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertNotIn("listening", done.stdout)


class ServiceUnit(unittest.TestCase):
    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_unit_verifies_and_is_confined(self):
        with tempfile.TemporaryDirectory(prefix="quor-unit-") as work:
            unit = os.path.join(work, "quorftpd.service")
            with open(UNIT) as f:
                text = f.read()
            # verify checks that ExecStart names a program that exists.
            with open(unit, "w") as f:
                f.write(text.replace("/usr/local/bin/quorftpd", os.path.abspath(QUORFTPD)))
            done = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, "")
            done = subprocess.run(["systemd-analyze", "security", "--offline=true", unit],
                                  capture_output=True, text=True, timeout=60)
            exposure = re.search(r"Overall exposure level for quorftpd.service: ([0-9.]+)",
                                 done.stdout + done.stderr)
            self.assertIsNotNone(exposure, done.stdout + done.stderr)
            # systemd's scale runs from 0 (confined) to 10 (unconfined); a plain unit is 9.6.
            self.assertLessEqual(float(exposure.group(1)), 2.0)


class Demo(unittest.TestCase):
    """run-demo.sh, which "./quor run" starts, on a demo directory of the test's own."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="quor-demo-")

    def tearDown(self):
        self.dir.cleanup()

    def run_demo(self, *args):
        env = dict(os.environ, QUOR_DEMO_DIR=os.path.join(self.dir.name, "var"))
        process = subprocess.Popen([DEMO, QUORFTPD, *args], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=env)
        # Read from the descriptor itself: a buffered readline could hold the hint that
        # select no longer sees.
        received, deadline = b"", time.monotonic() + 60
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([process.stdout], [], [], 1)
                if not ready:
                    continue
                chunk = os.read(process.stdout.fileno(), 65536)
                if not chunk:
                    break
                received += chunk
                output = received.decode().splitlines(keepends=True)
                if any(line.startswith("Try: ") and line.endswith("\n") for line in output):
                    return process, output
            output = received.decode()
            process.kill()
            self.fail("no hint from the demo: %r %r" % (output, process.stderr.read()))
        except BaseException:
            process.kill()
            process.wait()
            raise

    def stop(self, process):
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        rest = process.stdout.read()
        process.stdout.close()
        process.stderr.close()
        return rest

    def test_options_replace_the_demos_and_the_hint_names_the_real_port(self):
        port = free_port()
        config = os.path.join(self.dir.name, "demo.conf")
        with open(config, "w") as f:
            f.write('port = %d\nwelcome = "demo from a file"\n' % port)
        # (arguments, the port the hint must name, the greeting)
        cases = [
            (["--port", str(port)], port, b"220 quorftpd demo\r\n"),
            (["--port=0"], None, b"220 quorftpd demo\r\n"),
            (["--auth", "none", "--port", str(port), "--welcome", "hello"], port, b"220 hello\r\n"),
            (["--config", config], port, b"220 demo from a file\r\n"),
        ]
        for args, expected_port, expected_greeting in cases:
            with self.subTest(args=args):
                process, output = self.run_demo(*args)
                try:
                    listening = re.search(r"listening on 127\.0\.0\.1:(\d+) ", "".join(output))
                    self.assertIsNotNone(listening, output)
                    actual = int(listening.group(1))
                    if expected_port is not None:
                        self.assertEqual(actual, expected_port)
                    hint = next(line for line in output if line.startswith("Try: "))[5:].strip()
                    self.assertIn("ftp://127.0.0.1:%d/welcome.txt" % actual, hint)
                    self.assertEqual(greeting(actual), expected_greeting)
                    # The hint works as printed.
                    fetched = subprocess.run(shlex.split(hint) + ["-sS", "--max-time", "20"],
                                             capture_output=True, timeout=30)
                    self.assertEqual(fetched.returncode, 0, fetched.stderr)
                    self.assertEqual(fetched.stdout, b"Welcome to the quorftpd demo root.\n")
                finally:
                    rest = self.stop(process)
                self.assertIn("quorftpd stopped", rest)


if __name__ == "__main__":
    unittest.main()
