#!/usr/bin/env python3
"""The functions each shared library exports (nm -D --defined-only, text symbols,
demangled) against the committed lists in tests/install/exports/: a new export, or one
gone, is a decision someone makes in a commit, not a side effect.

    check_exports.py BUILD_DIR            compare; lists what was added and removed
    check_exports.py BUILD_DIR --update   write the lists from this build

Only functions are compared: which vtables and inline copies a library holds depends on
the optimisation level, the functions it exports do not.
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = {
    "QuorSecureFtpServer": "ftpserver/libQuorSecureFtpServer.so.1",
    "QuorSecureMail": "popclient/libQuorSecureMail.so.1",
    "QuorOutside": "outside/libQuorOutside.so.1",
    "QuorPlatform": "platform/libQuorPlatform.so.1",
    "QuorRegistry": "platform/libQuorRegistry.so.1",
}


def exported_functions(path):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", path], check=True, capture_output=True,
                         text=True, timeout=120).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] == "T":
            names.add(parts[2])
    return sorted(names)


def main():
    build_dir, update = sys.argv[1], "--update" in sys.argv[2:]
    failed = False
    for name, relative in LIBRARIES.items():
        listed_file = os.path.join(HERE, "exports", name + ".txt")
        found = exported_functions(os.path.join(build_dir, relative))
        if update:
            with open(listed_file, "w") as f:
                f.write("\n".join(found) + "\n")
            print("%s: %d functions written" % (name, len(found)))
            continue
        with open(listed_file) as f:
            listed = [line for line in f.read().splitlines() if line]
        added, removed = sorted(set(found) - set(listed)), sorted(set(listed) - set(found))
        print("%s: %d exported functions" % (name, len(found)))
        for symbol in added:
            print("  new export: " + symbol)
        for symbol in removed:
            print("  no longer exported: " + symbol)
        failed |= bool(added or removed)
    if failed:
        print("a change of exports is a decision: if it is meant, run "
              "tests/install/check_exports.py BUILD_DIR --update and commit the lists")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
