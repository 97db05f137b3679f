"""The FTP clients people use, each through its whole everyday workflow against quorftpd:
rclone, lftp, wget, curl, ncftp, tnftp, inetutils-ftp, ftp-ssl, Python's ftplib and
ftputil (Debian packages) and the Node package basic-ftp (fetched with npm into the build
directory). Every workflow runs in the clear and over explicit TLS where the client speaks
TLS, lftp also over implicit TLS with its default settings. Where files move, they are
compared byte for byte with what the other side holds.

A client that is not installed is skipped with the reason printed. Workflows that need
what quorftpd does not offer yet are listed in PENDING with the reason: they are run and
expected to fail, so one that starts to pass shows as an unexpected success (and fails the
run: take it out of PENDING). A case in KNOWN_FAULTS meets a fault of the server now and
then; such a failure is a skip that names the fault. QUOR_CLIENT_MATRIX_STRICT=1 runs every
case as an ordinary test."""

import ftplib
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))

from ftptest import BUILD_DIR, TIMEOUT, QuorFtpd  # noqa: E402
from test_ftp_tls import Pki  # noqa: E402

# A time no client could take from its own clock: 2021-03-04 05:06:07 UTC.
MTIME = 1614834367
RUN_TIMEOUT = 120

# What every workflow moves: text and binary, a name with a space, an empty file and
# nested directories.
TREE = {
    "a.txt": b"alpha\n",
    "with space.txt": b"a name with a space\n",
    "empty.txt": b"",
    "bin/random.bin": os.urandom(300_000),
    "deep/x/y/z.dat": os.urandom(70_001),
}

# Case name -> what quorftpd must offer before the case can pass. Cases named here are run
# and expected to fail.
PENDING = {}

# Case name -> a fault that the case runs into now and then. The case runs; when it fails,
# it is skipped with the fault named, so the fault stays in sight without turning the suite
# red at random.
KNOWN_FAULTS = {
    "basic_ftp_upload_from_dir_tls":
        "basic-ftp starts an upload once TLS 1.3 names a cipher, before its handshake is "
        "finished; for an empty file it then closes the data connection without its Finished "
        "message, and the server rightly answers \"425 Can't open data connection.\" "
        "(test_ftp_tls_empty_transfers shows a completed empty upload gets 226)",
}

# Clients that do not resume the control connection's TLS session on their data
# connections, which quorftpd requires by default: Python's ftplib (and ftputil on it)
# negotiates each one afresh; rclone keeps several control connections and resumes
# whichever session its cache holds, often another connection's. They run against
# --tls-session-reuse optional.
NO_SESSION_REUSE = ("ftplib_", "ftputil_", "rclone_")

PKI = None
SERVERS = {}
NPM_DIR = os.path.join(BUILD_DIR, "clients-npm")
NPM_PROBLEM = None


def setUpModule():
    global PKI, NPM_PROBLEM
    PKI = Pki()
    SERVERS["plain"] = QuorFtpd(["--auth", "none"]).start()
    SERVERS["tls"] = QuorFtpd(["--auth", "explicit"] + PKI.server_args()).start()
    SERVERS["tls-optional"] = QuorFtpd(["--auth", "explicit", "--tls-session-reuse", "optional"]
                                       + PKI.server_args()).start()
    SERVERS["implicit"] = QuorFtpd(["--auth", "implicit"] + PKI.server_args()).start()
    NPM_PROBLEM = install_basic_ftp()
    reasons = sorted(set(PENDING.values()))
    if reasons:
        print("\nclient matrix: %d cases expected to fail until quorftpd offers:\n  %s"
              % (len(PENDING), "\n  ".join(reasons)), file=sys.stderr)


def tearDownModule():
    for server in SERVERS.values():
        server.stop()
    PKI.cleanup()


def install_basic_ftp():
    """None when basic-ftp is ready under the build directory, else why not."""
    if os.path.isfile(os.path.join(NPM_DIR, "node_modules", "basic-ftp", "package.json")):
        return None
    if not shutil.which("node") or not shutil.which("npm"):
        return "node or npm is not installed"
    os.makedirs(NPM_DIR, exist_ok=True)
    try:
        done = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--silent", "--prefix",
                               NPM_DIR, "basic-ftp@5"], capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return "npm install basic-ftp took too long"
    if done.returncode != 0:
        return "npm install basic-ftp failed: " + done.stderr.strip()[-300:]
    return None


