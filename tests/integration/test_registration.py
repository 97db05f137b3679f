"""Registration of both component libraries through quor-regsvr, checked entry by entry
against the registration table; a failure half way; the type library text; and a host that
knows only ProgIDs creating both controls through the registry and dlopen."""

import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "dovecot"))
from dovecot_server import DovecotServer  # noqa: E402

BUILD_DIR = os.environ.get("QUOR_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build-test"))
REGSVR = os.path.join(BUILD_DIR, "hosts", "quor-regsvr", "quor-regsvr")
HOST = os.path.join(BUILD_DIR, "tests", "registry_host")
FTP_LIBRARY = os.path.join(BUILD_DIR, "ftpserver", "libQuorSecureFtpServer.so")
MAIL_LIBRARY = os.path.join(BUILD_DIR, "popclient", "libQuorSecureMail.so")
TIMEOUT = 60

HKCR = "HKEY_CLASSES_ROOT"
CATEGORY = "{7DD95802-9882-11CF-9FA9-00AA006C42C4}"
FTP_LIBID = "{428B9052-6F46-412F-B33F-E3AAE5AEECEF}"
MAIL_LIBID = "{CA94CA7F-EA11-11D3-B378-00C04F79563A}"

# (class, class id, description, full set of entries?)
FTP_CLASSES = [
    ("SecureFtpServer", "{D5B52C25-8DE7-48BC-869D-E3ACE527BACA}", "Quor SecureFtpServer Control", True),
    ("SecureDataConnection", "{4E4549F3-BC1E-4085-834B-5C3E1D2402A3}", "SecureDataConnection Class", False),
]
MAIL_CLASSES = [
    ("SecurePop", "{9E69603A-CF41-11D3-B364-00C04F79563A}", "Quor SecurePop Control", True),
]


def class_entries(name, clsid, description, control, module, libid):
    """The registration table's entries of one class, in the order they are written: a
    list of (key, value name or None for a key only, data)."""
    versioned, independent, key = "Quor.%s.1" % name, "Quor.%s" % name, "CLSID\\" + clsid
    e = [(versioned, "", description), (versioned + "\\CLSID", "", clsid)]
    if control:
        e.append((versioned + "\\Insertable", None, None))
    e += [(independent, "", description), (independent + "\\CLSID", "", clsid),
          (independent + "\\CurVer", "", versioned),
          (key, "", description), (key + "\\ProgID", "", versioned),
          (key + "\\VersionIndependentProgID", "", independent), (key + "\\Programmable", None, None)]
    if control:
        e += [(key + "\\Control", None, None), (key + "\\Insertable", None, None)]
    e += [(key + "\\InprocServer32", "", module), (key + "\\InprocServer32", "ThreadingModel", "Both")]
    if control:
        e += [(key + "\\ToolboxBitmap32", "", module + ", 101"), (key + "\\MiscStatus", "", "0"),
              (key + "\\MiscStatus\\1", "", "132497")]
    e.append((key + "\\TypeLib", "", libid))
    if control:
        e += [(key + "\\Version", "", "1.0"),
              ("Component Categories\\" + CATEGORY, "409", "Controls safely initializable from persistent data"),
              (key + "\\Implemented Categories\\" + CATEGORY, None, None)]
    return e


def library_entries(classes, module, libid, help_string):
    e = []
    for c in classes:
        e += class_entries(*c, module, libid)
    tl = "TypeLib\\%s\\1.0" % libid
    e += [(tl, "", help_string), (tl + "\\409\\linux64", "", module), (tl + "\\FLAGS", "", "0"),
          (tl + "\\HELPDIR", "", os.path.dirname(module))]
    return e


def dump_text(entries, keep=()):
    """What --dump prints for a store holding exactly these entries (every key above an
    entry exists too), sorted as quor-regsvr sorts: keys by path, case ignored, then values."""
    keys = {}
    for key in keep:
        keys.setdefault(key, {})
    for key, name, data in entries:
        parts = key.split("\\")
        for i in range(1, len(parts) + 1):
            keys.setdefault("\\".join(parts[:i]), {})
        if name is not None:
            keys[key][name] = data

    def sort_key(path):
        return [p.lower() for p in path.split("\\")]

    def quote(s):
        return s.replace("\\", "\\\\").replace('"', '\\"')

    lines = []
    for key in sorted(keys, key=sort_key):
        lines.append(HKCR + "\\" + key)
        for name in sorted(keys[key], key=lambda n: n.lower()):
            lines.append('%s = "%s"' % (name or "@", quote(keys[key][name])))
    return "".join(line + "\n" for line in lines)


class RegistrationTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quor-reg-")
        self.env = dict(os.environ, QUOR_REGISTRY=os.path.join(self.work, "registry.sqlite"))
        # A library under a directory whose name has an apostrophe and blanks.
        self.libdir = os.path.join(self.work, "it's a dir")
        os.mkdir(self.libdir)
        self.ftp = os.path.join(self.libdir, "libQuorSecureFtpServer.so")
        self.mail = os.path.join(self.libdir, "libQuorSecureMail.so")
        os.symlink(os.path.realpath(FTP_LIBRARY), self.ftp)
        os.symlink(os.path.realpath(MAIL_LIBRARY), self.mail)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def regsvr(self, *args, check=True):
        r = subprocess.run([REGSVR, *args], env=self.env, capture_output=True, text=True, timeout=TIMEOUT)
        if check:
            self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def dump(self, key=""):
        return self.regsvr("--dump", *([key] if key else [])).stdout

    def create_empty_store(self):
        """An empty store with the registry's tables (platform/Registry.cpp); --dump only
        reads, so it no longer makes one."""
        self.assertEqual(self.dump(), "")
        self.assertFalse(os.path.exists(self.env["QUOR_REGISTRY"]))
        con = sqlite3.connect(self.env["QUOR_REGISTRY"])
        con.executescript(
            "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
            " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
            "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
            " data TEXT NOT NULL, PRIMARY KEY(key, name));")
        con.close()

    def expected(self):
        return (library_entries(FTP_CLASSES, self.ftp, FTP_LIBID, "Quor SecureFtpServer Control")
                + library_entries(MAIL_CLASSES, self.mail, MAIL_LIBID, "Quor SecurePop Control"))

    def test_register_twice_then_unregister_leaves_exactly_the_table(self):
        self.create_empty_store()
        con = sqlite3.connect(self.env["QUOR_REGISTRY"])
        con.execute("INSERT INTO keys(parent, name) VALUES(-1, 'CLSID')")
        con.commit()
        con.close()
        for _ in range(2):
            self.regsvr(self.ftp)
            self.regsvr(self.mail)
            self.assertEqual(self.dump(), dump_text(self.expected()))
        self.regsvr("-u", self.ftp)
        self.assertEqual(self.dump(), dump_text(library_entries(MAIL_CLASSES, self.mail, MAIL_LIBID,
                                                                "Quor SecurePop Control")
                                                + [("Component Categories\\" + CATEGORY, "409",
                                                    "Controls safely initializable from persistent data")],
                                                keep=["CLSID", "TypeLib"]))
        self.regsvr("-u", self.mail)
        self.regsvr("-u", self.mail)  # failures (nothing left to remove) are ignored
        self.assertEqual(self.dump(), dump_text(
            [("Component Categories\\" + CATEGORY, "409", "Controls safely initializable from persistent data")],
            keep=["CLSID", "TypeLib"]))

    def test_a_key_of_an_earlier_registration_is_replaced_whole(self):
        self.regsvr(self.ftp)
        con = sqlite3.connect(self.env["QUOR_REGISTRY"])
        clsid = con.execute("SELECT id FROM keys WHERE parent = -1 AND name = 'CLSID'").fetchone()[0]
        key = con.execute("SELECT id FROM keys WHERE parent = ? AND name = ?", (clsid, FTP_CLASSES[0][1])).fetchone()[0]
        con.execute("INSERT INTO keys(parent, name) VALUES(?, 'Stale')", (key,))
        con.commit()
        con.close()
        self.assertIn("\\Stale\n", self.dump())
        self.regsvr(self.ftp)
        self.assertEqual(self.dump(), dump_text(library_entries(FTP_CLASSES, self.ftp, FTP_LIBID,
                                                                "Quor SecureFtpServer Control")))

    def test_a_failure_half_way_returns_its_status_and_keeps_what_was_written(self):
        self.create_empty_store()
        con = sqlite3.connect(self.env["QUOR_REGISTRY"])
        con.execute("CREATE TRIGGER injected BEFORE INSERT ON keys WHEN NEW.name = 'MiscStatus' "
                    "BEGIN SELECT RAISE(ABORT, 'injected failure'); END")
        con.commit()
        con.close()
        r = self.regsvr(self.ftp, check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("DllRegisterServer failed: 0x80004005", r.stderr)
        entries = library_entries(FTP_CLASSES, self.ftp, FTP_LIBID, "Quor SecureFtpServer Control")
        failed_at = next(i for i, e in enumerate(entries) if e[0].endswith("\\MiscStatus"))
        self.assertEqual(self.dump(), dump_text(entries[:failed_at]))

    def test_what_is_no_component_library_is_refused_and_nothing_is_written(self):
        platform = os.path.join(BUILD_DIR, "platform", "libQuorPlatform.so")
        for args, message in [((platform,), "has no DllRegisterServer"),
                              (("-u", platform), "has no DllUnregisterServer"),
                              ((os.path.join(self.work, "missing.so"),), "cannot load"),
                              (("--typelib", platform), "holds no type library")]:
            r = self.regsvr(*args, check=False)
            self.assertEqual(r.returncode, 1, args)
            self.assertIn(message, r.stderr)
        self.assertEqual(self.dump(), "")

    def test_dump_of_a_key_and_of_a_missing_key(self):
        self.regsvr(self.ftp)
        key = HKCR + "\\Quor.SecureFtpServer"
        self.assertEqual(self.dump(key),
                         key + '\n@ = "Quor SecureFtpServer Control"\n' +
                         key + '\\CLSID\n@ = "{D5B52C25-8DE7-48BC-869D-E3ACE527BACA}"\n' +
                         key + '\\CurVer\n@ = "Quor.SecureFtpServer.1"\n')
        self.assertEqual(self.dump(HKCR + "\\No.Such.Key"), "")
        self.assertNotEqual(self.regsvr("--dump", "HKEY_NOWHERE\\x", check=False).returncode, 0)


# Members of the Parts, (DISPID, name), per interface: --typelib must list each.
TYPELIB_MEMBERS = {
    FTP_LIBRARY: {
        "ISecureFtpServer": [(1, "Count"), (2, "LocalAddress"), (3, "LocalPort"), (4, "Sessions"),
                             (5, "LogDirectory"), (6, "MaxIdleTime"), (7, "QuitMessage"),
                             (8, "RestartAllowed"), (9, "Status"), (10, "SystemName"),
                             (11, "WelcomeMessage"), (13, "Start"), (14, "Pause"), (15, "Stop"),
                             (16, "Certificate"), (17, "ClientAuthentication"), (18, "Protocol"),
                             (103, "Authentication"), (104, "SecretKey"), (105, "EndEvent"),
                             (106, "RequestAccountInfo"), (-552, "About")],
        "_ISecureFtpServerEvents": [(1, "Command"), (2, "ChangeDirectoryUp"), (3, "ChangeWorkingDirectory"),
                                    (4, "Delete"), (5, "Help"), (6, "List"), (7, "Login"), (8, "Logout"),
                                    (9, "MakeDirectory"), (10, "NameList"), (11, "RemoveDirectory"),
                                    (12, "Rename"), (13, "Retrieve"), (14, "SessionInit"),
                                    (15, "SessionEnd"), (16, "Site"), (17, "Status"), (18, "Store"),
                                    (19, "StructureMount"), (20, "Append"), (21, "Error"),
                                    (22, "Authenticate")],
        "ISessions": [(1, "Count"), (-4, "_NewEnum"), (3, "Clear"), (0, "Item"), (5, "Remove"), (6, "Add")],
        "ISession": [(1, "Id"), (2, "Variables"), (3, "IdleTime"), (4, "User"), (5, "RemoteAddress")],
        "IRequest": [(1, "Session"), (2, "Parameters"), (3, "Completed")],
        "IResponse": [(1, "Status"), (2, "StatusText"), (3, "Data"), (4, "TransferDown"), (5, "Cancel"),
                      (6, "DataSuccess")],
        "IUser": [(1, "Id"), (2, "Name"), (3, "Password"), (5, "CurrentPath"), (6, "AccountInfo"), (4, "Ref")],
        "IFtpVariables": [(1, "Count"), (2, "Add"), (3, "Remove"), (-4, "_NewEnum"), (0, "Item")],
        "IFtpVariable": [(1, "Name"), (2, "Value")],
        "IQuorStream": [(1, "FileName"), (2, "DeleteOnDestroy"), (3, "FileMode"), (4, "Ref"), (5, "Position"),
                        (6, "Size"), (7, "UniqueName"), (8, "Read"), (9, "Write"), (10, "Clear"),
                        (11, "ReadString"), (12, "ReadBytes")],
        "IQuorStrings": [(0, "Item"), (1, "Delimiter"), (2, "Count"), (3, "All"), (-4, "_NewEnum"),
                         (4, "Find"), (5, "Remove"), (6, "Clear"), (7, "Add")],
    },
    MAIL_LIBRARY: {
        "ISecurePop": [(1, "Timeout"), (2, "Capabilities"), (3, "Messages"), (4, "Preview"), (6, "State"),
                       (7, "Count"), (8, "AttachmentDirectory"), (10, "Abort"), (11, "Delete"), (12, "Get"),
                       (13, "Login"), (14, "Logout"), (16, "Reset"), (17, "Trace"), (19, "Command"),
                       (20, "Certificate"), (21, "Protocol"), (22, "ClearCertificate"), (-552, "About")],
        "_ISecurePopEvents": [(1, "Error"), (2, "Progress"), (3, "State"), (4, "Certificate"),
                              (5, "Authenticate")],
    },
}


# Members the documentation marks hidden, and accessors of theirs that stay shown:
# (library, interface, DISPID, "propget", "propput" or "" for a method, hidden?).
HIDDEN_MEMBERS = [
    (FTP_LIBRARY, "ISessions", 6, "", True),
    (FTP_LIBRARY, "ISessions", 5, "", False),
    (FTP_LIBRARY, "ISession", 3, "propput", True),
    (FTP_LIBRARY, "ISession", 3, "propget", False),
    (FTP_LIBRARY, "ISession", 4, "propput", True),
    (FTP_LIBRARY, "ISession", 5, "propput", True),
    (FTP_LIBRARY, "ISession", 5, "propget", False),
    (FTP_LIBRARY, "IRequest", 3, "propput", True),
    (FTP_LIBRARY, "IRequest", 3, "propget", False),
    (MAIL_LIBRARY, "ISecurePop", 2, "propget", True),
    (MAIL_LIBRARY, "ISecurePop", 1, "propget", False),
    (FTP_LIBRARY, "IQuorStream", 12, "", False),
] + [(FTP_LIBRARY, "IQuorStream", dispid, "", True) for dispid in range(97, 107)]


def enumerations(text):
    """{name: [(member, value), ...]} of every enumeration the text declares."""
    found = {}
    for name, body in re.findall(r"typedef enum (\w+)\n    \{\n(.*?)    \} \1;", text, re.S):
        found[name] = [(m, int(v)) for m, v in re.findall(r"(\w+) = (-?\d+)", body)]
    return found


class TypeLibraryTest(unittest.TestCase):
    def typelib(self, library):
        r = subprocess.run([REGSVR, "--typelib", library], capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_enumeration_members_are_unique_in_a_library_and_no_enumeration_is_empty(self):
        for library in (FTP_LIBRARY, MAIL_LIBRARY):
            text = self.typelib(library)
            declared = len(re.findall(r"typedef enum ", text))
            enums = enumerations(text)
            self.assertEqual(len(enums), declared, library)
            names = [m for members in enums.values() for m, _ in members]
            self.assertEqual(sorted(n for n in set(names) if names.count(n) > 1), [], library)
            for name, members in enums.items():
                self.assertNotEqual(members, [], name)
        enums = enumerations(self.typelib(MAIL_LIBRARY))
        # The documented numbers stay; only the later enumeration's duplicate is renamed.
        self.assertIn(("msgSize", 2), enums["AttributeConstants"])
        self.assertEqual(enums["PartConstants"], [("msgContent", 0), ("msgGetSize", 1),
                                                  ("msgUidl", 2), ("msgPreview", 3)])

    def test_hidden_members_carry_the_hidden_attribute(self):
        texts = {library: self.typelib(library) for library in (FTP_LIBRARY, MAIL_LIBRARY)}
        for library, interface, dispid, accessor, hidden in HIDDEN_MEMBERS:
            with self.subTest(interface=interface, dispid=dispid, accessor=accessor):
                block = re.search(r"interface %s : IDispatch\n.*?\n    \};" % interface,
                                  texts[library], re.S)
                self.assertIsNotNone(block)
                lines = [line for line in block.group(0).splitlines()
                         if line.strip().startswith("[id(%d)" % dispid)
                         and (accessor in line if accessor else "prop" not in line)]
                self.assertEqual(len(lines), 1, lines)
                attributes = lines[0].split("]")[0]
                self.assertEqual("hidden" in re.sub(r'helpstring\(".*?"\)', "", attributes),
                                 hidden, lines[0])
        for text in texts.values():
            self.assertNotIn("(hidden)", text)

    def test_every_member_is_listed_with_its_dispid(self):
        for library, interfaces in TYPELIB_MEMBERS.items():
            text = self.typelib(library)
            for interface, members in interfaces.items():
                block = re.search(r"(?:dispinterface|interface) %s\b.*?\n    \};" % re.escape(interface), text, re.S)
                self.assertIsNotNone(block, interface)
                for dispid, name in members:
                    self.assertRegex(block.group(0), r"\[id\(%d\)[^\n]* %s\(" % (dispid, re.escape(name)),
                                     "%s.%s" % (interface, name))

    def test_the_embedded_type_library_is_the_one_the_descriptors_give(self):
        with tempfile.TemporaryDirectory() as work:
            for library in (FTP_LIBRARY, MAIL_LIBRARY):
                out = os.path.join(work, "section")
                subprocess.run(["objcopy", "--dump-section", ".quor_typelib=" + out,
                                os.path.realpath(library), os.path.join(work, "copy")],
                               check=True, timeout=TIMEOUT)
                with open(out, encoding="utf-8") as f:
                    self.assertEqual(f.read(), self.typelib(library))

    def test_library_identity(self):
        for library, libid, name, help_string in [
                (FTP_LIBRARY, FTP_LIBID, "QuorSecureFtpServer", "Quor SecureFtpServer Control"),
                (MAIL_LIBRARY, MAIL_LIBID, "QuorSecureMail", "Quor SecurePop Control")]:
            text = self.typelib(library)
            self.assertIn("uuid(%s)" % libid.strip("{}"), text)
            self.assertIn("version(1.0)", text)
            self.assertIn('helpstring("%s")' % help_string, text)
            self.assertIn('helpfile("Quillnet.chm")', text)
            self.assertIn("\nlibrary %s\n" % name, text)


class RegistryHostTest(unittest.TestCase):
    """A host linking only the platform creates both controls by ProgID, through the store."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quor-reghost-")
        self.env = dict(os.environ, QUOR_REGISTRY=os.path.join(self.work, "registry.sqlite"))
        for library in (FTP_LIBRARY, MAIL_LIBRARY):
            r = subprocess.run([REGSVR, library], env=self.env, capture_output=True, text=True, timeout=TIMEOUT)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.root = os.path.join(self.work, "root")
        os.mkdir(self.root)
        with open(os.path.join(self.root, "hello.txt"), "wb") as f:
            f.write(b"hello through the registry\n" * 100)
        self.dovecot = DovecotServer()
        self.dovecot.start()
        self.dovecot.add_message(b"Subject: one\r\n\r\nfirst message body\r\n")

    def tearDown(self):
        self.dovecot.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def test_ftp_and_pop_in_one_process_then_both_libraries_may_unload(self):
        host = subprocess.Popen([HOST, self.root], env=self.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        try:
            line = host.stdout.readline()
            self.assertRegex(line, r"^FTP \d+$")
            port = int(line.split()[1])
            got = subprocess.run(["curl", "-s", "--max-time", "20", "-u", "anyone:secret",
                                  "ftp://127.0.0.1:%d/hello.txt" % port],
                                 capture_output=True, timeout=TIMEOUT)
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(got.stdout, b"hello through the registry\n" * 100)
            host.stdin.write("POP %d %s %s\n" % (self.dovecot.plain_port, self.dovecot.user, self.dovecot.password))
            host.stdin.flush()
            line = host.stdout.readline()
            self.assertRegex(line, r"^POP 1 \d+$")
            self.assertGreater(int(line.split()[2]), len(b"first message body"))
            # The server is still serving while the POP3 control has come and gone.
            got = subprocess.run(["curl", "-s", "--max-time", "20", "-u", "anyone:secret",
                                  "ftp://127.0.0.1:%d/" % port], capture_output=True, timeout=TIMEOUT)
            self.assertIn(b"hello.txt", got.stdout)
            host.stdin.write("END %s %s\n" % (FTP_LIBRARY, MAIL_LIBRARY))
            host.stdin.flush()
            # 1 is "false": the server still lives; the POP3 control is gone already.
            self.assertEqual(host.stdout.readline().split(), ["LIVE", FTP_LIBRARY + "=1", MAIL_LIBRARY + "=0"])
            self.assertEqual(host.stdout.readline().split(), ["UNLOAD", FTP_LIBRARY + "=0", MAIL_LIBRARY + "=0"])
            self.assertEqual(host.wait(timeout=TIMEOUT), 0)
        finally:
            if host.poll() is None:
                host.kill()
                host.wait()


if __name__ == "__main__":
    unittest.main()
