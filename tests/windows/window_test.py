#!/usr/bin/python3
"""kelv.exe's window under wine, end to end, on the WebView2 stand-in
(webview_stand_in beside the program in place of the SDK's loader).

The stand-in connects to a driver, this test, on the port in
KELV_WEBVIEW_DRIVER. The test commits documents, posts web messages from
them, asks for resources and raises new windows and downloads; it gets back
every message the program posts and the document it reached, every script,
the controller's bounds and every call made on the wrong thread.

Run by run_in_wine --own-display (a network namespace and a prefix of its
own) with an X server and a window manager started here, before the prefix's
services. KELV_WINDOWS_BUILD is the Windows
build folder, KELV_APP_ID the application identifier, KELV_VERSION the
version and KELV_SERVICE_ORIGIN the service's origin."""
import filecmp
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from virtual_display import VirtualDisplay  # noqa: E402
from wine_prefix_paths import (BIN, BUILD, DATA, DRIVE_C, INSTALLED, PROFILE, SETUP, USER, read, reg_add,
                               wait_until, write_signed_manifest)

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(os.path.dirname(HERE), "peers")
PROGRAM_DIR = os.path.join(PROFILE, "Kelv окно")
KELV = os.path.join(PROGRAM_DIR, "kelv.exe")
OPENER_DIR = os.path.join(DRIVE_C, "kelv-opener")
OPENER_WIN = "C:\\kelv-opener\\opener.exe"
SERVICE = os.environ["KELV_SERVICE_ORIGIN"]
SERVICE_PAGE = SERVICE + "/"
START_PAGE = "https://app.kelv.invalid/index.html"
VERSION = os.environ["KELV_VERSION"]
FULLSCREEN = os.path.join(DATA, "fullscreen.txt")
TV = "192.168.77.20"
PRINTER = "192.168.77.30"
SCREEN = (1280, 800)
UPDATE_DIR = os.path.join(PROFILE, "Kelv обновление")
MARKER = os.path.join(DATA, "update_try.txt")
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


# ---- the world: display, window manager, program folder, peers ----

world = {}


def set_up_world():
    world["display"] = VirtualDisplay(size=SCREEN)
    # The prefix's services, started once with their output discarded (they
    # would otherwise hold the first program's pipes open).
    subprocess.run(["wine", "cmd", "/c", "exit"], capture_output=True, timeout=120)

    os.makedirs(PROGRAM_DIR, exist_ok=True)
    shutil.copy(os.path.join(BIN, "kelv.exe"), KELV)
    shutil.copy(os.path.join(BIN, "webview-stand-in", "WebView2Loader.dll"), PROGRAM_DIR)

    # The default program for web addresses: a stand-in that writes down its
    # calls (update_stand_in, under a name of its own). wine's HKCR is the
    # machine's classes only, so it is registered there.
    os.makedirs(OPENER_DIR, exist_ok=True)
    shutil.copy(os.path.join(BIN, "update_stand_in.exe"), os.path.join(OPENER_DIR, "opener.exe"))
    for scheme in ("http", "https"):
        key = "HKLM\\Software\\Classes\\%s\\shell\\open\\command" % scheme
        if not reg_add(key, "/ve", "/d", '"%s" "%%1"' % OPENER_WIN):
            raise RuntimeError("wine reg add %s failed" % key)

    for address in (TV, PRINTER):
        run("ip", "addr", "add", address + "/32", "dev", "lo")


def tear_down_world():
    if "display" in world:
        world.pop("display").stop()