def write_tree(top, tree=TREE, mtime=MTIME):
    for name, data in tree.items():
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (mtime, mtime))


def read_tree(top, ignore=(".listing",)):
    """{relative path: bytes} of every file under top."""
    found = {}
    for directory, _, files in os.walk(top):
        for name in files:
            if name in ignore:
                continue
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, top)] = f.read()
    return found


def run(argv, **kwargs):
    kwargs.setdefault("timeout", RUN_TIMEOUT)
    return subprocess.run(argv, capture_output=True, **kwargs)


class ClientMatrix(unittest.TestCase):
    """Each case gets a directory of its own on the server (remote) and beside it (local)."""

    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="quor-clients-")
        self.local = os.path.join(self.work.name, "local")
        os.makedirs(self.local)
        self.remote = None

    def tearDown(self):
        if self.remote:
            shutil.rmtree(self.remote, ignore_errors=True)
        self.work.cleanup()

    # -- helpers ------------------------------------------------------------------------
    def on(self, mode, filled=True):
        """Makes this case's directory on the server of mode; returns its name."""
        name = self.id().rsplit(".", 1)[-1]
        no_reuse = mode == "tls" and name[len("test_"):].startswith(NO_SESSION_REUSE)
        self.server = SERVERS["tls-optional" if no_reuse else mode]
        self.port = self.server.port
        self.remote = os.path.join(self.server.root, name)
        os.makedirs(self.remote)
        if filled:
            write_tree(self.remote)
        return name

    def need(self, program):
        if not shutil.which(program):
            self.skipTest("%s is not installed" % program)

    def assertOk(self, done):
        self.assertEqual(done.returncode, 0, (done.stdout, done.stderr))

    def assertSameTree(self, got, expected=TREE):
        self.assertEqual(sorted(got), sorted(expected))
        for name in expected:
            self.assertTrue(got[name] == expected[name], name + " differs")

    def assertTimesKept(self, top):
        for name in TREE:
            self.assertEqual(int(os.stat(os.path.join(top, name)).st_mtime), MTIME, name)

    # -- rclone ---------------------------------------------------------------------------
    def rclone(self, mode, *args):
        self.need("rclone")
        env = dict(os.environ, RCLONE_CONFIG=os.path.join(self.work.name, "rclone.conf"))
        obscured = run(["rclone", "obscure", "secret"], env=env, text=True).stdout.strip()
        remote = ":ftp,host=127.0.0.1,port=%d,user=ann,pass=%s" % (self.port, obscured)
        if mode == "tls":
            remote += ",explicit_tls=true,no_check_certificate=true"
        argv = ["rclone", "--retries", "1", "--low-level-retries", "1", "--contimeout", "10s",
                "--timeout", "30s"]
        argv += [remote + ":" + a[len("remote:"):] if a.startswith("remote:") else a for a in args]
        return run(argv, env=env)

    def rclone_copy_up(self, mode):
        name = self.on(mode, filled=False)
        write_tree(self.local)
        self.assertOk(self.rclone(mode, "copy", self.local, "remote:" + name))
        self.assertSameTree(read_tree(self.remote))

    def rclone_copy_down(self, mode):
        name = self.on(mode)
        self.assertOk(self.rclone(mode, "copy", "remote:" + name, self.local))
        self.assertSameTree(read_tree(self.local))
        self.assertTimesKept(self.local)

    def rclone_check(self, mode):
        name = self.on(mode)
        write_tree(self.local)
        done = self.rclone(mode, "check", self.local, "remote:" + name)
        self.assertOk(done)
        self.assertIn(b" 0 differences found", done.stderr)

    def rclone_sync(self, mode):
        name = self.on(mode)
        changed = dict(TREE, **{"a.txt": b"changed\n", "new/file.txt": b"new\n"})
        del changed["deep/x/y/z.dat"]
        write_tree(self.local, changed, MTIME + 3600)
        self.assertOk(self.rclone(mode, "sync", self.local, "remote:" + name))
        self.assertSameTree(read_tree(self.remote), changed)

    def rclone_lsf_recursive(self, mode):
        name = self.on(mode)
        done = self.rclone(mode, "lsf", "-R", "remote:" + name)
        self.assertOk(done)
        expected = set(TREE) | {"bin/", "deep/", "deep/x/", "deep/x/y/"}
        self.assertEqual(set(done.stdout.decode().splitlines()), expected)

    def rclone_cat_offset(self, mode):
        name = self.on(mode)
        done = self.rclone(mode, "cat", "--offset", "123457", "--count", "5000",
                           "remote:%s/bin/random.bin" % name)
        self.assertOk(done)
        self.assertTrue(done.stdout == TREE["bin/random.bin"][123457:128457], "bytes differ")

    def rclone_purge(self, mode):
        name = self.on(mode)
        self.assertOk(self.rclone(mode, "purge", "remote:" + name))
        self.assertFalse(os.path.exists(self.remote))

    # -- wget -----------------------------------------------------------------------------
    def wget_mirror(self, mode):
        self.need("wget")
        name = self.on(mode)
        scheme = "ftps" if mode == "tls" else "ftp"
        done = run(["wget", "-m", "-nH", "--no-verbose", "--tries=1", "--timeout=20",
                    "--no-check-certificate", "-P", self.local,
                    "%s://ann:secret@127.0.0.1:%d/%s/" % (scheme, self.port, name)])
        self.assertOk(done)
        self.assertSameTree(read_tree(os.path.join(self.local, name)))

    # -- lftp -----------------------------------------------------------------------------
    def lftp(self, mode, *commands):
        self.need("lftp")
        settings = ["set net:max-retries 1", "set net:timeout 10",
                    "set net:reconnect-interval-base 1", "set cmd:fail-exit true"]
        if mode == "tls":
            settings += ["set ftp:ssl-force true", "set ftp:ssl-protect-data true",
                         "set ssl:ca-file " + PKI.ca]
        if mode == "implicit":
            # Nothing but trust in the test's certificate authority: lftp as it comes.
            settings += ["set ssl:ca-file " + PKI.ca]
            url = "ftps://127.0.0.1:%d" % self.port
        else:
            url = "ftp://127.0.0.1:%d" % self.port
        script = os.path.join(self.work.name, "script.lftp")
        with open(script, "w") as f:
            f.write("\n".join(settings + ["open -u ann,secret " + url] + list(commands) + ["bye", ""]))
        return run(["lftp", "-f", script])

    def lftp_mirror_times_kept(self, mode):
        name = self.on(mode)
        self.assertOk(self.lftp(mode, "mirror %s %s/got" % (name, self.local)))
        self.assertSameTree(read_tree(os.path.join(self.local, "got")))
        self.assertTimesKept(os.path.join(self.local, "got"))
        # lftp gives its copies the modes it reads from the server: they stay writable, so
        # the mirror can be updated and removed.
        for name in TREE:
            self.assertTrue(os.stat(os.path.join(self.local, "got", name)).st_mode & 0o200, name)

    def lftp_mirror_reverse(self, mode):
        name = self.on(mode, filled=False)
        write_tree(self.local)
        self.assertOk(self.lftp(mode, "mirror -R -v %s %s" % (self.local, name)))
        self.assertSameTree(read_tree(self.remote))

    def lftp_ls_dir(self, mode):
        name = self.on(mode)
        done = self.lftp(mode, "ls " + name)
        self.assertOk(done)
        lines = done.stdout.decode().splitlines()
        for entry in ("a.txt", "with space.txt", "empty.txt", "bin", "deep"):
            self.assertTrue(any(line.endswith(" " + entry) for line in lines), (entry, lines))
        self.assertTrue(any(line.endswith(" a.txt") and " 6 " in line for line in lines), lines)

    def lftp_implicit_default_settings(self):
        name = self.on("implicit")
        write_tree(os.path.join(self.local, "up"))
        done = self.lftp("implicit", "mirror %s %s/got" % (name, self.local),
                         "mirror -R %s/up %s/up" % (self.local, name))
        self.assertOk(done)
        self.assertSameTree(read_tree(os.path.join(self.local, "got")))
        self.assertSameTree(read_tree(os.path.join(self.remote, "up")))

    # -- ncftp ----------------------------------------------------------------------------
    def ncftpget_recursive(self):
        self.need("ncftpget")
        name = self.on("plain")
        done = run(["ncftpget", "-R", "-V", "-t", "20", "-u", "ann", "-p", "secret", "-P",
                    str(self.port), "127.0.0.1", self.local, "/" + name])
        self.assertOk(done)
        self.assertSameTree(read_tree(os.path.join(self.local, name)))

    # -- command-line ftp programs (tnftp, inetutils-ftp, ftp-ssl) ------------------------
    def ftp_program(self, argv, commands):
        return run(argv, input=("\n".join(["user ann secret", "binary"] + commands + ["quit", ""])).encode())

    def tnftp_reget_and_size(self):
        self.need("tnftp")
        name = self.on("plain")
        partial = os.path.join(self.local, "random.bin")
        with open(partial, "wb") as f:
            f.write(TREE["bin/random.bin"][:100_000])
        done = self.ftp_program(["tnftp", "-n", "-v", "127.0.0.1", str(self.port)],
                                ["size %s/bin/random.bin" % name,
                                 "reget %s/bin/random.bin %s" % (name, partial)])
        self.assertOk(done)
        out = done.stdout.decode()
        self.assertIn("%s/bin/random.bin\t300000\n" % name, out)  # size
        # The download went on from 100,000, not from the start.
        self.assertIn("350 Restarting at 100000.", out)
        self.assertIn("200000 bytes received", out)
        with open(partial, "rb") as f:
            self.assertTrue(f.read() == TREE["bin/random.bin"], "reget file differs")

    def inetutils_ftp_ls_dir_and_modtime(self):
        self.need("inetutils-ftp")
        name = self.on("plain")
        got = os.path.join(self.local, "random.bin")
        done = self.ftp_program(["inetutils-ftp", "-n", "-v", "-p", "127.0.0.1", str(self.port)],
                                ["ls " + name, "modtime %s/a.txt" % name,
                                 "get %s/bin/random.bin %s" % (name, got)])
        self.assertOk(done)
        out = done.stdout.decode()
        self.assertRegex(out, r"(?m) a\.txt$")
        self.assertRegex(out, r"(?m) bin$")
        self.assertIn("%s/a.txt\t03/04/2021 05:06:07 GMT\n" % name, out)
        with open(got, "rb") as f:
            self.assertTrue(f.read() == TREE["bin/random.bin"], "download differs")

    def ftp_ssl_put_get(self, mode):
        self.need("ftp-ssl")
        name = self.on(mode)
        source, got = os.path.join(self.local, "up.bin"), os.path.join(self.local, "down.bin")
        with open(source, "wb") as f:
            f.write(TREE["bin/random.bin"])
        done = self.ftp_program(
            ["ftp-ssl", "-n", "-v", "-p", "-z", "secure" if mode == "tls" else "nossl",
             "127.0.0.1", str(self.port)],
            ["put %s %s/up.bin" % (source, name), "get %s/deep/x/y/z.dat %s" % (name, got)])
        self.assertOk(done)
        if mode == "tls":
            self.assertIn(b"Protection level set to P", done.stdout)
        with open(os.path.join(self.remote, "up.bin"), "rb") as f:
            self.assertTrue(f.read() == TREE["bin/random.bin"], "upload differs")
        with open(got, "rb") as f:
            self.assertTrue(f.read() == TREE["deep/x/y/z.dat"], "download differs")

    def ftp_ssl_ls_dir(self, mode):
        self.need("ftp-ssl")
        name = self.on(mode)
        done = self.ftp_program(
            ["ftp-ssl", "-n", "-v", "-p", "-z", "secure" if mode == "tls" else "nossl",
             "127.0.0.1", str(self.port)], ["ls " + name])
        self.assertOk(done)
        self.assertRegex(done.stdout.decode(), r"(?m) with space\.txt$")

    # -- Python: ftplib and ftputil -------------------------------------------------------
    def ftplib_client(self, mode):
        if mode == "tls":
            client = ftplib.FTP_TLS(context=PKI.client_context(), timeout=TIMEOUT)
        else:
            client = ftplib.FTP(timeout=TIMEOUT)
        client.connect("127.0.0.1", self.port)
        client.login("ann", "secret")
        if mode == "tls":
            client.prot_p()
        self.addCleanup(client.close)
        return client

    def ftplib_mlsd(self, mode):
        name = self.on(mode)
        client = self.ftplib_client(mode)
        facts = dict(client.mlsd(name, facts=["type", "size", "modify"]))
        self.assertEqual({n for n in facts if n not in (".", "..")},
                         {"a.txt", "with space.txt", "empty.txt", "bin", "deep"})
        self.assertEqual(facts["a.txt"]["type"], "file")
        self.assertEqual(facts["a.txt"]["size"], "6")
        self.assertEqual(facts["a.txt"]["modify"], "20210304050607")
        self.assertEqual(facts["bin"]["type"], "dir")

    def ftplib_nlst_dir(self, mode):
        name = self.on(mode)
        client = self.ftplib_client(mode)
        names = {n.rsplit("/", 1)[-1] for n in client.nlst(name)}
        self.assertEqual(names, {"a.txt", "with space.txt", "empty.txt", "bin", "deep"})
        received = []
        client.retrbinary("RETR %s/bin/random.bin" % name, received.append)
        self.assertTrue(b"".join(received) == TREE["bin/random.bin"], "download differs")

    def ftputil_walk_download(self, mode):
        try:
            import ftputil
            import ftputil.session
        except ImportError:
            self.skipTest("python3-ftputil is not installed")
        name = self.on(mode)
        if mode == "tls":
            factory = ftputil.session.session_factory(
                base_class=ftplib.FTP_TLS, port=self.port, encrypt_data_channel=True)
        else:
            factory = ftputil.session.session_factory(port=self.port)
        with ftputil.FTPHost("127.0.0.1", "ann", "secret", session_factory=factory) as host:
            if mode == "tls":
                host._session.context = PKI.client_context()
            for directory, _, files in host.walk(name):
                for file in files:
                    remote = host.path.join(directory, file)
                    target = os.path.join(self.local, os.path.relpath(remote, name))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    host.download(remote, target)
            # A LIST line gives an old file's day, not its time.
            stat = host.stat(name + "/a.txt")
            self.assertEqual(stat.st_size, 6)
            self.assertLess(abs(stat.st_mtime - MTIME), 86400)
        self.assertSameTree(read_tree(self.local))

    # -- basic-ftp ------------------------------------------------------------------------
    def basic_ftp(self, mode, step, remote, local=""):
        if NPM_PROBLEM:
            self.skipTest("basic-ftp: " + NPM_PROBLEM)
        security = {"plain": "none", "tls": "explicit"}[mode]
        args = json.dumps({"port": self.port, "security": security, "step": step,
                           "remote": remote, "local": local})
        env = dict(os.environ, NODE_PATH=os.path.join(NPM_DIR, "node_modules"))
        done = run(["node", os.path.join(HERE, "basic_ftp_workflow.js"), args], env=env)
        self.assertOk(done)
        return json.loads(done.stdout.decode().splitlines()[-1])["result"]

    def basic_ftp_list(self, mode):
        name = self.on(mode)
        entries = {e["name"]: e for e in self.basic_ftp(mode, "list", name)}
        self.assertEqual(set(entries), {"a.txt", "with space.txt", "empty.txt", "bin", "deep"})
        self.assertEqual(entries["bin/random.bin".split("/")[0]]["isDirectory"], True)
        self.assertEqual(entries["a.txt"]["size"], 6)

    def basic_ftp_download_to_dir(self, mode):
        name = self.on(mode)
        self.basic_ftp(mode, "downloadToDir", name, self.local)
        self.assertSameTree(read_tree(self.local))

    def basic_ftp_upload_from_dir(self, mode):
        name = self.on(mode, filled=False)
        write_tree(self.local)
        self.basic_ftp(mode, "uploadFromDir", name, self.local)
        self.assertSameTree(read_tree(self.remote))

    def basic_ftp_remove_dir(self, mode):
        name = self.on(mode)
        self.basic_ftp(mode, "removeDir", name)
        self.assertFalse(os.path.exists(self.remote))

    def basic_ftp_last_mod(self, mode):
        name = self.on(mode)
        self.assertEqual(self.basic_ftp(mode, "lastMod", name + "/a.txt"), MTIME)

    # -- curl -----------------------------------------------------------------------------
    def curl_remote_time(self, mode):
        self.need("curl")
        name = self.on(mode)
        got = os.path.join(self.local, "random.bin")
        tls = ["--ssl-reqd", "--cacert", PKI.ca] if mode == "tls" else []
        done = run(["curl", "-sS", "--fail", "--max-time", "30", "-R", "-u", "ann:secret", *tls,
                    "-o", got, "ftp://127.0.0.1:%d/%s/bin/random.bin" % (self.port, name)])
        self.assertOk(done)
        with open(got, "rb") as f:
            self.assertTrue(f.read() == TREE["bin/random.bin"], "download differs")
        self.assertEqual(int(os.stat(got).st_mtime), MTIME)


