#!/usr/bin/env python3
"""An FTP server in Python: users from a dict, and files made up when they are asked for.

    PYTHONPATH=build-release/python python3 examples/python/ftp_server.py ROOT [PORT]

Serves ROOT on 127.0.0.1; a name "gen-N" that is no file of ROOT downloads as N bytes."""
import sys

import quor

USERS = {"ann": "secret", "bob": "hunter2"}
MOST_GENERATED = 64 << 20  # a client's number must not decide how much memory we take


class Handler:
    def Login(self, request, response):
        user = request.Session.User
        if USERS.get(user.Name) != user.Password:
            response.Status = 530
            response.StatusText = "Login incorrect."

    def Retrieve(self, request, response):
        name = request.Parameters.Item(1).rsplit("/", 1)[-1]
        size = name[4:]
        if response.Data is not None or not name.startswith("gen-") or not size.isdigit() \
                or int(size) > MOST_GENERATED:
            return  # a real file, or the engine's refusal stands
        data = bytes(i % 251 for i in range(int(size)))
        stream = quor.create("Quor.QuorStream")
        stream.Write(data, len(data))
        stream.Position = 0
        response.Data = stream
        response.Status = 150
        response.StatusText = f"Opening BINARY mode data connection for {name} ({size} bytes)."


def main():
    server = quor.create("Quor.SecureFtpServer")
    server.Authentication = quor.constants.atNone  # plain FTP: no certificate here
    quor.advise(server, Handler())
    server.Start(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 2121, "127.0.0.1")
    print("ready", server.LocalPort, flush=True)
    quor.run()


if __name__ == "__main__":
    main()
