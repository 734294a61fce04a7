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
    lgtv2, and a cold Samsung press against samsung-tv-control (both
    installed in NPM_DIR by tools/bench, before the private network is
    entered: the registry cannot be reached from it);
  - many sets: N = 1, 10, 50, 200 simulated sets (bench/lg_sets_sim.py),
    each asked at once, round by round, through one kelv-cli --lines and
    by a node `ws` client doing the same: warm p50/p99, CPU per request,
    memory and descriptors.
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


def npm_module(npm_dir, name):
    if not os.path.isdir(os.path.join(npm_dir, "node_modules", name)):
        sys.exit("tv_wire_bench: the npm module %s is not in %s (tools/bench installs it)" % (name, npm_dir))


def node_environment(npm_dir):
    return dict(os.environ, NODE_TLS_REJECT_UNAUTHORIZED="0", NODE_PATH=os.path.join(npm_dir, "node_modules"),
                NODE_NO_WARNINGS="1")


def cold(cli, lgtv2_dir, rounds):
    npm_module(lgtv2_dir, "lgtv2")
    script = os.path.join(lgtv2_dir, "request.js")
    with open(script, "w") as out:
        out.write("""
const lgtv = require('lgtv2')({url: 'wss://%s:3001', keyFile: process.argv[2], reconnect: 0, timeout: 5000});
lgtv.on('connect', () => lgtv.request('ssap://audio/getVolume', (err) => {
  lgtv.disconnect(); process.exit(err ? 1 : 0);
}));
lgtv.on('error', () => process.exit(1));
""" % LG)
    environment = node_environment(lgtv2_dir)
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


