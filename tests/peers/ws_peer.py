#!/usr/bin/python3
"""A scriptable WebSocket television for tests, on Debian's python3-websockets
(not our code).

Usage: ws_peer.py ADDRESS PORT SCRIPT.json [CERT KEY]
With CERT and KEY it speaks wss. SCRIPT is a list of steps run on each
connection: {"send": TEXT}, {"send_binary": TEXT}, {"ping": true},
{"recv": true} (logs the next message), {"reply": OBJECT} (logs the next
message, then sends OBJECT with that message's "id" unless OBJECT has one),
{"serve": OBJECT} (the same for every message from then on),
{"sleep": S}, {"close": true}, {"drop": true},
{"stop_reading": C} (on the C-th connection only: reads nothing more, with a
receive buffer of 4 KB, and stays),
{"echo": N} (answers each of the next N messages at once, or every message
from then on when N is -1, with its id and {"echo": its payload}),
{"echo_batch": N} (takes N messages, then answers them the same way in the
reverse order, then echoes every later one at once),
{"send_large": N} (a JSON text of N bytes, one long string),
{"send_values": N} (a JSON array of N zeros),
{"send_channels": N} (an LG channel list answer with N channels, about
1.5 kB each, id "channels"),
{"flood": N, "times": K} (K JSON texts of N bytes, back to back),
{"lg_set": true or OPTIONS} (from then on answers like a paired set, whatever the
client sends first: "hello" with a greeting, "register" with "registered"
and client key KEY, every other message with its id and
{"returnValue": true, "echo": its payload}),
{"drop_after": N, "connection": C} (on the C-th connection only, counting
from 1: logs N more messages, then drops it),
{"lg": OPTIONS} (from then on answers every request as a registered LG set:
getPointerInputSocket with a socketPath on this peer, anything else with
returnValue true; OPTIONS "pointer_answer": OBJECT answers that request with
OBJECT instead, "pointer_silent": true leaves it unanswered, "drop_pointer_after": N drops the first pointer socket after
its N-th frame, "drop_pointer_delay": S seconds later (0 when absent), "pointer_fault":
{"at": STEP, "do": FAULT} makes the first pointer request or socket fail:
STEP "answer" (the request on the session), "upgrade" (the pointer socket's
WebSocket handshake) or "frame" (the pointer socket once open); FAULT "drop",
"garbage" (a text and a binary message that mean nothing, or an HTTP answer
that is no upgrade, then the drop), "silent" (not at "frame": a pointer
socket carries nothing back) or "stop_reading" (a receive buffer of 4 KB,
and nothing read from then on)). Connections to /resources/... are pointer sockets: every
frame received there is logged with "pointer" and its path, and the end of
the socket with "pointer_closed".
In both LG modes ("lg", "lg_set") a "subscribe" message is answered with the
uri's state under the subscription's id and kept; "unsubscribe" ends it
(logged "unsubscribed"). The volume's shape is the old one
({"volume":7,"muted":false,...}) or, with OPTIONS "volume_shape": "webos6",
webOS 6's {"volumeStatus":{...}}; "refuse_subscribe": true answers every
subscription with the set's error. Standard input takes one JSON command a
line: {"volume": N, "muted": B} (pushed to every volume subscription),
{"push": URI, "times": K} (K pushes of that uri's state, back to back),
{"drop": true} (every session dropped), {"pongs": false} (pings are left
unanswered from then on), {"silent": true} (nothing answered from then on,
pings included; the connections stay open).
Prints "ready", then one JSON line per event.
"""
import asyncio
import http
import json
import os
import socket
import stat
import ssl
import sys

import websockets


def say(event):
    print(json.dumps(event), flush=True)


POINTER_URI = "ssap://com.webos.service.networkinput/getPointerInputSocket"
VOLUME_URI = "ssap://audio/getVolume"
APP_URI = "ssap://com.webos.applicationManager/getForegroundAppInfo"
INFO_URI = "ssap://com.webos.service.connectionmanager/getinfo"
STATE = {"volume": 7, "muted": False, "app": "com.webos.app.livetv", "pongs": True, "silent": False}
subscriptions = []  # (ws, id, uri)
sessions = set()
pointer_sockets = 0
pointer_requests = 0
pointer_upgrades = 0
connections = 0


