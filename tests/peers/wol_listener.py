#!/usr/bin/python3
"""Receives Wake-on-LAN datagrams on UDP ports 9 and 7 (any address, the
broadcasts included) and prints one JSON line per datagram:
{"to": DESTINATION ADDRESS, "port": N, "data": HEX, "stamp": NANOSECONDS}.
The stamp is the kernel's time of arrival. The two ports are separate sockets
read one after the other, so datagrams that arrive while one is drained can be
printed out of order: a reader that cares about the order sorts by the stamp.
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
            received.append({"to": to, "port": sockets[s], "data": data.hex(), "stamp": stamp})
    for entry in sorted(received, key=lambda r: r["stamp"]):
        print(json.dumps(entry), flush=True)
