#!/usr/bin/python3
# Test FTP server on 127.0.0.1 and a free port, printed as the first line on stdout.
# --silent: accept connections and never answer.
import argparse, socket, sys, time

p = argparse.ArgumentParser()
p.add_argument("--root", default=".")
p.add_argument("--user", default="user")
p.add_argument("--password", default="secret")
p.add_argument("--silent", action="store_true")
a = p.parse_args()

if a.silent:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print(s.getsockname()[1], flush=True)
    held = []
    while True:
        c, _ = s.accept()
        held.append(c)

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
import logging
logging.basicConfig(level=logging.CRITICAL)

auth = DummyAuthorizer()
auth.add_user(a.user, a.password, a.root, perm="elr")
handler = FTPHandler
handler.authorizer = auth
handler.auth_failed_timeout = 0.1
server = FTPServer(("127.0.0.1", 0), handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