class Driver:
    """The test's end of the stand-in's connection."""

    def __init__(self, listener, seconds):
        listener.settimeout(seconds)
        self.connection, _ = listener.accept()
        self.events = []
        self.changed = threading.Condition()
        self.pings = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            try:
                piece = self.connection.recv(65536)
            except OSError:
                piece = b""
            if not piece:
                with self.changed:
                    self.events.append({"event": "gone"})
                    self.changed.notify_all()
                return
            pending += piece
            *lines, pending = pending.split(b"\n")
            with self.changed:
                self.events.extend(json.loads(line) for line in lines)
                self.changed.notify_all()

    def send(self, **command):
        self.connection.sendall(json.dumps(command).encode() + b"\n")

    def wait_for(self, kind, seconds=30, after=0, **fields):
        """The first event of that kind (and fields) from index after on."""
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                for event in self.events[after:]:
                    if event["event"] == kind and all(event.get(k) == v for k, v in fields.items()):
                        return event
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no %s %s within %s s; events: %s" % (kind, fields, seconds, self.events))
                self.changed.wait(left)

    def sync(self):
        """Returns once every command sent so far has run in the program's
        event loop, and what it posted meanwhile has arrived."""
        self.pings += 1
        self.send(**{"do": "ping", "id": self.pings})
        self.wait_for("pong", id=self.pings)

    def of(self, kind):
        with self.changed:
            return [event for event in self.events if event["event"] == kind]

    def mark(self):
        with self.changed:
            return len(self.events)


