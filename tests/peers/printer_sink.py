#!/usr/bin/python3
"""A raw-printing peer for tests: listens on ADDRESS:PORT.

collect: reads each connection to its end and saves its bytes in
         OUT_DIR/conn-N, then prints "conn N LENGTH".
stall:   accepts one connection, prints "accepted" and never reads.
silent:  accepts one connection, prints "accepted", answers nothing, reads
         what comes, and prints "ended T" (T: seconds on the monotonic
         clock) when the other side closes it.
Prints "ready" once it listens.
"""
import os
import socket
import sys
import time


def main():
    mode, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if mode == "stall":
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind((address, port))
    listener.listen(8)
    print("ready", flush=True)

    if mode == "silent":
        conn, _ = listener.accept()
        print("accepted", flush=True)
        try:
            while conn.recv(1 << 16):
                pass
        except OSError:
            pass
        print("ended %.6f" % time.monotonic(), flush=True)
        while True:
            time.sleep(3600)

    if mode == "stall":
        conn, _ = listener.accept()
        print("accepted", flush=True)
        while True:
            time.sleep(3600)

    out_dir = sys.argv[4]
    n = 0
    while True:
        conn, _ = listener.accept()
        chunks = []
        while True:
            chunk = conn.recv(1 << 16)
            if not chunk:
                break
            chunks.append(chunk)
        conn.close()
        data = b"".join(chunks)
        n += 1
        with open(os.path.join(out_dir, "conn-%d" % n), "wb") as f:
            f.write(data)
        print("conn %d %d" % (n, len(data)), flush=True)


if __name__ == "__main__":
    main()
