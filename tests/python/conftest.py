"""Fixtures of the quor package tests: the package from the build tree, a free port, the
test Dovecot, and the example FTP server as a process of its own."""
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "dovecot"))

from dovecot_server import DovecotServer, free_port  # noqa: E402

EXAMPLE = os.path.join(SOURCE, "examples", "python", "ftp_server.py")

# A sanitized build runs this interpreter with the sanitizers preloaded; the peers (curl,
# Dovecot) must not inherit them, only another interpreter that loads the package.
PRELOAD = os.environ.pop("LD_PRELOAD", None)


@pytest.fixture
def dovecot():
    with DovecotServer() as server:
        yield server


@pytest.fixture
def example_server(tmp_path):
    """The example server on a free port over tmp_path, which holds real.txt."""
    (tmp_path / "real.txt").write_bytes(b"a real file\n")
    env = dict(os.environ, **({"LD_PRELOAD": PRELOAD} if PRELOAD else {}))
    process = subprocess.Popen([sys.executable, EXAMPLE, str(tmp_path), "0"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = process.stdout.readline()
        assert line.startswith("ready "), (line, process.stderr.read())
        yield int(line.split()[1])
    finally:
        process.terminate()
        process.wait(timeout=30)


@pytest.fixture
def port():
    return free_port()
