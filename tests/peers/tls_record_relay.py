#!/usr/bin/python3
"""Passes one TCP connection through to a TLS server and reports every TLS
record on the way, from the record headers alone (nothing is decrypted).

Usage: tls_record_relay.py ADDRESS PORT UPSTREAM_ADDRESS UPSTREAM_PORT
Prints "ready", then one JSON line per record,
{"from": "client"|"server", "type": T, "length": N, "read": R}, where R
counts that side's reads (records that came in one read share it), and
{"end": true} once the client has gone.
"""
import asyncio
import json
import sys


def say(event):
    print(json.dumps(event), flush=True)


async def pipe(reader, writer, side):
    pending = b""
    reads = 0
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            reads += 1
            pending += data
            while len(pending) >= 5:
                length = int.from_bytes(pending[3:5], "big")
                if len(pending) < 5 + length:
                    break
                say({"from": side, "type": pending[0], "length": length, "read": reads})
                pending = pending[5 + length:]
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def relay(client_reader, client_writer):
    server_reader, server_writer = await asyncio.open_connection(sys.argv[3], int(sys.argv[4]))
    upstream = asyncio.create_task(pipe(server_reader, client_writer, "server"))
    await pipe(client_reader, server_writer, "client")
    upstream.cancel()
    say({"end": True})


async def main():
    server = await asyncio.start_server(relay, sys.argv[1], int(sys.argv[2]))
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
