#!/usr/bin/python3
"""Television requests as a user makes them, over wss to the simulators
(tests/peers), beside plain clients that share no code with Kelv.

Usage (as root; it makes its own network namespace):
  tv_wire_bench.py KELV_CLI C_CLIENT ROUNDS NPM_DIR

First the floor: C_CLIENT (bench/tv_c_client.c, plain C on OpenSSL) runs
its cases beside kelv-cli --lines. Then, each run side by side with its
baseline, round by round:
  - a warm LG request through kelv-cli --lines (the pipe hop included)
    against a python3-websockets client on one connection;
  - a burst of 50 LG requests through --lines against the plain client
    writing 50 requests on its one connection and reading the answers;
  - a burst of 50 Samsung key presses through --lines against the plain
    client writing 50 on one channel;
  - a warm LG pointer move through --lines, from the call to the frame the
    simulator reports, against the plain client writing the same frame on
    a pointer socket of the same simulator;
  - a cold LG request, kelv-cli as a whole process, against the npm client
    lgtv2 (installed in LGTV2_DIR by tools/bench; skipped without it).
"""
import asyncio
import json
import os
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

import websockets

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers")
LG = "192.168.77.20"
SAMSUNG = "192.168.77.40"
LG_POINTER = "192.168.77.21"
BURST = 50


def enter_private_network():
    if os.environ.get("KELV_BENCH_NETNS") != "1":
        os.environ["KELV_BENCH_NETNS"] = "1"
        os.execvp("unshare", ["unshare", "--net", sys.executable] + sys.argv)
    for command in (["ip", "link", "set", "lo", "up"], ["ip", "addr", "add", LG + "/32", "dev", "lo"],
                    ["ip", "addr", "add", SAMSUNG + "/32", "dev", "lo"],
                    ["ip", "addr", "add", LG_POINTER + "/32", "dev", "lo"]):
        subprocess.run(command, check=True)


def self_signed(folder, name):
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                    "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def start(argv, log):
    # What it reports goes to a file: a pipe nobody drains would stop it.
    peer = subprocess.Popen(argv, stdout=open(log, "w"), stderr=subprocess.DEVNULL)
    for _ in range(200):
        with open(log) as out:
            if out.readline().strip() == "ready":
                return peer
        time.sleep(0.05)
    sys.exit("a simulator did not start: %s" % argv)


def insecure():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class Lines:
    """kelv-cli --lines, fed and read over its pipes."""

    async def start(self, cli):
        self.process = await asyncio.create_subprocess_exec(cli, "--lines", stdin=asyncio.subprocess.PIPE,
                                                            stdout=asyncio.subprocess.PIPE)
        self.next_id = 0

    async def calls(self, command, args_list):
        lines = []
        for args in args_list:
            self.next_id += 1
            lines.append(json.dumps({"id": self.next_id, "command": command, "args": args}) + "\n")
        self.process.stdin.write("".join(lines).encode())
        await self.process.stdin.drain()
        answers = [json.loads(await self.process.stdout.readline()) for _ in args_list]
        for answer in answers:
            if "result" not in answer or answer["result"].get("ok") is not True:
                sys.exit("kelv-cli answered %s" % answer)
        return answers

    async def stop(self):
        self.process.stdin.close()
        await self.process.wait()


class PlainLg:
    """A paired LG client on one wss connection, as a script would write it."""

    async def start(self):
        self.ws = await websockets.connect("wss://%s:3001" % LG, ssl=insecure(), compression=None,
                                           ping_interval=None, max_size=None)
        await self.ws.send(json.dumps({"id": "hello", "type": "hello"}))
        await self.ws.recv()
        await self.ws.send(json.dumps({"id": "register_0", "type": "register", "payload": {"client-key": "KEY"}}))
        await self.ws.recv()
        self.next_id = 0

    async def requests(self, count):
        ids = []
        for _ in range(count):
            self.next_id += 1
            ids.append("req_%d" % self.next_id)
            await self.ws.send(json.dumps({"id": ids[-1], "type": "request", "uri": "ssap://audio/getVolume"}))
        waiting = set(ids)
        while waiting:
            waiting.discard(json.loads(await self.ws.recv()).get("id"))


