"""The quor package: components from Python through their dispatch interfaces, with real
peers on loopback (curl, ftplib, Dovecot)."""
import asyncio
import ftplib
import hashlib
import subprocess
import sys
import threading

import pytest

import quor

C = quor.constants


def generated(count):
    return bytes(i % 251 for i in range(count))


def curl(url, *options):
    return subprocess.run(["curl", "-s", "--max-time", "30", *options, url],
                          capture_output=True, timeout=60)


class FtpServer:
    """A SecureFtpServer in this process, plain FTP on a free port of 127.0.0.1."""

    def __init__(self, root, handler=None):
        self.server = quor.create("Quor.SecureFtpServer")
        self.server.Authentication = C.atNone
        if handler is not None:
            quor.advise(self.server, handler)
        self.server.Start(str(root), 0, "127.0.0.1")
        self.port = self.server.LocalPort

    def close(self):
        self.server.Stop()


def in_thread(work):
    """Runs work() on a thread while this one runs the message loop; its result."""
    outcome = {}

    def run():
        try:
            outcome["value"] = work()
        except BaseException as error:  # handed to the test's thread
            outcome["error"] = error
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    assert quor.run_until(lambda: not thread.is_alive(), 60), "the client did not finish"
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


# ---- The example: a login callback over a dict and generated downloads.

def test_example_server_serves_curl_and_ftplib(example_server):
    base = f"ftp://ann:secret@127.0.0.1:{example_server}"
    # curl asks SIZE first, which only real files answer; the download itself comes from
    # the Retrieve handler.
    done = curl(f"{base}/gen-100000", "--ignore-content-length")
    assert done.returncode == 0
    assert hashlib.sha256(done.stdout).digest() == hashlib.sha256(generated(100000)).digest()
    assert curl(f"{base}/real.txt").stdout == b"a real file\n"
    assert curl(f"ftp://ann:wrong@127.0.0.1:{example_server}/real.txt").returncode == 67

    client = ftplib.FTP()
    client.connect("127.0.0.1", example_server, timeout=30)
    client.login("bob", "hunter2")
    received = bytearray()
    client.retrbinary("RETR gen-5000", received.extend)
    assert received == generated(5000)
    with pytest.raises(ftplib.error_perm, match="^550"):
        client.retrbinary("RETR gen-many", received.extend)
    client.quit()


# ---- POP3 from the test Dovecot, in both call modes.

@pytest.mark.parametrize("timeout", [30000, 0], ids=["blocking", "event-driven"])
def test_pop3_fetch_from_dovecot(dovecot, timeout):
    for number in (1, 2):
        dovecot.add_message(f"From: a@example.org\r\nSubject: note {number}\r\n\r\nbody {number}\r\n"
                            .encode())
    progress = []

    class Events:
        def Progress(self, method, status, reply, number, count, size):
            progress.append((method, status))

    pop = quor.create("Quor.SecurePop")
    pop.Timeout = timeout
    pop.Protocol = C.secureNone
    quor.advise(pop, Events())

    def finished(method):
        return lambda: (method, C.popOk) in progress or (method, C.popBad) in progress

    pop.Login("127.0.0.1", dovecot.user, dovecot.password, dovecot.plain_port)
    assert quor.run_until(finished(C.popLogin), 30)
    pop.Get()
    assert quor.run_until(finished(C.popGet), 30)
    assert (C.popGet, C.popOk) in progress
    subjects = [pop.Messages.Item(i).Attribute(C.msgSubject) for i in range(1, pop.Messages.Count + 1)]
    assert subjects == ["note 1", "note 2"]
    if timeout:
        reply = quor.ByRef("")
        pop.Command("NOOP", reply)  # the reply comes back through the by-reference argument
        assert reply.value.startswith("+OK")
    pop.Logout()


# ---- An FTP server and a POP3 client in one asyncio program.

def test_asyncio_runs_a_server_and_a_client_together(dovecot, tmp_path):
    dovecot.add_message(b"Subject: from asyncio\r\n\r\nhello\r\n")
    (tmp_path / "file.bin").write_bytes(generated(300000))
    progress = []

    class Events:
        def Progress(self, method, status, reply, number, count, size):
            progress.append((method, status))

    async def until(condition):
        for _ in range(3000):
            if condition():
                return
            await asyncio.sleep(0.01)
        raise AssertionError("timed out")

    async def main():
        quor.attach_asyncio()
        try:
            server = FtpServer(tmp_path)
            pop = quor.create("Quor.SecurePop")
            pop.Timeout = 0
            pop.Protocol = C.secureNone
            quor.advise(pop, Events())
            download = await asyncio.create_subprocess_exec(
                "curl", "-s", "--max-time", "30", f"ftp://u:p@127.0.0.1:{server.port}/file.bin",
                stdout=asyncio.subprocess.PIPE)
            pop.Login("127.0.0.1", dovecot.user, dovecot.password, dovecot.plain_port)
            await until(lambda: (C.popLogin, C.popOk) in progress)
            pop.Get()
            body, _ = await download.communicate()
            await until(lambda: (C.popGet, C.popOk) in progress)
            subject = pop.Messages.Item(1).Attribute(C.msgSubject)
            server.close()
            return body, subject
        finally:
            quor.detach_asyncio()

    body, subject = asyncio.run(main())
    assert body == generated(300000)
    assert subject == "from asyncio"


