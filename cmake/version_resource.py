#!/usr/bin/env python3
"""Writes a VS_VERSIONINFO structure (the Windows version resource layout) to a file.

usage: version_resource.py OUT VERSION NAME=VALUE...

VERSION is up to four dot-separated numbers; the pairs become the strings of the string
table 040904e4. Our shared libraries carry the result in an ELF section, so the support
report reads their versions the way it reads those of Windows libraries.
"""
import struct
import sys


def block(key, value=b"", value_length=0, text=False, children=b""):
    encoded_key = (key + "\0").encode("utf-16-le")
    head_len = 6 + len(encoded_key)
    pad = b"\0" * ((4 - head_len % 4) % 4)
    body = encoded_key + pad + value
    if children:
        body += b"\0" * ((4 - (6 + len(body)) % 4) % 4) + children
    length = 6 + len(body)
    data = struct.pack("<HHH", length, value_length, 1 if text else 0) + body
    return data + b"\0" * ((4 - len(data) % 4) % 4)


def string_entry(name, value):
    encoded = (value + "\0").encode("utf-16-le")
    return block(name, encoded, len(encoded) // 2, text=True)


def version_info(version, strings):
    parts = [int(p) for p in version.split(".")][:4]
    parts += [0] * (4 - len(parts))
    ms = parts[0] << 16 | parts[1]
    ls = parts[2] << 16 | parts[3]
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, ms, ls, ms, ls, 0x3F, 0, 0, 2, 0, 0, 0)
    table = block("040904e4", children=b"".join(string_entry(k, v) for k, v in strings))
    string_info = block("StringFileInfo", text=True, children=table)
    translation = block("Translation", struct.pack("<HH", 0x409, 1252), 4)
    var_info = block("VarFileInfo", text=True, children=translation)
    return block("VS_VERSION_INFO", fixed, len(fixed), children=string_info + var_info)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    pairs = [arg.split("=", 1) for arg in sys.argv[3:]]
    with open(sys.argv[1], "wb") as out:
        out.write(version_info(sys.argv[2], pairs))