def large_text(size):
    return '{"big":"' + "x" * max(0, size - 10) + '"}'


def channel_list(count):
    channels = [{
        "channelId": "3_%d_%d_0_0_0_0" % (n, n), "channelNumber": str(n), "channelName": "Канал %d" % n,
        "channelMode": "Terrestrial", "channelType": "Terrestrial Digital TV", "channelTypeId": 1,
        "majorNumber": n, "minorNumber": 0, "programId": "%d" % n, "signalChannelId": "1_%d" % n,
        "sourceIndex": 1, "physicalNumber": 20 + n % 40, "serviceType": 1, "satelliteName": " ",
        "favoriteGroup": [], "imgUrl": "http://lgtvsdp.example/images/channel_%04d.png" % n,
        "imgUrl2": "", "display": 1, "skipped": False, "locked": False, "descrambled": True,
        "scrambled": False, "invisible": False, "specialService": False, "HDTV": n % 2 == 0,
        "Radio": False, "TV": True, "Data": False, "Invisible": False, "Numeric": False,
        "PrimaryCh": True, "configured": False, "shortCut": 0, "mediumQuality": "2K",
        "ipChanServerUrl": "", "payChanServerUrl": "", "CASystemIDList": {}, "CASystemIDListCount": 0,
        "groupIdList": [1, 2, 3], "channelGenreCode": "UNKNOWN", "favoriteIdxA": 250, "favoriteIdxB": 250,
        "favoriteIdxC": 250, "favoriteIdxD": 250, "lastUpdated": "2026-12-01T00:00:00Z",
    } for n in range(count)]
    return json.dumps({"type": "response", "id": "channels",
                       "payload": {"returnValue": True, "channelListCount": count, "channelList": channels}})


def echo_of(message):
    request = json.loads(message)
    return json.dumps({"type": "response", "id": request.get("id"), "payload": {"echo": request.get("payload")}})


def state_of(uri):
    if uri == VOLUME_URI:
        if LG_OPTIONS.get("volume_shape") == "webos6":
            return {"returnValue": True, "callerId": "com.webos.service.apiadapter", "volumeStatus": {
                "activeStatus": True, "adjustVolume": True, "maxVolume": 100, "muteStatus": STATE["muted"],
                "volume": STATE["volume"], "mode": "normal", "soundOutput": "tv_speaker"}}
        return {"returnValue": True, "scenario": "mastervolume_tv_speaker", "volume": STATE["volume"],
                "muted": STATE["muted"], "volumeMax": 100}
    if uri == APP_URI:
        return {"returnValue": True, "appId": STATE["app"], "windowId": "", "processId": ""}
    return {"returnValue": True, "subscribed": True}


async def lg_message(ws, request):
    """Answers what both LG modes answer alike; whether it did."""
    kind = request.get("type")
    if STATE["silent"]:
        return True
    if kind == "subscribe":
        if LG_OPTIONS.get("refuse_subscribe"):
            await ws.send(json.dumps({"type": "error", "id": request.get("id"), "error": "401 insufficient permissions",
                                      "payload": {"returnValue": False}}))
            return True
        subscriptions.append((ws, request.get("id"), request.get("uri")))
        await ws.send(json.dumps({"type": "response", "id": request.get("id"), "payload": state_of(request.get("uri"))}))
        return True
    if kind == "unsubscribe":
        subscriptions[:] = [s for s in subscriptions if not (s[0] is ws and s[1] == request.get("id"))]
        say({"unsubscribed": request.get("id")})
        return True
    if request.get("uri") == INFO_URI:
        await ws.send(json.dumps({"type": "response", "id": request.get("id"), "payload": {
            "returnValue": True, "wiredInfo": {"macAddress": "a8:23:fe:01:02:03"},
            "wifiInfo": {"macAddress": "a8:23:fe:01:02:04"}}}))
        return True
    return False


async def push(uri, times=1):
    for ws, id, subscribed in list(subscriptions):
        if subscribed != uri:
            continue
        for _ in range(times):
            try:
                await ws.send(json.dumps({"type": "response", "id": id, "payload": state_of(uri)}))
            except websockets.ConnectionClosed:
                break
    say({"pushed": uri, "times": times})