# ---- Errors, documentation, values.

def test_a_failed_call_raises_quor_error_with_its_information(port):
    pop = quor.create("Quor.SecurePop")
    pop.Timeout = 10000
    pop.Protocol = C.secureNone
    with pytest.raises(quor.Error) as refused:
        pop.Login("127.0.0.1", "u", "p", port)  # nobody listens there
    error = refused.value
    assert error.number == 10061 and error.status == 0x800A0000 | 10061
    assert error.source and error.help_file and error.description
    assert error.member == "Login"

    server = quor.create("Quor.SecureFtpServer")
    with pytest.raises(quor.Error) as mismatch:
        server.MaxClients = "many"
    assert mismatch.value.status == 0x80020005  # type mismatch
    with pytest.raises(TypeError):
        server.MaxClients = object()
    with pytest.raises(quor.Error):
        quor.create("Quor.NoSuchThing")
    with pytest.raises(AttributeError):
        server.NoSuchMember


def test_members_show_in_dir_and_help_from_the_type_library():
    server = quor.create("Quor.SecureFtpServer")
    assert {"Start", "Stop", "LocalPort", "Sessions", "WelcomeMessage"} <= set(dir(server))
    assert server.Start.__doc__.startswith(
        'Start(RootDirectory: BSTR, [LocalPort: long = 21], [LocalAddress: BSTR = ""]')
    assert "Starts serving" in server.Start.__doc__
    assert "property of ISecureFtpServer" in type(server).LocalPort.__doc__
    # Names resolve without regard to case, as scripting hosts resolve them.
    server.welcomemessage = "hello"
    assert server.WelcomeMessage == "hello"


def test_values_and_collections():
    strings = quor.create("Quor.QuorStrings")
    for text in ("one", "zwei", "trois \udcff"):  # a byte that is no UTF-8 survives
        strings.Add(text)
    assert len(strings) == 3
    assert list(strings) == ["one", "zwei", "trois \udcff"]
    stream = quor.create("Quor.QuorStream")
    assert stream.Write(b"\x00\xffbytes", 7) == 7
    stream.Position = 0
    assert stream.ReadBytes(7) == b"\x00\xffbytes"
    assert quor.create("Quor.SecurePop") != quor.create("Quor.SecurePop")


# ---- Events by name.

def test_a_handler_method_that_names_no_event_is_refused_at_advise():
    class Misnamed:
        def Logon(self, request, response):
            pass
    with pytest.raises(AttributeError, match="Logon names no event"):
        quor.advise(quor.create("Quor.SecureFtpServer"), Misnamed())
    with pytest.raises(TypeError):
        quor.advise(quor.create("Quor.QuorStrings"), Misnamed())


def test_a_handler_that_raises_is_reported_and_the_default_reply_stands(tmp_path):
    reported = []

    class Failing:
        def login(self, request, response):  # any case names the event
            raise ValueError("handler trouble")

    quor.set_handler_error_hook(lambda event, error: reported.append((event, error)))
    try:
        server = FtpServer(tmp_path, Failing())

        def log_in():
            client = ftplib.FTP()
            client.connect("127.0.0.1", server.port, timeout=30)
            reply = client.login("ann", "anything")
            client.quit()
            return reply
        assert in_thread(log_in).startswith("230")
        server.close()
    finally:
        quor.set_handler_error_hook(None)
    assert [(event, str(error)) for event, error in reported] == [("Login", "handler trouble")]


def test_a_handler_may_refuse_through_the_response(tmp_path):
    class Refusing:
        def Login(self, request, response):
            if request.Session.User.Name != "ann":
                response.Status = 530
                response.StatusText = "Not you."

    server = FtpServer(tmp_path, Refusing())

    def log_in(name):
        client = ftplib.FTP()
        client.connect("127.0.0.1", server.port, timeout=30)
        try:
            return client.login(name, "x")
        except ftplib.error_perm as refusal:
            return str(refusal)
        finally:
            client.close()
    assert in_thread(lambda: log_in("ann")).startswith("230")
    assert in_thread(lambda: log_in("bob")) == "530 Not you."
    server.close()


def test_objects_stay_on_the_thread_that_made_them():
    server = quor.create("Quor.SecureFtpServer")
    failures = []

    def elsewhere():
        try:
            server.MaxClients
        except RuntimeError as error:
            failures.append(str(error))
    thread = threading.Thread(target=elsewhere)
    thread.start()
    thread.join(30)
    assert failures and "thread that made it" in failures[0]