def cold_samsung(cli, npm_dir, rounds):
    npm_module(npm_dir, "samsung-tv-control")
    script = os.path.join(npm_dir, "press.js")
    with open(script, "w") as out:
        out.write("""
const { Samsung, KEYS } = require('samsung-tv-control');
const tv = new Samsung({ip: '%s', mac: '00:11:22:33:44:55', port: 8002, token: 'K', nameApp: 'bench'});
tv.sendKeyPromise(KEYS.KEY_VOLUP).then(() => process.exit(0), () => process.exit(1));
""" % SAMSUNG)
    args = json.dumps({"host": SAMSUNG, "key": "K", "cmd": json.dumps({"key": "KEY_VOLUP"})})
    kelv, base = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        subprocess.run([cli, "sam_cmd", args], check=True, stdout=subprocess.DEVNULL)
        kelv.append(time.perf_counter() - start)
        start = time.perf_counter()
        subprocess.run(["node", script], check=True, env=node_environment(npm_dir), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        base.append(time.perf_counter() - start)
    report("Cold Samsung key press, a whole process", kelv, base, "node samsung-tv-control")


SCALE_SETS = (1, 10, 50, 200)
SCALE_ROUNDS = 20
SCALE_CLIENT = """
const WebSocket = require('ws');
const addresses = process.argv[2].split(','), rounds = Number(process.argv[3]);
const open = (address) => new Promise((resolve, reject) => {
  const ws = new WebSocket('wss://' + address + ':3001', {rejectUnauthorized: false, perMessageDeflate: false});
  ws.on('error', reject);
  ws.once('open', () => {
    ws.send(JSON.stringify({id: 'hello', type: 'hello'}));
    ws.once('message', () => {
      ws.send(JSON.stringify({id: 'register_0', type: 'register', payload: {'client-key': 'KEY'}}));
      ws.once('message', () => resolve(ws));
    });
  });
});
(async () => {
  const sockets = await Promise.all(addresses.map(open));
  const waiting = new Map();
  for (const ws of sockets) ws.on('message', (data) => {
    const id = JSON.parse(data).id, done = waiting.get(id);
    if (done) { waiting.delete(id); done(); }
  });
  let next = 0, latencies = [];
  const request = (ws) => new Promise((resolve) => {
    const id = 'req_' + (++next), start = process.hrtime.bigint();
    waiting.set(id, () => { latencies.push(Number(process.hrtime.bigint() - start) / 1e6); resolve(); });
    ws.send(JSON.stringify({id, type: 'request', uri: 'ssap://audio/getVolume'}));
  });
  await Promise.all(sockets.map(request));
  latencies = [];
  const before = process.cpuUsage();
  for (let round = 0; round < rounds; ++round) await Promise.all(sockets.map(request));
  const cpu = process.cpuUsage(before);
  console.log(JSON.stringify({latencies, cpu_us: cpu.user + cpu.system}));
  process.exit(0);
})().catch((error) => { console.error(error); process.exit(1); });
"""


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


async def scale_kelv(cli, addresses, pinned):
    """Every set asked at once, round after round, through one --lines."""
    argv = (["taskset", "-c", pinned] if pinned else []) + [cli, "--lines"]
    process = await asyncio.create_subprocess_exec(*argv, stdin=asyncio.subprocess.PIPE,
                                                   stdout=asyncio.subprocess.PIPE)
    next_id = 0

    async def round_trip():
        nonlocal next_id
        lines = []
        for address in addresses:
            next_id += 1
            lines.append(json.dumps({"id": next_id, "command": "lg_cmd", "args": {
                "host": address, "key": "KEY", "uri": "ssap://audio/getVolume", "payload": ""}}) + "\n")
        start = time.perf_counter()
        process.stdin.write("".join(lines).encode())
        await process.stdin.drain()
        latencies = []
        for _ in addresses:
            answer = json.loads(await process.stdout.readline())
            if answer.get("result", {}).get("ok") is not True:
                sys.exit("kelv-cli answered %s" % answer)
            latencies.append((time.perf_counter() - start) * 1000)
        return latencies

    opening = await round_trip()  # opens and registers every session
    before = cpu_seconds(process.pid)
    latencies = []
    for _ in range(SCALE_ROUNDS):
        latencies += await round_trip()
    cpu = cpu_seconds(process.pid) - before
    status = open("/proc/%d/status" % process.pid).read()
    rss = int(status.split("VmRSS:")[1].split()[0])
    descriptors = len(os.listdir("/proc/%d/fd" % process.pid))
    process.stdin.close()
    await process.wait()
    return {"latencies": latencies, "cpu": cpu, "rss": rss, "fds": descriptors, "opening": max(opening)}


def scale(cli, npm_dir, folder, cert, key):
    npm_module(npm_dir, "ws")
    client = os.path.join(npm_dir, "scale.js")
    with open(client, "w") as out:
        out.write(SCALE_CLIENT)
    cpus = os.cpu_count() or 1
    # kelv-cli and the node client on four cores, the simulators on the rest.
    pinned = "0-3" if cpus >= 8 else None
    addresses = ["192.168.78.%d" % (i + 1) for i in range(max(SCALE_SETS))]
    with open(os.path.join(folder, "addresses"), "w") as out:
        out.writelines("addr add %s/32 dev lo\n" % address for address in addresses)
    subprocess.run(["ip", "-batch", os.path.join(folder, "addresses")], check=True)
    simulators = []
    groups = max(1, min(8, cpus - 4))
    for group in range(groups):
        argv = ([] if not pinned else ["taskset", "-c", "4-%d" % (cpus - 1)]) + [
            sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lg_sets_sim.py"), cert, key
        ] + addresses[group::groups]
        simulators.append(start(argv, os.path.join(folder, "sets%d.log" % group)))
    print("Many sets: one --lines process (on cores %s) and N sets, every set asked at once, %d rounds" %
          (pinned or "any", SCALE_ROUNDS))
    print("  %5s  %-8s %9s %9s %12s %9s %5s %12s" % ("N", "client", "p50 ms", "p99 ms", "CPU/req us", "RSS KiB",
                                                   "fds", "opening ms"))
    try:
        for count in SCALE_SETS:
            chosen = addresses[:count]
            kelv = asyncio.run(scale_kelv(cli, chosen, pinned))
            argv = (["taskset", "-c", pinned] if pinned else []) + ["node", client, ",".join(chosen),
                                                                     str(SCALE_ROUNDS)]
            node = json.loads(subprocess.run(argv, check=True, env=node_environment(npm_dir),
                                             stdout=subprocess.PIPE).stdout)
            requests = count * SCALE_ROUNDS
            k99, n99 = percentile(kelv["latencies"], 0.99), percentile(node["latencies"], 0.99)
            print("  %5d  %-8s %9.2f %9.2f %12.0f %9d %5d %12.1f" % (
                count, "Kelv", percentile(kelv["latencies"], 0.5), k99, kelv["cpu"] * 1e6 / requests, kelv["rss"],
                kelv["fds"], kelv["opening"]))
            print("  %5d  %-8s %9.2f %9.2f %12.0f %9s %5s %12s   Kelv's p99 ratio %.2f" % (
                count, "node ws", percentile(node["latencies"], 0.5), n99, node["cpu_us"] / requests, "", "", "",
                k99 / n99), flush=True)
    finally:
        for simulator in simulators:
            simulator.kill()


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
            cold_samsung(cli, npm_dir, max(10, rounds // 20))
            scale(cli, npm_dir, folder, cert, key)
        finally:
            lg.kill()
            sam.kill()


main()