async def control():
    """Commands on standard input, a JSON object a line."""
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while line := await reader.readline():
        command = json.loads(line)
        if "volume" in command:
            STATE["volume"] = command["volume"]
            STATE["muted"] = command.get("muted", STATE["muted"])
            await push(VOLUME_URI)
        elif "push" in command:
            await push(command["push"], command.get("times", 1))
        elif "drop" in command:
            for ws in list(sessions):
                ws.transport.abort()
            subscriptions.clear()
            say({"dropped_all": True})
        elif "pongs" in command:
            STATE["pongs"] = command["pongs"]
            say({"pongs": command["pongs"]})
        elif "silent" in command:
            STATE["silent"] = command["silent"]
            say({"silent": command["silent"]})


async def received(ws):
    message = await ws.recv()
    say({"received": message, "text": isinstance(message, str)})
    return message


def pointer_fault(at, count):
    """The fault to make at this step, if it is the first of its kind (said)."""
    fault = LG_OPTIONS.get("pointer_fault") or {}
    if fault.get("at") != at or count != 1:
        return None
    say({"pointer_fault": at, "do": fault.get("do")})
    return fault.get("do")


async def stop_reading(transport, what):
    sock = transport.get_extra_info("socket")
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    transport.pause_reading()
    # Over TLS that pauses only what is handed up: the TCP transport below
    # would go on reading into the TLS layer's buffers.
    tcp = getattr(getattr(transport, "_ssl_protocol", None), "_transport", None)
    if tcp is not None:
        tcp.pause_reading()
    say({"stopped_reading": what})
    await asyncio.sleep(3600)


async def end_connection(ws, fault):
    """Drops the connection for "drop", or sends garbage and drops it for
    "garbage"; whether it did."""
    if fault == "garbage":
        await ws.send("garbage {")
        await ws.send(b"\x01\x02")
    if fault in ("drop", "garbage"):
        ws.transport.abort()
        return True
    return False


class Protocol(websockets.WebSocketServerProtocol):
    """Makes the first pointer socket's handshake fail when asked to, and
    leaves pings unanswered when told to."""

    async def pong(self, data=b""):
        if STATE["pongs"] and not STATE["silent"]:
            await super().pong(data)
        else:
            say({"ping_unanswered": True})

    async def process_request(self, path, request_headers):
        global pointer_upgrades
        if not path.startswith("/resources/"):
            return None
        pointer_upgrades += 1
        fault = pointer_fault("upgrade", pointer_upgrades)
        if fault == "drop":
            self.transport.abort()
            return http.HTTPStatus.INTERNAL_SERVER_ERROR, [], b""
        if fault == "garbage":
            return http.HTTPStatus.OK, [], b"garbage {"
        if fault == "silent":
            await asyncio.sleep(3600)
        if fault == "stop_reading":
            await stop_reading(self.transport, path)
        return None


async def pointer_socket(ws, path):
    global pointer_sockets
    pointer_sockets += 1
    drop_after = LG_OPTIONS.get("drop_pointer_after") if pointer_sockets == 1 else None
    say({"pointer_connected": path})
    fault = pointer_fault("frame", pointer_sockets)
    if await end_connection(ws, fault):
        return
    if fault == "stop_reading":
        return await stop_reading(ws.transport, path)
    frames = 0
    try:
        async for message in ws:
            say({"pointer": path, "received": message if isinstance(message, str) else message.decode("latin-1"),
                 "text": isinstance(message, str)})
            frames += 1
            if frames == drop_after:
                await asyncio.sleep(LG_OPTIONS.get("drop_pointer_delay", 0))
                ws.transport.abort()
                say({"pointer_dropped": path})
                return
    except websockets.ConnectionClosed:
        pass  # the client went without a Close message, as it may
    say({"pointer_closed": path})


async def serve_lg(ws, options):
    try:
        await answer_as_lg(ws, options)
    except websockets.ConnectionClosed:
        pass


