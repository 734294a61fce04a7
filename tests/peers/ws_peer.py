#!/usr/bin/python3
"""A scriptable WebSocket television for tests, on Debian's python3-websockets
(not our code).

Usage: ws_peer.py ADDRESS PORT SCRIPT.json [CERT KEY]
With CERT and KEY it speaks wss. SCRIPT is a list of steps run on each
connection: {"send": TEXT}, {"send_binary": TEXT}, {"ping": true},
{"recv": true} (logs the next message), {"reply": OBJECT} (logs the next
message, then sends OBJECT with that message's "id" unless OBJECT has one),
{"serve": OBJECT} (the same for every message from then on),
{"sleep": S}, {"close": true}, {"drop": true}. Prints "ready", then one JSON line per event.
"""
import asyncio
import json
import ssl
import sys

import websockets


def say(event):
    print(json.dumps(event), flush=True)


async def handler(ws, path):
    say({"connected": path, "headers": {k.lower(): v for k, v in ws.request_headers.raw_items()}})
    for step in SCRIPT:
        if "send" in step:
            await ws.send(step["send"])
        elif "send_binary" in step:
            await ws.send(step["send_binary"].encode())
        elif "ping" in step:
            await ws.ping()
        elif "recv" in step:
            message = await ws.recv()
            say({"received": message if isinstance(message, str) else message.decode("latin-1"),
                 "text": isinstance(message, str)})
        elif "reply" in step:
            message = await ws.recv()
            say({"received": message, "text": isinstance(message, str)})
            answer = dict(step["reply"])
            answer.setdefault("id", json.loads(message).get("id"))
            await ws.send(json.dumps(answer))
        elif "serve" in step:
            async for message in ws:
                say({"received": message, "text": isinstance(message, str)})
                answer = dict(step["serve"])
                answer.setdefault("id", json.loads(message).get("id"))
                await ws.send(json.dumps(answer))
            return
        elif "sleep" in step:
            await asyncio.sleep(step["sleep"])
        elif "close" in step:
            await ws.close()
            return
        elif "drop" in step:
            ws.transport.abort()
            return
    await asyncio.sleep(3600)


async def main():
    context = None
    if len(sys.argv) > 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
    async with websockets.serve(handler, sys.argv[1], int(sys.argv[2]), ssl=context, ping_interval=None):
        print("ready", flush=True)
        await asyncio.Future()


SCRIPT = json.load(open(sys.argv[3]))
asyncio.run(main())
