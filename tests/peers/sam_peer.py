#!/usr/bin/python3
"""A scriptable Samsung television for tests, on Debian's python3-websockets
(its sans-I/O protocol; the sockets are plain asyncio). Not our code.

Usage: sam_peer.py ADDRESS CONFIG.json [CERT KEY]

CONFIG holds:
  "wss":  "channel" (the control channel over TLS on 8002, with CERT and
          KEY: a self-signed certificate for another name), "broken" (8002
          accepts and answers something that is not TLS), or absent (8002
          refuses). A silent 8002 is made by the test (packets dropped).
  "ws":   true: the control channel over plain TCP on 8001 as well.
  "rest": REST answers on 8001 (HTTP/1.0, the connection closed after):
          {"device": JSON or "device_raw": TEXT for GET /api/v2/,
           "apps": {ID: {"status": N, "body": TEXT}} for GET
           /api/v2/applications/ID (404 when absent),
           "close": {ID: N} status for DELETE of the same (200 when absent)}
  "channels": a list of scripts, one for each channel connection in turn
          (the last one serves every later connection). Steps:
          {"event": OBJECT}  send OBJECT as a JSON text message
          {"text": TEXT} / {"binary": TEXT}  send a text / binary message
          {"sleep": S}   {"wait_message": true}  wait for the next message
          {"close": true}  send a Close message   {"drop": true}  drop TCP
          {"end": true}  end the TCP connection cleanly, without a Close
          {"stop_reading": true}  read nothing more, with a receive buffer
          of 4 KB, and keep the connection
          After its script a channel stays open and records what comes.
  "installed_apps": a list of app records: a channel answers the question
          for them ("ed.installedApp.get") with the set's event carrying
          them; without it the question goes unanswered, as on newer sets.

Prints "ready", then one JSON line per event: {"connected": PATH, "port": P,
"conn": N}, {"received": TEXT, "conn": N}, {"binary": N}, {"ping": HEX,
"conn": N}, {"closed": N, "how": "close"|"eof"|"dropped"},
{"rest": REQUEST TEXT}. Each line has "t", seconds on the monotonic clock.
"""
import asyncio
import json
import socket
import ssl
import sys
import time

from websockets.frames import Opcode
from websockets.server import ServerConnection

config = json.load(open(sys.argv[2]))
connections = 0


def say(event):
    event["t"] = time.monotonic()
    print(json.dumps(event), flush=True)


async def flush(writer, connection):
    for data in connection.data_to_send():
        if data:
            writer.write(data)
        elif writer.can_write_eof():
            writer.write_eof()
    await writer.drain()


async def read_head(reader):
    try:
        return await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError, ConnectionError):
        return None


def answer_app_list(connection, text):
    try:
        message = json.loads(text)
    except ValueError:
        return
    params = message.get("params") if isinstance(message, dict) else None
    if not isinstance(params, dict) or params.get("event") != "ed.installedApp.get" or "installed_apps" not in config:
        return
    connection.send_text(json.dumps({"event": "ed.installedApp.get", "from": "host",
                                     "data": {"data": config["installed_apps"]}}).encode())


async def channel(reader, writer, head, port):
    global connections
    number = connections
    connections += 1
    scripts = config.get("channels") or [[]]
    script = scripts[min(number, len(scripts) - 1)]
    connection = ServerConnection()
    connection.receive_data(head)
    request = connection.events_received()[0]
    connection.send_response(connection.accept(request))
    await flush(writer, connection)
    say({"connected": request.path, "port": port, "conn": number})
    messages = asyncio.Queue()
    ended = asyncio.Event()

    async def receive():
        how = "eof"
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    connection.receive_eof()
                    break
                connection.receive_data(data)
                for frame in connection.events_received():
                    if frame.opcode is Opcode.TEXT:
                        text = frame.data.decode("utf-8", "replace")
                        say({"received": text, "conn": number})
                        messages.put_nowait(text)
                        answer_app_list(connection, text)
                    elif frame.opcode is Opcode.BINARY:
                        say({"binary": len(frame.data), "conn": number})
                    elif frame.opcode is Opcode.PING:
                        say({"ping": frame.data.hex(), "conn": number})
                    elif frame.opcode is Opcode.CLOSE:
                        how = "close"
                await flush(writer, connection)
        except ConnectionError:
            how = "dropped"
        say({"closed": number, "how": how})
        ended.set()

    receiving = asyncio.create_task(receive())
    try:
        for step in script:
            if "event" in step:
                connection.send_text(json.dumps(step["event"]).encode())
            elif "text" in step:
                connection.send_text(step["text"].encode())
            elif "binary" in step:
                connection.send_binary(step["binary"].encode())
            elif "sleep" in step:
                await asyncio.sleep(step["sleep"])
            elif "wait_message" in step:
                await messages.get()
            elif "close" in step:
                connection.send_close()
            elif "drop" in step:
                writer.transport.abort()
                break
            elif "end" in step:
                writer.close()
                break
            elif "stop_reading" in step:
                receiving.cancel()
                sock = writer.get_extra_info("socket")
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                writer.transport.pause_reading()
                # Over TLS that pauses only what is handed up: the TCP
                # transport below would go on reading into the TLS layer's
                # buffers.
                tcp = getattr(getattr(writer.transport, "_ssl_protocol", None), "_transport", None)
                if tcp is not None:
                    tcp.pause_reading()
                say({"stopped_reading": number})
                await asyncio.sleep(3600)
            await flush(writer, connection)
        await ended.wait()
    except ConnectionError:
        pass
    finally:
        receiving.cancel()
        writer.close()


def rest_answer(head):
    rest = config.get("rest", {})
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split(" ")
    method, path = (parts + ["", ""])[:2]
    if method == "GET" and path == "/api/v2/":
        body = rest.get("device_raw", json.dumps(rest.get("device", {})))
        status = 200
    elif path.startswith("/api/v2/applications/"):
        app = path[len("/api/v2/applications/"):]
        if method == "DELETE":
            status, body = rest.get("close", {}).get(app, 200), "true"
        else:
            answer = rest.get("apps", {}).get(app)
            status, body = (answer["status"], answer.get("body", "")) if answer else (404, "")
    else:
        status, body = 404, ""
    return ("HTTP/1.1 %d X\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: %d\r\n\r\n"
            % (status, len(body.encode()))).encode() + body.encode()


async def serve(reader, writer, port):
    head = await read_head(reader)
    if head is None:
        writer.close()
        return
    if b"upgrade: websocket" in head.lower() and (port == 8002 or config.get("ws")):
        await channel(reader, writer, head, port)
        return
    say({"rest": head.decode("latin-1")})
    writer.write(rest_answer(head))
    await writer.drain()
    writer.close()


async def broken(reader, writer):
    await reader.read(1024)
    writer.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
    await writer.drain()
    writer.close()


async def main():
    address = sys.argv[1]
    servers = []
    if config.get("wss") == "channel":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        servers.append(await asyncio.start_server(lambda r, w: serve(r, w, 8002), address, 8002, ssl=context))
    elif config.get("wss") == "broken":
        servers.append(await asyncio.start_server(broken, address, 8002))
    if config.get("ws") or "rest" in config:
        servers.append(await asyncio.start_server(lambda r, w: serve(r, w, 8001), address, 8001))
    print("ready", flush=True)
    await asyncio.Future()


asyncio.run(main())
