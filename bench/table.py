#!/usr/bin/env python3
"""One table of a ./quor bench run: the FTP figures (bench/ftp/bench.py --json) with quorftpd
beside vsftpd, pure-ftpd and pyftpdlib, and the POP3 figures (bench/pop3/bench.py --json)
with quorpop beside poplib, curl and fetchmail. The last column sets ours against the best
peer of the row: above 1 means ahead (for a rate, ours / best; for a time or CPU, best / ours).

    python3 bench/table.py FTP.json POP3.json
"""

import json
import sys

FTP_PEERS = ("vsftpd", "pure-ftpd", "pyftpdlib")
POP3_PEERS = ("poplib", "curl", "fetchmail")


def higher_is_better(metric):
    return any(word in metric for word in ("MB/s", "files/s", "uploads/s", "sessions/s"))


def ahead(ours, peers, higher):
    peers = [p for p in peers if p]
    if not ours or not peers:
        return "-"
    best = max(peers) if higher else min(peers)
    return "%.2f" % (ours / best if higher else best / ours)


def ftp_rows(results):
    """(figure, ours, {peer: value}, higher) per metric and variant."""
    for name in results:
        if not name.startswith("quorftpd"):
            continue
        variant = name[len("quorftpd"):]
        for metric, ours in results[name].items():
            peers = {peer: results.get(peer + variant, {}).get(metric) for peer in FTP_PEERS}
            yield "FTP %s%s" % (metric, " (" + variant[1:] + ")" if variant else ""), ours, peers, \
                higher_is_better(metric)


def pop3_rows(figures):
    for label, walls in figures.items():
        peers = {peer: walls.get(peer) for peer in POP3_PEERS}
        for ours in ("quorpop", "maildir"):
            if ours in walls:
                yield "POP3 %s (%s)" % (label, ours), walls[ours], peers, False


def main():
    ftp = json.load(open(sys.argv[1])) if len(sys.argv) > 1 else {}
    pop3 = json.load(open(sys.argv[2])) if len(sys.argv) > 2 else {}
    peers = FTP_PEERS + POP3_PEERS
    print("\n%-58s %10s" % ("figure", "ours") + "".join("%11s" % p for p in peers) + "  vs best peer")
    for figure, ours, values, higher in list(ftp_rows(ftp)) + list(pop3_rows(pop3)):
        cells = "".join("%11s" % ("%.4g" % values[p] if values.get(p) else "") for p in peers)
        print("%-58s %10.4g%s  %s" % (figure, ours, cells, ahead(ours, values.values(), higher)))


if __name__ == "__main__":
    main()
