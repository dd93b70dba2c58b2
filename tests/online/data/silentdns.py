#!/usr/bin/python3
# A name server on 127.0.0.1:53 that takes every question, over UDP and TCP, and never
# answers. Writes "ready" to the file given once it listens.
import select, socket, sys

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 53))
tcp = socket.socket()
tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tcp.bind(("127.0.0.1", 53))
tcp.listen(64)
with open(sys.argv[1], "w") as f:
    f.write("ready\n")
held = []
while True:
    ready, _, _ = select.select([udp, tcp], [], [])
    if udp in ready:
        udp.recvfrom(4096)
    if tcp in ready:
        held.append(tcp.accept()[0])
