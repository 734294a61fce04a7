#!/usr/bin/python3
"""Receives Wake-on-LAN datagrams on UDP ports 9 and 7 (any address, the
broadcasts included) and prints one JSON line per datagram, in the order the
kernel received them: {"to": DESTINATION ADDRESS, "port": N, "data": HEX}.
Prints "ready" once listening. Plain sockets; not our code.
"""
import json
import select
import socket
import struct
import sys

SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)

sockets = {}
for port in (9, 7):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.bind(("0.0.0.0", port))
    sockets[s] = port
print("ready", flush=True)

while True:
    readable, _, _ = select.select(list(sockets), [], [], 0.2)
    received = []
    for s in readable:
        while True:
            try:
                data, ancillary, _, _ = s.recvmsg(2048, 256, socket.MSG_DONTWAIT)
            except BlockingIOError:
                break
            to, stamp = None, 0
            for level, kind, value in ancillary:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                    to = socket.inet_ntoa(value[8:12])
                elif level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds, nanos = struct.unpack("qq", value[:16])
                    stamp = seconds * 10**9 + nanos
            received.append((stamp, {"to": to, "port": sockets[s], "data": data.hex()}))
    for _, entry in sorted(received, key=lambda r: r[0]):
        print(json.dumps(entry), flush=True)