class Window(unittest.TestCase):
    def setUp(self):
        for path in (FULLSCREEN, os.path.join(OPENER_DIR, "calls.txt")):
            if os.path.exists(path):
                os.remove(path)
        self.kelvs = []
        self.drivers = []
        self.listener = None
        self.peers = []
        self.calls = 0

    def tearDown(self):
        for kelv in self.kelvs:
            if kelv.poll() is None:
                kelv.kill()
                kelv.wait()
        # The prefix's copy of the program may still be ending.
        wait_until(lambda: not self.kelv_processes(), 30)
        for peer in self.peers:
            peer.kill()
            peer.wait()
        # No call of this test reached the runtime from another thread.
        if self.listener:
            self.listener.close()
        for driver in self.drivers:
            driver.connection.close()
            self.assertEqual(driver.of("violation"), [])

    # ---- kelv ----

    def start_kelv(self, program=KELV):
        """kelv.exe with the stand-in, its driver connected, its window up
        and the start page committed. The driver's listener stays open for
        a Kelv that this one starts (see next_driver)."""
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        env = dict(os.environ, KELV_WEBVIEW_DRIVER=str(self.listener.getsockname()[1]))
        kelv = subprocess.Popen(["wine", program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.kelvs.append(kelv)
        return kelv, self.next_driver()

    def next_driver(self, seconds=60):
        driver = Driver(self.listener, seconds)
        self.drivers.append(driver)
        driver.wait_for("document", source=START_PAGE)
        return driver

    def kelv_processes(self):
        # This prefix's only: other tests' namespaces share the process list.
        found = subprocess.run(["pgrep", "-f", "^" + os.environ["WINEPREFIX"] + "/.*/kelv.exe$"], capture_output=True,
                               text=True).stdout
        return found.split()

    def window(self):
        found = []
        wait_until(lambda: found.extend(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kelv$"],
                                                       capture_output=True, text=True).stdout.split()) or found, 30)
        self.assertEqual(len(found), 1, found)
        return found[0]

    def states(self, window):
        return run("xprop", "-id", window, "_NET_WM_STATE")

    def geometry(self, window):
        info = run("xwininfo", "-id", window)
        field = lambda name: int(info.split(name + ":")[1].split()[0])
        return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")

    def call(self, driver, command, **args):
        """A page call posted from the current document; returns its id."""
        self.calls += 1
        driver.send(**{"do": "post", "message": json.dumps({"id": self.calls, "cmd": command, "args": args})})
        return self.calls

    def answer(self, driver, call_id, seconds):
        deadline = time.monotonic() + seconds
        while True:
            for event in driver.of("posted"):
                message = json.loads(event["message"])
                if message.get("id") == call_id:
                    return event, message
            if time.monotonic() > deadline:
                self.fail("no answer to call %d: %s" % (call_id, driver.events))
            time.sleep(0.05)

    def to_service(self, driver):
        mark = driver.mark()
        driver.send(**{"do": "commit", "source": SERVICE_PAGE})
        return driver.wait_for("document", after=mark, source=SERVICE_PAGE)["document"]

    # ---- the cases ----

    def test_start_shows_the_window_serves_the_start_page_and_adds_both_scripts(self):
        kelv, driver = self.start_kelv()
        window = self.window()
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", wait_until(lambda: "MAXIMIZED_VERT" in self.states(window), 10)
                      and self.states(window))
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", self.states(window))
        self.assertIn("_NET_WM_ICON(CARDINAL)", run("xprop", "-id", window, "_NET_WM_ICON"))

        start = driver.wait_for("document", source=START_PAGE)
        self.assertEqual(driver.of("navigate"), [{"event": "navigate", "uri": START_PAGE}])
        response = start["response"]
        self.assertEqual((response["status"], response["reason"]), (200, "OK"))
        self.assertEqual(response["headers"], "Content-Type: text/html; charset=utf-8\r\nContent-Encoding: br")
        with open(os.path.join(BUILD, "generated", "index.html.br"), "rb") as f:
            self.assertEqual(bytes.fromhex(response["body_hex"]), f.read())
        self.assertFalse(start["error_page"])

        scripts = driver.of("script")
        self.assertEqual(len(scripts), 2, scripts)
        self.assertTrue(any(VERSION in s["text"] for s in scripts), "no script carries " + VERSION)
        self.assertTrue(any(json.dumps(SERVICE) in s["text"] for s in scripts), "no script names the service")

        # The page fills the window's client area.
        client = lambda: dict(zip(("right", "bottom"), self.geometry(window)[2:]), event="bounds", left=0, top=0)
        self.assertTrue(wait_until(lambda: driver.of("bounds")[-1] == client(), 10), (driver.of("bounds"), client()))

        # What the start page's script does once the service answers.
        self.to_service(driver)
        self.assertEqual(kelv.poll(), None)

    def test_every_call_from_the_service_document_is_answered_to_that_document(self):
        tv = self.start_peer(["ws_peer.py", TV, "3001", self.script([{"lg_set": True}]), *self.certificate("tv")])
        printer = self.start_peer(["printer_sink.py", "collect", PRINTER, "9100", self.scratch("printed")])
        kelv, driver = self.start_kelv()
        document = self.to_service(driver)

        calls = {
            self.call(driver, "autostart_set", on=True): None,
            self.call(driver, "net_print", host=PRINTER, port=9100, b64="0J/RgNC40LLQtdGC"): None,
            self.call(driver, "lg_cmd", host=TV, key="KEY", uri="ssap://audio/volumeUp", payload=""): None,
            self.call(driver, "fullscreen_get"): False,
            self.call(driver, "autostart_get"): True,
        }
        for call_id, value in calls.items():
            event, answer = self.answer(driver, call_id, 60)
            self.assertEqual((event["document"], event["source"]), (document, SERVICE_PAGE))
            self.assertTrue(answer["ok"], answer)
            if value is not None:
                self.assertEqual(answer["value"], value)

        run_value = subprocess.run(["wine", "reg", "query", RUN_KEY],
                                   capture_output=True, timeout=120).stdout.decode("utf-8", "replace")
        self.assertIn("kelv.exe", run_value)
        self.assertIn("--autostart", run_value)
        self.wait_printed(printer, "conn 1 12\n")
        with open(os.path.join(self.scratch("printed"), "conn-1"), "rb") as f:
            self.assertEqual(f.read().decode(), "Привет")
        self.wait_printed(tv, "ssap://audio/volumeUp")

    def test_other_documents_are_refused_and_change_nothing(self):
        subprocess.run(["wine", "reg", "delete", RUN_KEY, "/v", "Kelv", "/f"], capture_output=True, timeout=120)
        kelv, driver = self.start_kelv()
        others = ["https://kelv.localhost.evil.localhost/", SERVICE.replace("://", "://sub.") + "/",
                  SERVICE.replace("http://", "https://") + "/", "about:blank", "data:text/html,<script>1</script>"]
        for source in others:
            mark = driver.mark()
            driver.send(**{"do": "commit", "source": source})
            document = driver.wait_for("document", after=mark, source=source)["document"]
            for command, args in (("fullscreen_set", {"on": True}), ("autostart_set", {"on": True}),
                                  ("open_url", {"url": "https://example.com/"})):
                event, answer = self.answer(driver, self.call(driver, command, **args), 30)
                # The refusal, to that document, and nothing done.
                self.assertEqual((event["document"], event["source"]), (document, source))
                self.assertEqual(answer["error"], "Command %s not allowed by ACL" % command)
        self.assertEqual(read(FULLSCREEN), "")
        run_value = subprocess.run(["wine", "reg", "query", RUN_KEY],
                                   capture_output=True, timeout=120).stdout.decode("utf-8", "replace")
        self.assertNotIn("kelv.exe", run_value)
        self.assertEqual(read(os.path.join(OPENER_DIR, "calls.txt")), "")

    def test_an_answer_for_a_document_that_was_left_is_not_delivered(self):
        # A printer that accepts and never reads, on small buffers: the job's
        # answer comes at its send time-out, long after the page moved on.
        self.set_small_socket_buffers()
        printer = self.start_peer(["printer_sink.py", "stall", PRINTER, "9100"])
        kelv, driver = self.start_kelv()
        first = self.to_service(driver)
        slow = self.call(driver, "net_print", host=PRINTER, port=9100, b64="QUFB" * 600000)
        self.wait_printed(printer, "accepted\n", driver=driver)
        second = self.to_service(driver)
        self.assertGreater(second, first)
        quick = self.call(driver, "fullscreen_get")
        event, answer = self.answer(driver, quick, 30)
        self.assertEqual(event["document"], second)
        # The slow call ends (printer time-out); its answer reaches no one.
        time.sleep(10)
        driver.sync()
        for event in driver.of("posted"):
            self.assertNotEqual(json.loads(event["message"])["id"], slow, event)

    def test_a_subscriptions_messages_go_to_its_document_until_it_is_left(self):
        tv = self.start_peer(["ws_peer.py", TV, "3001", self.script([{"lg_set": True}]), *self.certificate("tv")],
                             commands=True)

        def tell(command):
            tv.stdin.write(json.dumps(command) + "\n")
            tv.stdin.flush()

        def messages(call_id, after=0):
            found = []
            for event in driver.of("posted")[after:]:
                message = json.loads(event["message"])
                if message.get("id") == call_id and "push" in message:
                    found.append((event["document"], message["push"]))
            return found

        kelv, driver = self.start_kelv()
        first = self.to_service(driver)
        subscription = self.call(driver, "lg_subscribe", host=TV, key="KEY", uri="ssap://audio/getVolume", payload="")
        self.assertTrue(wait_until(lambda: len(messages(subscription)) == 1, 60), driver.events)
        tell({"volume": 8})
        self.assertTrue(wait_until(lambda: len(messages(subscription)) == 2, 30), driver.events)
        self.assertEqual([(document, push["data"]["volume"]) for document, push in messages(subscription)],
                         [(first, 7), (first, 8)])
        # The next document: the subscription ends on the wire, and what the
        # set sends later reaches no one.
        self.to_service(driver)
        self.wait_printed(tv, '"unsubscribed"', driver=driver)
        posted = len(driver.of("posted"))
        tell({"volume": 9})
        self.assertTrue(wait_until(lambda: read(tv.out).count('"pushed"') == 2, 30), read(tv.out))
        time.sleep(1)
        driver.sync()
        self.assertEqual(messages(subscription, posted), [])

    def test_fullscreen_on_and_off_and_a_restart_with_it_saved(self):
        kelv, driver = self.start_kelv()
        window = self.window()
        self.to_service(driver)
        _, answer = self.answer(driver, self.call(driver, "fullscreen_set", on=True), 30)
        self.assertEqual(answer["value"], True)
        self.assertEqual(read(FULLSCREEN).strip(), "1")
        self.assertTrue(wait_until(lambda: self.geometry(window) == (0, 0) + SCREEN, 10), self.geometry(window))
        self.assertTrue(wait_until(lambda: driver.of("bounds")[-1] == {
            "event": "bounds", "left": 0, "top": 0, "right": SCREEN[0], "bottom": SCREEN[1]}, 10))

        _, answer = self.answer(driver, self.call(driver, "fullscreen_set", on=False), 30)
        self.assertEqual(answer["value"], False)
        self.assertEqual(read(FULLSCREEN).strip(), "0")
        self.assertTrue(wait_until(lambda: "MAXIMIZED_VERT" in self.states(window), 10), self.states(window))
        self.assertNotEqual(self.geometry(window), (0, 0) + SCREEN)

        _, answer = self.answer(driver, self.call(driver, "fullscreen_set", on=True), 30)
        self.close(kelv, window)
        kelv, driver = self.start_kelv()
        window = self.window()
        self.assertTrue(wait_until(lambda: self.geometry(window) == (0, 0) + SCREEN, 10), self.geometry(window))
        self.to_service(driver)
        _, answer = self.answer(driver, self.call(driver, "fullscreen_get"), 30)
        self.assertEqual(answer["value"], True)

    def test_a_second_start_restores_and_focuses_the_first_window(self):
        kelv, driver = self.start_kelv()
        window = self.window()
        run("xdotool", "windowminimize", window)
        self.assertTrue(wait_until(lambda: "_NET_WM_STATE_HIDDEN" in self.states(window), 10), self.states(window))
        second = subprocess.run(["wine", KELV], capture_output=True, timeout=120)
        self.assertEqual((second.returncode, second.stdout, second.stderr), (0, b"", b""))
        self.assertTrue(wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in self.states(window), 10),
                        self.states(window))
        # Between windows there may be no active one for a moment: xdotool then fails.
        active = lambda: subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
        self.assertTrue(wait_until(lambda: active() == window, 10), active())
        self.assertEqual(len(self.kelv_processes()), 1, self.kelv_processes())
        self.assertEqual(kelv.poll(), None)

    def test_new_windows_go_to_the_default_program_and_downloads_are_cancelled(self):
        kelv, driver = self.start_kelv()
        self.to_service(driver)
        driver.send(**{"do": "new_window", "uri": "https://example.com/help?a=1"})
        self.assertEqual(driver.wait_for("new_window")["handled"], True)
        self.assertTrue(wait_until(lambda: "https://example.com/help?a=1" in read(os.path.join(OPENER_DIR, "calls.txt")),
                                   30), read(os.path.join(OPENER_DIR, "calls.txt")))

        mark = driver.mark()
        driver.send(**{"do": "new_window", "uri": "file:///C:/windows/win.ini"})
        self.assertEqual(driver.wait_for("new_window", after=mark)["handled"], True)

        target = "C:\\users\\" + USER + "\\Downloads\\kelv-test.bin"
        driver.send(**{"do": "download", "uri": SERVICE + "/file.bin", "path": target})
        download = driver.wait_for("download")
        self.assertEqual((download["cancel"], download["handled"]), (True, True))
        driver.sync()
        time.sleep(1)
        self.assertNotIn("win.ini", read(os.path.join(OPENER_DIR, "calls.txt")))
        self.assertFalse(os.path.exists(os.path.join(PROFILE, "Downloads", "kelv-test.bin")))
        self.assertEqual(driver.of("posted"), [])

    def test_closing_the_window_ends_at_once_while_a_print_job_waits(self):
        self.set_small_socket_buffers()
        printer = self.start_peer(["printer_sink.py", "stall", PRINTER, "9100"])
        kelv, driver = self.start_kelv()
        window = self.window()
        self.to_service(driver)
        self.call(driver, "net_print", host=PRINTER, port=9100, b64="QUFB" * 600000)
        self.wait_printed(printer, "accepted\n", driver=driver)
        self.close(kelv, window, seconds=5)
        self.assertEqual(kelv.returncode, 0)

    def test_the_self_update_installs_and_the_new_kelv_starts(self):
        # A program folder of its own, with the stand-ins for curl.exe and
        # certutil.exe (see update_test.py) and what the service offers.
        for path in (UPDATE_DIR, INSTALLED):
            shutil.rmtree(path, ignore_errors=True)
        if os.path.exists(MARKER):
            os.remove(MARKER)
        os.makedirs(os.path.join(UPDATE_DIR, "served"))
        for name in ("kelv.exe", "webview-stand-in/WebView2Loader.dll"):
            shutil.copy(os.path.join(BIN, name), UPDATE_DIR)
        for tool in ("curl.exe", "certutil.exe"):
            shutil.copy(os.path.join(BIN, "update_stand_in.exe"), os.path.join(UPDATE_DIR, tool))
        shutil.copy(SETUP, os.path.join(UPDATE_DIR, "served", "Kelv-Setup.exe"))
        with open(SETUP, "rb") as f:
            setup = f.read()
        write_signed_manifest(os.path.join(UPDATE_DIR, "served", "version.json"),
                              {"name": "1.0.6", "sha256": hashlib.sha256(setup).hexdigest(), "size": len(setup)})

        started = time.monotonic()
        kelv, driver = self.start_kelv(os.path.join(UPDATE_DIR, "kelv.exe"))
        self.to_service(driver)
        # The updater's first delay, the checks, the hand-over, then the
        # exit request closes the window: the process ends with 0.
        self.assertEqual(kelv.wait(timeout=180), 0)
        self.assertGreaterEqual(time.monotonic() - started, 10)
        tools = [line.split(" | ")[0].rsplit("\\", 1)[1] for line in read(os.path.join(UPDATE_DIR, "calls.txt")).splitlines()]
        self.assertEqual(tools, ["curl.exe", "curl.exe", "certutil.exe"])

        # The installer waited for the window to go, installed, and started
        # Kelv again: a new window on the stand-in.
        self.next_driver(seconds=180)
        for name in ("kelv.exe", "kelv-cli.exe", "WebView2Loader.dll"):
            self.assertTrue(filecmp.cmp(os.path.join(BIN, name), os.path.join(INSTALLED, name), shallow=False), name)
        self.assertTrue(read(MARKER).startswith("1.0.6 "), read(MARKER))

    # ---- helpers ----

    def close(self, kelv, window, seconds=30):
        """Closes the window through the window manager; kelv ends with 0."""
        run("wmctrl", "-i", "-c", window)
        kelv.wait(timeout=seconds)
        self.assertEqual(kelv.returncode, 0)
        wait_until(lambda: not self.kelv_processes(), 30)

    def scratch(self, name):
        path = os.path.join(os.environ["WINEPREFIX"], "kelv-test", name)
        os.makedirs(path, exist_ok=True)
        return path

    def script(self, steps):
        path = os.path.join(self.scratch("peers"), "script-%d.json" % len(self.peers))
        with open(path, "w") as f:
            json.dump(steps, f)
        return path

    def certificate(self, name):
        key = os.path.join(self.scratch("peers"), name + "-key.pem")
        cert = os.path.join(self.scratch("peers"), name + "-cert.pem")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=lgwebostv",
            "-keyout", key, "-out", cert)
        return [cert, key]

    def start_peer(self, argv, commands=False):
        """A peer from tests/peers; what it prints goes to a file. With
        commands, its standard input is a pipe (see ws_peer.py)."""
        out = os.path.join(self.scratch("peers"), "out-%d.txt" % len(self.peers))
        with open(out, "w") as f:
            peer = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, argv[0]), *argv[1:]], stdout=f,
                                    stdin=subprocess.PIPE if commands else None, text=True)
        peer.out = out
        self.peers.append(peer)
        self.assertTrue(wait_until(lambda: read(out).startswith("ready\n"), 30), read(out))
        return peer

    def wait_printed(self, peer, text, seconds=30, driver=None):
        """Whether the peer printed text within seconds."""
        self.assertTrue(wait_until(lambda: text in read(peer.out), seconds), (read(peer.out), driver and driver.events))

    def set_small_socket_buffers(self):
        for name in ("tcp_wmem", "tcp_rmem"):
            with open("/proc/sys/net/ipv4/" + name, "w") as f:
                f.write("4096 16384 65536")


if __name__ == "__main__":
    set_up_world()
    try:
        result = unittest.main(argv=["window_test", "-v", *sys.argv[1:]], exit=False).result
    finally:
        tear_down_world()
    sys.exit(0 if result.wasSuccessful() else 1)
