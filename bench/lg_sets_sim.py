#!/usr/bin/python3
"""Many simulated LG sets in one process: each address answers like a paired
set on wss port 3001 (a greeting to "hello", "registered" to "register", and
a response with the volume to every request).

Usage: lg_sets_sim.py CERT KEY ADDRESS...
Prints "ready" once every address listens.
"""
import asyncio
import json
import ssl
import sys

import websockets


async def answer(ws, path):
    try:
        async for text in ws:
            request = json.loads(text)
            kind = request.get("type")
            if kind == "hello":
                reply = {"type": "hello", "payload": {"protocolVersion": 1, "deviceType": "tv"}}
            elif kind == "register":
                reply = {"type": "registered", "payload": {"client-key": "KEY"}}
            else:
                reply = {"type": "response", "payload": {"returnValue": True, "volume": 7, "muted": False}}
            reply["id"] = request.get("id")
            await ws.send(json.dumps(reply))
    except websockets.ConnectionClosed:
        pass


async def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    servers = [await websockets.serve(answer, address, 3001, ssl=context, ping_interval=None, compression=None)
               for address in sys.argv[3:]]
    print("ready", flush=True)
    await asyncio.Future()
    del servers


asyncio.run(main())
