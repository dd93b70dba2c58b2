#!/usr/bin/python3
# Test FTP server on 127.0.0.1 and a free port, printed as the first line on stdout.
# --silent: accept connections and never answer.
import argparse, socket, sys, time

p = argparse.ArgumentParser()
p.add_argument("--root", default=".")
p.add_argument("--user", default="user")
p.add_argument("--password", default="secret")
p.add_argument("--silent", action="store_true")
# NAME:BYTES:short sends only BYTES of NAME and reports success;
# NAME:BYTES:abort fails the transfer after BYTES.
p.add_argument("--half", default="")
# Hostile behaviour: NAME trickles at 3 bytes a second; NAME never ends; LIST answers with
# the lines of a file.
p.add_argument("--trickle", default="")
p.add_argument("--endless", default="")
p.add_argument("--listing", default="")
# NAME:RATE sends NAME at RATE bytes a second.
p.add_argument("--throttle", default="")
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

from pyftpdlib.filesystems import AbstractedFS


class HalfFile:
    def __init__(self, f, limit, abort):
        self.f, self.limit, self.abort, self.sent = f, limit, abort, 0
        self.name, self.closed = f.name, False

    def read(self, n=-1):
        if self.sent >= self.limit:
            if self.abort:
                raise OSError(5, "read error on the server")
            return b""
        data = self.f.read(min(n if n > 0 else self.limit, self.limit - self.sent))
        self.sent += len(data)
        return data

    def close(self):
        self.closed = True
        self.f.close()


class TrickleFile(HalfFile):
    def __init__(self, f):
        super().__init__(f, 1 << 40, False)

    def read(self, n=-1):
        time.sleep(1)
        return self.f.read(3)


class ThrottledFile(HalfFile):
    def __init__(self, f, rate):
        super().__init__(f, 1 << 40, False)
        self.chunk = max(1, rate // 4)

    def read(self, n=-1):
        time.sleep(0.25)
        return self.f.read(self.chunk)


class EndlessFile(HalfFile):
    def __init__(self, f):
        super().__init__(f, 1 << 40, False)

    def read(self, n=-1):
        return b"9" * (n if 0 < n < 65536 else 65536)


class HalfFS(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        if a.listing:
            with open(a.listing, "rb") as f:
                for line in f.read().split(b"\n"):
                    yield line.decode("latin-1") + "\r\n"
            return
        yield from super().format_list(basedir, listing, ignore_err)

    def open(self, filename, mode):
        f = super().open(filename, mode)
        if "r" in mode and a.trickle and filename.endswith("/" + a.trickle):
            return TrickleFile(f)
        if "r" in mode and a.endless and filename.endswith("/" + a.endless):
            return EndlessFile(f)
        if "r" in mode and a.throttle:
            name, rate = a.throttle.split(":")
            if filename.endswith("/" + name):
                return ThrottledFile(f, int(rate))
        if a.half and "r" in mode:
            name, limit, how = a.half.split(":")
            if filename.endswith("/" + name):
                return HalfFile(f, int(limit), how == "abort")
        return f


auth = DummyAuthorizer()
auth.add_user(a.user, a.password, a.root, perm="elr")
handler = FTPHandler
handler.authorizer = auth
handler.abstracted_fs = HalfFS
handler.auth_failed_timeout = 0.1
server = FTPServer(("127.0.0.1", 0), handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