# The matrix: (workflow, the modes it runs in). Each pair becomes one test method.
MATRIX = [
    ("rclone_copy_up", ("plain", "tls")),
    ("rclone_copy_down", ("plain", "tls")),
    ("rclone_check", ("plain", "tls")),
    ("rclone_sync", ("plain", "tls")),
    ("rclone_lsf_recursive", ("plain", "tls")),
    ("rclone_cat_offset", ("plain", "tls")),
    ("rclone_purge", ("plain", "tls")),
    ("wget_mirror", ("plain", "tls")),
    ("lftp_mirror_times_kept", ("plain", "tls")),
    ("lftp_mirror_reverse", ("plain", "tls")),
    ("lftp_ls_dir", ("plain", "tls")),
    ("lftp_implicit_default_settings", (None,)),
    ("ncftpget_recursive", (None,)),        # ncftp has no TLS
    ("tnftp_reget_and_size", (None,)),      # tnftp has no FTP over TLS
    ("inetutils_ftp_ls_dir_and_modtime", (None,)),  # nor has inetutils-ftp
    ("ftp_ssl_put_get", ("plain", "tls")),
    ("ftp_ssl_ls_dir", ("plain", "tls")),
    ("ftplib_mlsd", ("plain", "tls")),
    ("ftplib_nlst_dir", ("plain", "tls")),
    ("ftputil_walk_download", ("plain", "tls")),
    ("basic_ftp_list", ("plain", "tls")),
    ("basic_ftp_download_to_dir", ("plain", "tls")),
    ("basic_ftp_upload_from_dir", ("plain", "tls")),
    ("basic_ftp_remove_dir", ("plain", "tls")),
    ("basic_ftp_last_mod", ("plain", "tls")),
    ("curl_remote_time", ("plain", "tls")),
]