async def answer_as_lg(ws, options):
    global pointer_requests
    if pointer_requests == 0 and LG_OPTIONS.get("pointer_fault") == {"at": "answer", "do": "stop_reading"}:
        # Before the request for the pointer socket can be read; it counts
        # as the first one.
        pointer_requests += 1
        pointer_fault("answer", pointer_requests)
        return await stop_reading(ws.transport, "session")
    async for message in ws:
        say({"received": message, "text": isinstance(message, str)})
        request = json.loads(message)
        if await lg_message(ws, request):
            continue
        if request.get("uri") == POINTER_URI:
            pointer_requests += 1
            fault = pointer_fault("answer", pointer_requests)
            if await end_connection(ws, fault):
                return
            if fault == "silent":
                continue
        if request.get("uri") == POINTER_URI and options.get("pointer_silent"):
            continue
        if request.get("uri") == POINTER_URI:
            answer = dict(options.get("pointer_answer") or {
                "type": "response",
                "payload": {"returnValue": True,
                            "socketPath": "%s://%s:%s/resources/%d/netinput.pointer.sock" % (
                                "wss" if len(sys.argv) > 5 else "ws", sys.argv[1], sys.argv[2], pointer_sockets + 1)}})
        else:
            answer = {"type": "response", "payload": {"returnValue": True}}
        answer.setdefault("id", request.get("id"))
        await ws.send(json.dumps(answer))


async def handler(ws, path):
    try:
        await serve(ws, path)
    except websockets.ConnectionClosed:
        pass  # the client went, with or without a Close message: nothing to report


async def serve(ws, path):
    if path.startswith("/resources/"):
        return await pointer_socket(ws, path)
    global connections
    connections += 1
    connection = connections
    sessions.add(ws)
    try:
        await run_script(ws, path, connection)
    finally:
        sessions.discard(ws)
        say({"connection_closed": connection})


async def run_script(ws, path, connection):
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
        elif "lg" in step:
            await serve_lg(ws, step["lg"])
            return
        elif "echo" in step:
            count = step["echo"]
            while count != 0:
                await ws.send(echo_of(await received(ws)))
                count -= 1
        elif "echo_batch" in step:
            batch = [await received(ws) for _ in range(step["echo_batch"])]
            for message in reversed(batch):
                await ws.send(echo_of(message))
            while True:
                await ws.send(echo_of(await received(ws)))
        elif "lg_set" in step:
            try:
                async for message in ws:
                    say({"received": message, "text": isinstance(message, str)})
                    request = json.loads(message)
                    if STATE["silent"]:
                        continue
                    if request.get("type") not in ("hello", "register") and await lg_message(ws, request):
                        continue
                    if request.get("type") == "hello":
                        answer = {"type": "hello", "payload": {"protocolVersion": 1, "deviceType": "tv"}}
                    elif request.get("type") == "register":
                        answer = {"type": "registered", "id": request.get("id"), "payload": {"client-key": "KEY"}}
                    else:
                        answer = {"type": "response", "id": request.get("id"),
                                  "payload": {"returnValue": True, "echo": request.get("payload")}}
                    await ws.send(json.dumps(answer))
            except websockets.ConnectionClosed:
                pass
            return
        elif "send_large" in step:
            await ws.send(large_text(step["send_large"]))
        elif "send_values" in step:
            await ws.send("[" + ",".join("0" * step["send_values"]) + "]")
        elif "send_channels" in step:
            await ws.send(channel_list(step["send_channels"]))
        elif "flood" in step:
            text = large_text(step["flood"])
            for _ in range(step["times"]):
                await ws.send(text)
        elif "drop_after" in step:
            if step["connection"] == connection:
                for _ in range(step["drop_after"]):
                    await received(ws)
                ws.transport.abort()
                say({"dropped": connection})
                return
        elif "stop_reading" in step:
            if step["stop_reading"] == connection:
                sock = ws.transport.get_extra_info("socket")
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                ws.transport.pause_reading()
                say({"stopped_reading": connection})
                await asyncio.sleep(3600)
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
    async with websockets.serve(handler, sys.argv[1], int(sys.argv[2]), ssl=context, ping_interval=None,
                                create_protocol=Protocol):
        print("ready", flush=True)
        # Held: the loop keeps only a weak reference to a task.
        controlling = asyncio.create_task(control()) if stat.S_ISFIFO(os.fstat(0).st_mode) else None
        await asyncio.Future()
        del controlling


SCRIPT = json.load(open(sys.argv[3]))
LG_OPTIONS = next((step.get("lg") or step.get("lg_set") for step in SCRIPT
                   if isinstance(step.get("lg") or step.get("lg_set"), dict)), {})
asyncio.run(main())
