#!/usr/bin/python3
"""Television peers for discovery tests, none of them our code.

Usage: lan_peers.py CONFIG.json LOG

CONFIG holds:
  "ssdp":   [{"from": ADDR, "reply": TEXT or "reply_b64": B64, "delay": S,
              "once": BOOL}]  answer each M-SEARCH from ADDR (after S s)
  "http":   [{"bind": ADDR, "port": N, "body": TEXT, "mode": "ok"|"silent"|
              "endless"|"raw"|"close"}]  a description server (HTTP/1.0,
              closes after; "raw" sends body as the whole answer, "close"
              closes at once)
  "listen": [{"bind": ADDR, "port": N}]  accepts connections, says nothing
  "ssdp_flood": {"count": N, "prefix": "A.B", "reply": TEXT, "delay": S,
                 "seconds": T}
            answer each M-SEARCH, S s later, with N forged datagrams from
            A.B.x.y (raw socket; "ADDR" in TEXT becomes the forged address),
            the N sent again and again for T s when T is given
LOG gets one JSON line per request seen. Prints "ready" once listening.
"""
import base64
import json
import socket
import struct
import sys
import threading
import time

config = json.load(open(sys.argv[1]))
log_lock = threading.Lock()


def log(entry):
    with log_lock, open(sys.argv[2], "a") as f:
        f.write(json.dumps(entry) + "\n")


def ssdp():
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("", 1900))
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                        struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton("0.0.0.0")))
    senders = []
    for r in config["ssdp"]:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 16)
        s.bind((r["from"], 0))
        senders.append(s)
    answered = set()
    flood = config.get("ssdp_flood")
    ready.set()
    while True:
        data, addr = listener.recvfrom(65536)
        log({"ssdp": data.decode("latin-1"), "from": addr[0], "at": time.monotonic()})
        for i, r in enumerate(config["ssdp"]):
            if r.get("once") and i in answered:
                continue
            answered.add(i)
            payload = base64.b64decode(r["reply_b64"]) if "reply_b64" in r else r["reply"].encode()
            threading.Timer(r.get("delay", 0), senders[i].sendto, (payload, addr)).start()
        if flood:
            threading.Timer(flood.get("delay", 0), forge, (flood, addr)).start()


def forge(flood, addr):
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    packets = []
    for i in range(flood["count"]):
        source = "%s.%d.%d" % (flood["prefix"], i // 250, i % 250 + 1)
        payload = flood["reply"].replace("ADDR", source).encode()
        datagram = struct.pack("!HHHH", 1900, addr[1], 8 + len(payload), 0) + payload
        header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(datagram), 0, 0, 64, socket.IPPROTO_UDP, 0,
                             socket.inet_aton(source), socket.inet_aton(addr[0]))
        packets.append(header + datagram)
    until = time.monotonic() + flood.get("seconds", 0)
    while True:
        for packet in packets:
            raw.sendto(packet, (addr[0], 0))
        if time.monotonic() >= until:
            break
    log({"flood_ended": time.monotonic()})
    raw.close()


def http(server):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((server["bind"], server["port"]))
    listener.listen(16)

    def serve(conn):
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                break
            request += chunk
        log({"http": request.decode("latin-1"), "bind": server["bind"], "port": server["port"]})
        mode = server.get("mode", "ok")
        if mode == "silent":
            time.sleep(30)
        elif mode == "endless":
            try:
                conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
                while True:
                    conn.sendall(b"<x>" * 100)
                    time.sleep(0.05)
            except OSError:
                pass
        elif mode == "raw":
            conn.sendall(base64.b64decode(server["body_b64"]) if "body_b64" in server else server["body"].encode())
        elif mode == "close":
            pass
        else:
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + server["body"].encode())
        conn.close()

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def listen(listener):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((listener["bind"], listener["port"]))
    s.listen(64)
    while True:
        conn, _ = s.accept()
        log({"accepted": listener["bind"], "port": listener["port"]})
        conn.close()


ready = threading.Event()
if config.get("ssdp"):
    threading.Thread(target=ssdp, daemon=True).start()
    ready.wait()
for server in config.get("http", []):
    threading.Thread(target=http, args=(server,), daemon=True).start()
for listener in config.get("listen", []):
    threading.Thread(target=listen, args=(listener,), daemon=True).start()
time.sleep(0.3)
print("ready", flush=True)
while True:
    time.sleep(3600)