def _skipped_on_failure(test, fault):
    def run_case(self):
        try:
            test(self)
        except self.failureException as failure:
            self.skipTest("known fault: %s (%s)" % (fault, str(failure).splitlines()[0][:200]))
    return run_case


def _add_cases():
    for workflow, modes in MATRIX:
        for mode in modes:
            case = workflow if mode is None else "%s_%s" % (workflow, mode)
            if mode is None:
                def test(self, workflow=workflow):
                    getattr(self, workflow)()
            else:
                def test(self, workflow=workflow, mode=mode):
                    getattr(self, workflow)(mode)
            # QUOR_CLIENT_MATRIX_STRICT=1 runs every case as an ordinary test: which pass now?
            if case in KNOWN_FAULTS and not os.environ.get("QUOR_CLIENT_MATRIX_STRICT"):
                test = _skipped_on_failure(test, KNOWN_FAULTS[case])
            if case in PENDING and not os.environ.get("QUOR_CLIENT_MATRIX_STRICT"):
                test = unittest.expectedFailure(test)
                test.__doc__ = "expected to fail until: " + PENDING[case]
            setattr(ClientMatrix, "test_" + case, test)
    unknown = (set(PENDING) | set(KNOWN_FAULTS)) - {n[len("test_"):] for n in vars(ClientMatrix) if n.startswith("test_")}
    assert not unknown, "PENDING names no case: %s" % sorted(unknown)


_add_cases()

if __name__ == "__main__":
    unittest.main()
