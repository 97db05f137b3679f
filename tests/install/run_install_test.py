#!/usr/bin/env python3
"""A host built against the installed package alone serves a real client.

Installs the build tree into a scratch prefix, configures and builds host/ with
find_package(Quor) pointed at that prefix only, starts it on a scratch root and has curl
log in and list the root; the POP3 control's header is compiled and linked there too, and
every installed header is compiled on its own. Fails when the install lacks a header or
library a host needs, or holds a header that needs another included before it,
when a public header includes OpenSSL or an engine header (host/main.cpp checks), when
the host would load the libraries of the build tree instead of the installed ones, or
when the listing does not arrive.
"""
import argparse
import concurrent.futures
import os
import pathlib
import queue
import subprocess
import sys
import tempfile
import threading

STEP_TIMEOUT = 600
CLIENT_TIMEOUT = 30


def run(command, **kwargs):
    print("+", " ".join(str(part) for part in command), flush=True)
    subprocess.run(command, check=True, timeout=STEP_TIMEOUT, **kwargs)


def read_port(process):
    """The port the host prints first; None if it prints none within CLIENT_TIMEOUT."""
    lines = queue.Queue()
    threading.Thread(target=lambda: lines.put(process.stdout.readline()), daemon=True).start()
    try:
        line = lines.get(timeout=CLIENT_TIMEOUT)
    except queue.Empty:
        return None
    words = line.split()
    return int(words[1]) if len(words) == 2 and words[0] == "port" else None


def headers_that_do_not_compile_alone(cxx, include_dir):
    """Every installed header, each in a translation unit of its own (a header that needs
    another included before it fails here); the failures, with the compiler's first line."""
    headers = sorted(p.relative_to(include_dir) for p in include_dir.rglob("*.h"))

    def compile_alone(header):
        result = subprocess.run([cxx, "-std=c++20", "-fsyntax-only", "-Werror", "-isystem", str(include_dir),
                                 "-x", "c++", "-"], input=f'#include "{header}"\n', capture_output=True,
                                text=True, timeout=STEP_TIMEOUT)
        first = next((line for line in result.stderr.splitlines() if "error" in line), result.stderr[:200])
        return None if result.returncode == 0 else f"{header}: {first}"

    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        failures = [f for f in pool.map(compile_alone, headers) if f]
    print(f"{len(headers)} installed headers compiled alone, {len(failures)} failed", flush=True)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--host-source", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--launcher", default="")
    parser.add_argument("--flags", default="")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="quor-install-") as scratch:
        scratch = pathlib.Path(scratch)
        prefix = scratch / "prefix"
        host_build = scratch / "host-build"
        run([args.cmake, "--install", args.build_dir, "--prefix", prefix])
        failures = headers_that_do_not_compile_alone(args.cxx, prefix / "include" / "quor")
        if failures:
            sys.exit("installed headers that do not compile on their own:\n" + "\n".join(failures))
        configure = [args.cmake, "-S", args.host_source, "-B", host_build, "-G", "Ninja",
                     f"-DCMAKE_PREFIX_PATH={prefix}", f"-DCMAKE_CXX_COMPILER={args.cxx}",
                     f"-DCMAKE_CXX_FLAGS={args.flags}", f"-DCMAKE_EXE_LINKER_FLAGS={args.flags}",
                     "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"]
        if args.launcher:
            configure.append(f"-DCMAKE_CXX_COMPILER_LAUNCHER={args.launcher}")
        run(configure)
        cache = (host_build / "CMakeCache.txt").read_text()
        quor_dir = next(line.split("=", 1)[1] for line in cache.splitlines()
                        if line.startswith("Quor_DIR:"))
        if not pathlib.Path(quor_dir).resolve().is_relative_to(prefix.resolve()):
            sys.exit(f"the package was found outside the install prefix: {quor_dir}")
        run([args.cmake, "--build", host_build])

        host = host_build / "installed_host"
        libraries = subprocess.run(["ldd", host], capture_output=True, text=True, check=True,
                                   timeout=STEP_TIMEOUT).stdout
        print(libraries)
        for name in ("libQuorSecureFtpServer.so", "libQuorOutside.so", "libQuorPlatform.so"):
            line = next((l for l in libraries.splitlines() if name in l), "")
            if str(prefix.resolve()) not in line:
                sys.exit(f"{name} is not loaded from the install prefix: {line!r}")

        root = scratch / "root"
        root.mkdir()
        (root / "hello.txt").write_text("hello\n")
        server = subprocess.Popen([host, root], stdout=subprocess.PIPE, text=True)
        try:
            port = read_port(server)
            if port is None:
                sys.exit("the host did not report a port")
            listing = subprocess.run(
                ["curl", "--silent", "--show-error", "--max-time", str(CLIENT_TIMEOUT),
                 f"ftp://host:secret@127.0.0.1:{port}/"],
                capture_output=True, text=True, timeout=CLIENT_TIMEOUT + 5)
            print(listing.stdout, listing.stderr)
            if listing.returncode != 0 or "hello.txt" not in listing.stdout:
                sys.exit("curl did not get the listing")
            # The host ends once the session has: a clean exit proves the shutdown path too.
            code = server.wait(timeout=CLIENT_TIMEOUT)
            if code != 0:
                sys.exit(f"the host exited with {code}")
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
    print("installed host served the client")


if __name__ == "__main__":
    main()
