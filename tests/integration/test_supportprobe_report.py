"""SupportProbe without a display: the report byte for byte, the viewer, --file-version."""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QUOR_SOURCE_DIR", os.path.join(HERE, "../.."))
BUILD_DIR = os.environ.get("QUOR_BUILD_DIR", os.path.join(SOURCE_DIR, "build-test"))
PROBE = os.path.join(BUILD_DIR, "supportprobe", "SupportProbe")
FIXTURE_BUILDER = os.path.join(SOURCE_DIR, "tests", "supportprobe", "fixtures",
                               "build_pe_fixtures.py")
GOLDEN = os.path.join(SOURCE_DIR, "tests", "supportprobe", "golden", "SupportProbe.log")
TIMEOUT = 30

IN_PROC = "{11111111-2222-3333-4444-555555555555}"
MISSING = "{22222222-2222-3333-4444-555555555555}"
UNREGISTERED = "{33333333-2222-3333-4444-555555555555}"
LOCAL = "{44444444-2222-3333-4444-555555555555}"
WIDE = "{55555555-2222-3333-4444-555555555555}"
PROGRAM_KEY = "SOFTWARE\\Quor\\Support\\SupportProbe"
NOBODY = 65534


def seed_registry(store, entries):
    """Writes keys into the store with the registry's own layout (platform/Registry.cpp)."""
    db = sqlite3.connect(store)
    db.executescript(
        "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
        " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
        "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
        " data TEXT NOT NULL, PRIMARY KEY(key, name));")
    hives = {"HKEY_CLASSES_ROOT": -1, "HKEY_LOCAL_MACHINE": -2}
    for (hive, path, name), data in entries.items():
        parent = hives[hive]
        for part in path.split("\\"):
            db.execute("INSERT OR IGNORE INTO keys(parent, name) VALUES(?, ?)", (parent, part))
            parent = db.execute("SELECT id FROM keys WHERE parent = ? AND name = ?",
                                (parent, part)).fetchone()[0]
        db.execute("INSERT OR REPLACE INTO vals(key, name, data) VALUES(?, ?, ?)",
                   (parent, name, data))
    db.commit()
    db.close()


def read_value(store, path, name):
    db = sqlite3.connect(store)
    key = -2
    for part in path.split("\\"):
        row = db.execute("SELECT id FROM keys WHERE parent = ? AND name = ?", (key, part)).fetchone()
        if row is None:
            return None
        key = row[0]
    row = db.execute("SELECT data FROM vals WHERE key = ? AND name = ?", (key, name)).fetchone()
    db.close()
    return row[0] if row else None


class SupportProbeReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="supportprobe-")
        cls.fixtures = os.path.join(cls.tmp.name, "fixture files")
        subprocess.run([sys.executable, FIXTURE_BUILDER, cls.fixtures], check=True, timeout=120)
        cls.system = os.path.join(cls.tmp.name, "system32")
        os.makedirs(cls.system)
        # Lower-case names stand for the upper-case ones of the list, as in a Wine prefix.
        for name, source in [("ole32.dll", "versioned.dll"), ("msvbvm60.dll", "codepage.dll"),
                             ("rpcrt4.dll", "noversion.dll"), ("secur32.dll", "icon32.dll")]:
            shutil.copy(os.path.join(cls.fixtures, source), os.path.join(cls.system, name))
        os.makedirs(os.path.join(cls.system, "wsock32.dll"))  # a directory is no file

    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="supportprobe-run-")
        self.store = os.path.join(self.work.name, "registry.sqlite")
        self.cwd = os.path.join(self.work.name, "report dir with blanks")
        os.makedirs(self.cwd)
        components = os.path.join(self.work.name, "components")
        with open(components, "w") as f:
            f.write(f"# fixture list\n{IN_PROC}\n{MISSING}\n{UNREGISTERED}\n{LOCAL} local\n{WIDE}\n")
        self.viewer_log = os.path.join(self.work.name, "viewer.json")
        viewer = os.path.join(self.work.name, "viewer")
        with open(viewer, "w") as f:
            f.write(f"#!{sys.executable}\nimport json, sys\n"
                    f"json.dump(sys.argv[1:], open({self.viewer_log!r}, 'w'))\n")
        os.chmod(viewer, 0o755)
        self.env = dict(os.environ, QUOR_REGISTRY=self.store, QUOR_SYSTEM_DIR=self.system,
                        QUOR_COMPONENTS_FILE=components, QUOR_REPORT_VIEWER=viewer)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        f = self.fixtures
        seed_registry(self.store, {
            ("HKEY_CLASSES_ROOT", f"CLSID\\{IN_PROC}\\InprocServer32", ""): f"{f}/versioned.dll",
            ("HKEY_CLASSES_ROOT", f"CLSID\\{MISSING}\\InprocServer32", ""): f"{f}/removed.dll",
            ("HKEY_CLASSES_ROOT", f"CLSID\\{LOCAL}\\LocalServer32", ""): f"{f}/icon32.dll",
            ("HKEY_CLASSES_ROOT", f"CLSID\\{LOCAL}\\InprocServer32", ""): f"{f}/not-this.dll",
            ("HKEY_CLASSES_ROOT", f"CLSID\\{WIDE}\\InprocServer32", ""): f"{f}/wide.dll",
            ("HKEY_LOCAL_MACHINE", "SYSTEM\\CurrentControlSet\\Control\\SecurityProviders",
             "SecurityProviders"): "credssp.dll, schannel.dll",
            ("HKEY_LOCAL_MACHINE", PROGRAM_KEY, "Address"): "ann@example.org",
            ("HKEY_LOCAL_MACHINE", PROGRAM_KEY, "Name"): "stored name",
        })

    def tearDown(self):
        self.work.cleanup()

    def probe(self, *args, env=None):
        return subprocess.run([PROBE, *args], cwd=self.cwd, env=env or self.env,
                              capture_output=True, text=True, timeout=TIMEOUT)

    def expected_report(self):
        with open(GOLDEN, "rb") as f:
            text = f.read()
        uname = os.uname()
        numbers = (uname.release.split("-")[0].split(".") + ["0", "0"])[:3]
        return (text.replace(b"@FIXTURES@", self.fixtures.encode())
                .replace(b"@SYSTEM@", self.system.encode())
                .replace(b"@KERNEL@", ".".join(numbers).encode() + b" " + uname.version.encode()))

    def wait_for_viewer(self):
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(self.viewer_log) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.1)  # the file exists; let the viewer finish writing it
        with open(self.viewer_log) as f:
            return json.load(f)

    def test_report_matches_the_golden_file_and_opens_with_the_path_as_one_argument(self):
        result = self.probe("--report", "--name", "Ann Example",
                            "--description", "It stops.\nThen it starts again.")
        self.assertEqual(result.returncode, 0, result.stderr)
        report = os.path.join(self.cwd, "SupportProbe.log")
        self.assertEqual(result.stdout, report + "\n")
        with open(report, "rb") as f:
            self.assertEqual(f.read(), self.expected_report())
        self.assertEqual(self.wait_for_viewer(), [report])
        # Given entries are stored as a click stores them; the address came from the store.
        self.assertEqual(read_value(self.store, PROGRAM_KEY, "Name"), "Ann Example")
        self.assertEqual(read_value(self.store, PROGRAM_KEY, "Address"), "ann@example.org")
        self.assertEqual(read_value(self.store, PROGRAM_KEY, "Description"),
                         "It stops.\r\nThen it starts again.")

    def test_a_second_report_overwrites_the_first_and_reads_the_stored_entries(self):
        with open(os.path.join(self.cwd, "SupportProbe.log"), "wb") as f:
            f.write(b"x" * 100000)
        self.assertEqual(self.probe("--report", "--no-open", "--name", "Ann Example",
                                    "--description", "It stops.\nThen it starts again.")
                         .returncode, 0)
        result = self.probe("--report", "--no-open")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.cwd, "SupportProbe.log"), "rb") as f:
            self.assertEqual(f.read(), self.expected_report())
        self.assertFalse(os.path.exists(self.viewer_log))

    def test_a_report_that_cannot_be_written_fails_with_the_system_error(self):
        os.makedirs(os.path.join(self.cwd, "SupportProbe.log"))
        result = self.probe("--report")
        self.assertEqual(result.returncode, 1)
        self.assertIn("SupportProbe.log: Is a directory", result.stderr)
        self.assertFalse(os.path.exists(self.viewer_log))

    def test_a_store_the_user_can_only_read_still_gives_every_component_line(self):
        args = ("--report", "--no-open", "--name", "Ann", "--address", "a@example.org",
                "--description", "It stops.")
        self.assertEqual(self.probe(*args).returncode, 0)  # as root: the store turns to WAL
        with open(os.path.join(self.cwd, "SupportProbe.log"), "rb") as f:
            expected = f.read()
        os.remove(os.path.join(self.cwd, "SupportProbe.log"))
        # A system-wide store: root's file, mode 444, in a directory of root's the user may
        # only enter; the user's own report directory; the fixtures readable by anyone.
        store_dir = os.path.join(self.work.name, "system store")
        os.makedirs(store_dir)
        store = os.path.join(store_dir, "registry.sqlite")
        shutil.move(self.store, store)
        os.chmod(store, 0o444)
        os.chmod(store_dir, 0o555)
        for path in (self.tmp.name, self.work.name):
            os.chmod(path, 0o755)
        os.chown(self.cwd, NOBODY, -1)
        before = os.stat(store)
        result = subprocess.run([PROBE, *args], cwd=self.cwd, user=NOBODY, capture_output=True,
                                text=True, timeout=TIMEOUT, env=dict(self.env, QUOR_REGISTRY=store))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.cwd, "SupportProbe.log"), "rb") as f:
            self.assertEqual(f.read(), expected)
        self.assertEqual(sorted(os.listdir(store_dir)), ["registry.sqlite"])
        self.assertEqual((os.stat(store).st_mtime_ns, os.stat(store).st_size),
                         (before.st_mtime_ns, before.st_size))

    def test_a_link_under_the_report_name_is_not_followed(self):
        victim = os.path.join(self.work.name, "victim")
        with open(victim, "wb") as f:
            f.write(b"keep me")
        for target in (victim, os.path.join(self.work.name, "not yet there")):
            link = os.path.join(self.cwd, "SupportProbe.log")
            os.symlink(target, link)
            result = self.probe("--report")
            self.assertEqual(result.returncode, 1, target)
            self.assertIn("SupportProbe.log: Too many levels of symbolic links", result.stderr)
            self.assertFalse(os.path.exists(self.viewer_log))
            os.remove(link)
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertFalse(os.path.exists(os.path.join(self.work.name, "not yet there")))

    def test_entries_over_the_window_limits_are_refused(self):
        result = self.probe("--report", "--name", "n" * 101)
        self.assertEqual(result.returncode, 2)
        self.assertIn("--name takes at most 100 characters", result.stderr)
        self.assertEqual(self.probe("--report", "--no-open", "--name", "\u00e9" * 100).returncode, 0)

    def test_file_version_of_our_own_library_shows_the_project_version(self):
        library = os.path.join(BUILD_DIR, "ftpserver", "libQuorSecureFtpServer.so")
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            version = next(line.split("=", 1)[1].strip() for line in f
                           if line.startswith("CMAKE_PROJECT_VERSION:"))
        numbers = (version.split(".") + ["0"] * 4)[:4]
        result = self.probe("--file-version", library)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = dict(line.split(": ", 1) for line in result.stdout.splitlines())
        self.assertEqual([lines[k] for k in ("FileMajorVer", "FileMinorVer", "FileReleaseVer",
                                             "FileBuildVer")], numbers)
        self.assertEqual(lines["OriginalName"], "libQuorSecureFtpServer.so")
        self.assertEqual(lines["DefaultIcon"], "none")

    def test_file_version_lists_every_property_in_order(self):
        result = self.probe("--file-version", os.path.join(self.fixtures, "icon32.dll"))
        self.assertEqual(result.stdout.splitlines(), [
            f"Filename: {self.fixtures}/icon32.dll", "FileMajorVer: 1", "FileMinorVer: 2",
            "FileReleaseVer: 3", "FileBuildVer: 4", "ProductMajorVer: 1", "ProductMinorVer: 2",
            "ProductReleaseVer: 0", "ProductBuildVer: 0", "CompanyName: Fixture Company",
            "FileDesription: Fixture library with strings", "InternalName: versioned",
            "LegalCopyRight: Copyright (C) Fixture Makers", "OriginalName: versioned.dll",
            "ProductName: Fixture Product", "DefaultIcon: 32x32"])

    def test_without_a_display_the_window_mode_says_what_to_do(self):
        result = self.probe()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("--report", result.stderr)


if __name__ == "__main__":
    unittest.main()