class PlainSamsung:
    async def start(self):
        self.ws = await websockets.connect(
            "wss://%s:8002/api/v2/channels/samsung.remote.control?name=YmVuY2g=&token=K" % SAMSUNG, ssl=insecure(),
            compression=None, ping_interval=None)
        await self.ws.recv()  # ms.channel.connect

    async def presses(self, count):
        message = json.dumps({"method": "ms.remote.control", "params": {
            "Cmd": "Click", "DataOfCmd": "KEY_VOLUP", "Option": "false", "TypeOfRemote": "SendRemoteKey"}})
        for _ in range(count):
            await self.ws.send(message)


def report(title, kelv, plain, baseline_name):
    k, p = statistics.median(kelv), statistics.median(plain)
    print("%s, median of %d:" % (title, len(kelv)))
    print("  %-42s %9.2f ms  (baseline)" % (baseline_name, p * 1000))
    print("  %-42s %9.2f ms  ratio %.2f" % ("Kelv", k * 1000, k / p), flush=True)


async def timed(coroutine):
    start = time.perf_counter()
    await coroutine
    return time.perf_counter() - start


async def warm_and_bursts(cli, rounds):
    lg_args = {"host": LG, "key": "KEY", "uri": "ssap://audio/getVolume", "payload": ""}
    sam_args = {"host": SAMSUNG, "key": "K", "cmd": json.dumps({"key": "KEY_VOLUP"})}
    lines, plain, plain_sam = Lines(), PlainLg(), PlainSamsung()
    await lines.start(cli)
    await plain.start()
    await plain_sam.start()
    await lines.calls("lg_cmd", [lg_args])  # opens and registers the session
    await lines.calls("sam_cmd", [sam_args])  # opens the channel

    kelv, base = [], []
    for _ in range(rounds):
        kelv.append(await timed(lines.calls("lg_cmd", [lg_args])))
        base.append(await timed(plain.requests(1)))
    report("Warm LG request, one at a time", kelv, base, "python3-websockets, one connection")

    kelv, base = [], []
    for _ in range(max(10, rounds // 10)):
        kelv.append(await timed(lines.calls("lg_cmd", [lg_args] * BURST)))
        base.append(await timed(plain.requests(BURST)))
    report("Burst of %d LG requests" % BURST, kelv, base, "python3-websockets, pipelined")

    kelv, base = [], []
    for _ in range(max(10, rounds // 10)):
        kelv.append(await timed(lines.calls("sam_cmd", [sam_args] * BURST)))
        base.append(await timed(plain_sam.presses(BURST)))
    report("Burst of %d Samsung key presses" % BURST, kelv, base, "python3-websockets, one channel")
    await lines.stop()


async def pointer_moves(cli, rounds, folder, cert, key):
    """Call to frame at the simulator, whose reports are read as they come."""
    script = os.path.join(folder, "pointer.json")
    with open(script, "w") as out:
        json.dump([{"recv": True}, {"send": '{"type":"hello"}'}, {"recv": True},
                   {"send": '{"type":"response","id":"get_sys_info"}'}, {"recv": True},
                   {"send": '{"type":"registered","id":"register_0","payload":{"client-key":"KEY"}}'},
                   {"lg": {}}], out)
    peer = await asyncio.create_subprocess_exec(sys.executable, os.path.join(PEERS, "ws_peer.py"), LG_POINTER, "3001",
                                                script, cert, key, stdout=asyncio.subprocess.PIPE,
                                                stderr=asyncio.subprocess.DEVNULL)
    if (await peer.stdout.readline()).strip() != b"ready":
        sys.exit("the pointer simulator did not start")

    async def frame():
        while True:
            line = await peer.stdout.readline()
            if not line:
                sys.exit("the pointer simulator ended")
            if "pointer" in json.loads(line):
                return

    lines = Lines()
    await lines.start(cli)
    args = {"host": LG_POINTER, "key": "KEY", "type": "move", "dx": 3, "dy": -2}
    await lines.calls("lg_pointer", [args])  # opens the session and its pointer socket
    await frame()
    bare = await websockets.connect("wss://%s:3001/resources/9/netinput.pointer.sock" % LG_POINTER, ssl=insecure(),
                                    compression=None, ping_interval=None)
    move = "type:move\ndx:3\ndy:-2\ndown:0\n\n"
    kelv, base = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        await lines.calls("lg_pointer", [args])
        await frame()
        kelv.append(time.perf_counter() - start)
        start = time.perf_counter()
        await bare.send(move)
        await frame()
        base.append(time.perf_counter() - start)
    report("Warm LG pointer move, call to frame at the set", kelv, base, "python3-websockets, bare frame")
    await bare.close()
    await lines.stop()
    peer.kill()
    await peer.wait()


def cold(cli, lgtv2_dir, rounds):
    if not lgtv2_dir or not os.path.isdir(os.path.join(lgtv2_dir, "node_modules", "lgtv2")):
        print("Cold LG request: skipped, the npm client lgtv2 could not be installed")
        return
    script = os.path.join(lgtv2_dir, "request.js")
    with open(script, "w") as out:
        out.write("""
const lgtv = require('lgtv2')({url: 'wss://%s:3001', keyFile: process.argv[2], reconnect: 0, timeout: 5000});
lgtv.on('connect', () => lgtv.request('ssap://audio/getVolume', (err) => {
  lgtv.disconnect(); process.exit(err ? 1 : 0);
}));
lgtv.on('error', () => process.exit(1));
""" % LG)
    environment = dict(os.environ, NODE_TLS_REJECT_UNAUTHORIZED="0", NODE_PATH=os.path.join(lgtv2_dir, "node_modules"))
    args = json.dumps({"host": LG, "key": "KEY", "uri": "ssap://audio/getVolume", "payload": ""})
    kelv, base = [], []
    with tempfile.TemporaryDirectory() as keys:
        for i in range(rounds):
            start = time.perf_counter()
            subprocess.run([cli, "lg_cmd", args], check=True, stdout=subprocess.DEVNULL)
            kelv.append(time.perf_counter() - start)
            start = time.perf_counter()
            subprocess.run(["node", script, os.path.join(keys, "key%d" % i)], check=True, env=environment,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            base.append(time.perf_counter() - start)
    report("Cold LG request, a whole process", kelv, base, "node lgtv2")


def main():
    enter_private_network()
    cli, c_client, rounds, npm_dir = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    with tempfile.TemporaryDirectory() as folder:
        cert, key = self_signed(folder, "lgwebostv")
        script = os.path.join(folder, "lg.json")
        with open(script, "w") as out:
            json.dump([{"lg_set": True}], out)
        lg = start([sys.executable, os.path.join(PEERS, "ws_peer.py"), LG, "3001", script, cert, key],
                   os.path.join(folder, "lg.log"))
        sam_cert, sam_key = self_signed(folder, "samsungtv")
        config = os.path.join(folder, "sam.json")
        with open(config, "w") as out:
            json.dump({"wss": "channel", "channels": [[{"event": {"event": "ms.channel.connect",
                                                                  "data": {"id": "x"}}}]]}, out)
        sam = start([sys.executable, os.path.join(PEERS, "sam_peer.py"), SAMSUNG, config, sam_cert, sam_key],
                    os.path.join(folder, "sam.log"))
        try:
            print("-- beside the C client --", flush=True)
            subprocess.run([c_client, cli, LG, SAMSUNG, str(rounds)], check=True)
            print("-- beside python3-websockets and the npm clients --", flush=True)
            asyncio.run(warm_and_bursts(cli, rounds))
            asyncio.run(pointer_moves(cli, rounds, folder, cert, key))
            cold(cli, npm_dir, max(10, rounds // 20))
        finally:
            lg.kill()
            sam.kill()


main()
