"""The desktop shell end to end: a real window under Xvfb, the packaged start
page, the bridge on the reference service, preferences and single instance."""
import json
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (APP_ID, KELV, KELV_CLI, OTHER_HOST, SERVICE, SERVICE_HOST, PORT, ShellCase,  # noqa: E402
                     set_up_world, tear_down_world)


def setUpModule():
    set_up_world()


def tearDownModule():
    tear_down_world()


MEMBERS_SCENARIO = r"""
(async function () {
  if (location.pathname !== "/") return;
  var calls = [];
  document.addEventListener("kelv-bridge-call", function (e) { calls.push(JSON.parse(e.detail)); }, true);
  var tvAnswers = {}, printAnswers = {};
  window.__kbLgCb = function (id, json) { if (tvAnswers[id]) tvAnswers[id](json); };
  window.__kbNetPrintCb = function (id, ok, err) { if (printAnswers[id]) printAnswers[id]([ok, err]); };
  var n = 0;
  function tv(f) { return new Promise(function (r) { var id = "tv" + n++; tvAnswers[id] = r; f(id); }); }
  function print(f) { return new Promise(function (r) { var id = "pr" + n++; printAnswers[id] = r; f(id); }); }
  function pref(f) { return new Promise(function (r) { f(r); }); }

  var out = {};
  out.ver = KBWin.ver;
  out.appVersion = KBNative.appVersion();
  out.kbWinKeys = Object.keys(KBWin).sort();
  out.kbNativeKeys = Object.keys(KBNative).sort();
  out.sameFunctions = ["lgFind", "lgPair", "lgCmd", "lgButton", "lgPointer", "lgSubscribe", "lgUnsubscribe", "lgWake",
                       "samFind", "samPair", "samCmd"].every(function (k) {
    return KBWin[k] === KBNative[k];
  });
  out.pageSeesWebkit = typeof window.webkit;

  out.lgFind = await tv(function (id) { KBNative.lgFind(id); });
  out.samPair = await tv(function (id) { KBWin.samPair("tv.local", id); });
  out.printBadHost = await print(function (id) { KBNative.netPrint("printer.local", 9100, "QQ==", id); });
  out.printNotANumber = await print(function (id) { KBNative.netPrint("192.168.1.5", "abc", "QQ==", id); });
  out.printPort0 = await print(function (id) { KBNative.netPrint("192.168.1.5", "0", "QQ==", id); });
  out.printBadData = await print(function (id) { KBNative.netPrint(" 192.168.1.5 ", "9100", "QQ=", id); });

  calls.length = 0;
  await tv(function (id) { KBNative.lgCmd("192.168.1.5", "k", "ssap://x", undefined, id); });
  await tv(function (id) { KBNative.lgCmd("192.168.1.5", "k", "ssap://x", null, id); });
  await tv(function (id) { KBNative.lgCmd(192, 1, 2, 0, id); });
  await tv(function (id) { KBWin.lgButton(192, 1, 2, id); });
  await tv(function (id) { KBNative.lgPointer(192, 1, "move", "-3", 4, id); });
  await tv(function (id) { KBNative.samCmd("192.168.1.5", null, "KEY_HOME", id); });
  await tv(function (id) { KBNative.samCmd("192.168.1.5", undefined, "KEY_HOME", id); });
  out.wireCalls = calls.map(function (c) { return [c.cmd, c.args]; });

  // The callback is looked up when the answer arrives, not when the call is made.
  var late = new Promise(function (r) {
    KBNative.samPair("tv.local", "late");
    window.__kbLgCb = function (id, json) { r([id, json]); };
  });
  out.lateCallback = await late;

  out.autostartOn = await pref(function (cb) { KBNative.autostartSet(1, cb); });
  out.autostartGet = await pref(function (cb) { KBNative.autostartGet(cb); });
  out.autostartOff = await pref(function (cb) { KBNative.autostartSet(0, cb); });
  out.autostartGetAfter = await pref(function (cb) { KBNative.autostartGet(cb); });

  KBNative.fullscreenSet(true);  // no callback: nothing reported
  await sleep(1500);
  out.fullscreenAfterSet = await pref(function (cb) { KBNative.fullscreenGet(cb); });
  out.fullscreenSetFalse = await pref(function (cb) { KBNative.fullscreenSet(false, cb); });

  KBNative.openUrl("  https://example.com/open-url  ");
  KBNative.openUrl("ftp://example.com/refused");
  out.windowOpen = window.open("/help?from=open");
  out.windowOpenEmpty = window.open("");
  try { window.open("http://[bad"); out.badAddress = "no error"; } catch (e) { out.badAddress = e.name; }
  document.getElementById("blank-link").click();
  document.getElementById("tel-link").click();
  await sleep(500);
  out.stillHere = location.href;
  report({ test: "members", out: out });
})();
"""


class BridgeTest(ShellCase):
    def test_every_member_with_its_callbacks_and_conversions(self):
        self.start_service(MEMBERS_SCENARIO)
        kelv = self.start_kelv()
        out = self.wait_report("members", timeout=60)["out"]

        self.assertEqual(out["ver"], "1.0.5")
        self.assertEqual(out["appVersion"], '{"name":"1.0.5","code":5}')
        self.assertEqual(out["kbWinKeys"], sorted(["ver", "lgFind", "lgPair", "lgCmd", "lgButton", "lgPointer", "lgSubscribe",
                                                   "lgUnsubscribe", "lgWake", "samFind", "samPair", "samCmd"]))
        self.assertEqual(out["kbNativeKeys"], sorted([
            "lgFind", "lgPair", "lgCmd", "lgButton", "lgPointer", "lgSubscribe", "lgUnsubscribe", "lgWake", "samFind",
            "samPair", "samCmd", "netPrint", "appVersion", "openUrl", "autostartGet", "autostartSet", "fullscreenGet",
            "fullscreenSet"]))
        self.assertTrue(out["sameFunctions"])
        self.assertEqual(out["pageSeesWebkit"], "undefined")  # the handler lives in the bridge's own world

        # Television convention: failures become {"ok":false,"err":text}, ok first.
        self.assertEqual(out["lgFind"], "[]")  # nothing on this test's network
        self.assertEqual(out["samPair"], '{"ok":false,"err":"некорректный адрес телевизора"}')
        # Print convention.
        self.assertEqual(out["printBadHost"], [False, "некорректный адрес принтера"])
        self.assertEqual(out["printNotANumber"],
                         [False, "invalid args `port` for command `net_print`: invalid type: null, expected u16"])
        self.assertEqual(out["printPort0"], [False, "некорректный порт принтера"])
        self.assertEqual(out["printBadData"], [False, "повреждённые данные для печати"])

        self.assertEqual(out["wireCalls"], [
            ["lg_cmd", {"host": "192.168.1.5", "key": "k", "uri": "ssap://x", "payload": ""}],
            ["lg_cmd", {"host": "192.168.1.5", "key": "k", "uri": "ssap://x", "payload": ""}],
            ["lg_cmd", {"host": "192", "key": "1", "uri": "2", "payload": "0"}],
            ["lg_button", {"host": "192", "key": "1", "name": "2"}],
            ["lg_pointer", {"host": "192", "key": "1", "type": "move", "dx": -3, "dy": 4}],
            ["sam_cmd", {"host": "192.168.1.5", "key": "", "cmd": "KEY_HOME"}],
            ["sam_cmd", {"host": "192.168.1.5", "key": "", "cmd": "KEY_HOME"}],
        ])
        self.assertEqual(out["lateCallback"], ["late", '{"ok":false,"err":"некорректный адрес телевизора"}'])

        self.assertEqual([out["autostartOn"], out["autostartGet"], out["autostartOff"], out["autostartGetAfter"]],
                         [True, True, False, False])
        self.assertTrue(out["fullscreenAfterSet"])
        self.assertFalse(out["fullscreenSetFalse"])
        self.assertEqual(self.read(self.data_file("fullscreen.txt")), "0")

        self.assertIsNone(out["windowOpen"])
        self.assertIsNone(out["windowOpenEmpty"])
        self.assertEqual(out["badAddress"], "TypeError")
        self.assertEqual(out["stillHere"], SERVICE + "/?win=1")
        opened = self.wait_opened(3)
        time.sleep(0.5)
        self.assertEqual(sorted(self.opened_urls()), sorted([
            "https://example.com/open-url", SERVICE + "/help?from=open", SERVICE + "/help"]))
        self.assertEqual(len(opened), 3)

        self.screenshot("reference-page.png")
        self.assertEqual(self.close_kelv(kelv), 0)

    def test_f11_toggles_and_saves_on_service_pages_only(self):
        # First the start page alone (no service): F11 does nothing there.
        kelv = self.start_kelv()
        window = self.wait_window()
        time.sleep(2)
        subprocess.run(["xdotool", "windowactivate", "--sync", window])
        subprocess.run(["xdotool", "key", "F11"])
        time.sleep(1.5)
        self.assertIsNone(self.read(self.data_file("fullscreen.txt")))
        self.assertNotIn("_NET_WM_STATE_FULLSCREEN", self.window_state(window))

        self.start_service('if (location.pathname === "/") report({ test: "loaded" });')
        self.wait_report("loaded", timeout=30)
        subprocess.run(["xdotool", "windowactivate", "--sync", window])
        subprocess.run(["xdotool", "key", "F11"])
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and self.read(self.data_file("fullscreen.txt")) != "1":
            time.sleep(0.1)
        self.assertEqual(self.read(self.data_file("fullscreen.txt")), "1")
        time.sleep(0.5)
        self.assertIn("_NET_WM_STATE_FULLSCREEN", self.window_state(window))
        subprocess.run(["xdotool", "key", "F11"])
        time.sleep(1.5)
        self.assertEqual(self.read(self.data_file("fullscreen.txt")), "0")
        self.assertNotIn("_NET_WM_STATE_FULLSCREEN", self.window_state(window))
        self.assertEqual(self.close_kelv(kelv), 0)


GUARD_SCENARIO = r"""
(async function () {
  var here = location.hostname + location.pathname;
  function probe() {
    var seen = { kbWin: typeof window.KBWin, kbNative: typeof window.KBNative, webkit: typeof window.webkit };
    // A forged call as the page side would send it: no relay listens here.
    document.dispatchEvent(new CustomEvent("kelv-bridge-call",
      { detail: JSON.stringify({ id: 1, cmd: "fullscreen_set", args: { on: true } }) }));
    return seen;
  }
  if (location.search === "?frame=1") {
    var seen = { webkit: typeof window.webkit, kbNative: typeof window.KBNative };
    if (location.hostname === "HOST") {
      // The service's own frame may use its page's bridge; it only looks.
      parent.postMessage({ frame: location.hostname, seen: seen }, "*");
      return;
    }
    try { seen.parentBridge = typeof parent.KBNative; } catch (e) { seen.parentBridge = e.name; }
    try {
      parent.document.dispatchEvent(new CustomEvent("kelv-bridge-call",
        { detail: JSON.stringify({ id: 3, cmd: "fullscreen_set", args: { on: true } }) }));
      seen.dispatch = "sent";
    } catch (e) { seen.dispatch = e.name; }
    parent.postMessage({ frame: location.hostname, seen: seen }, "*");
    return;
  }
  if (location.pathname === "/" && !sessionStorage.getItem("left")) {
    sessionStorage.setItem("left", "1");
    location.href = "http://OTHER:PORT/probe.html";
    return;
  }
  if (location.hostname === "OTHER") {
    await report({ test: "other", seen: probe() });
    location.href = "http://www.HOST:PORT/probe.html";
    return;
  }
  if (location.hostname === "www.HOST") {
    await report({ test: "subdomain", seen: probe() });
    location.href = "http://HOST:PORT/?win=1&back=1";
    return;
  }
  if (location.pathname === "/") {
    // Back on the service: frames of any origin must not reach native code.
    var frames = {};
    window.addEventListener("message", function (e) { frames[e.data.frame] = e.data.seen; });
    function frame(src) { var f = document.createElement("iframe"); f.src = src; document.body.appendChild(f); }
    frame("http://OTHER:PORT/probe.html?frame=1");
    frame("http://HOST:PORT/probe.html?frame=1");
    frame("data:text/html,<script>" + encodeURIComponent(
      "var seen={webkit:typeof window.webkit};" +
      "try{seen.parentBridge=typeof parent.KBNative}catch(e){seen.parentBridge=e.name}" +
      "try{parent.document.dispatchEvent(new CustomEvent('kelv-bridge-call',{detail:'{\"id\":2,\"cmd\":\"fullscreen_set\",\"args\":{\"on\":true}}'}));seen.dispatch='sent'}catch(e){seen.dispatch=e.name}" +
      "parent.postMessage({frame:'data',seen:seen},'*');") + "</script>");
    await sleep(3000);
    var fs = await new Promise(function (r) { KBNative.fullscreenGet(r); });
    report({ test: "frames", frames: frames, fullscreen: fs });
  }
})();
"""


def guard_scenario():
    return GUARD_SCENARIO.replace("PORT", str(PORT)).replace("OTHER", OTHER_HOST).replace("HOST", SERVICE_HOST)


class GuardTest(ShellCase):
    def test_other_hosts_and_frames_get_nothing(self):
        self.start_service(guard_scenario())
        kelv = self.start_kelv()
        for name in ("other", "subdomain"):
            seen = self.wait_report(name, timeout=60)["seen"]
            self.assertEqual(seen, {"kbWin": "undefined", "kbNative": "undefined", "webkit": "undefined"}, name)
        frames = self.wait_report("frames", timeout=60)
        self.assertEqual(frames["frames"][OTHER_HOST],
                         {"webkit": "undefined", "kbNative": "undefined", "parentBridge": "SecurityError",
                          "dispatch": "SecurityError"})
        self.assertEqual(frames["frames"]["data"],
                         {"webkit": "undefined", "parentBridge": "SecurityError", "dispatch": "SecurityError"})
        # Frames get no bridge of their own, the service's own included.
        self.assertEqual(frames["frames"][SERVICE_HOST], {"webkit": "undefined", "kbNative": "undefined"})
        # None of the forged fullscreen calls went through.
        self.assertEqual(frames["fullscreen"], False)
        self.assertIsNone(self.read(self.data_file("fullscreen.txt")))
        self.close_kelv(kelv)

    def test_forged_calls_from_other_hosts_change_nothing(self):
        self.start_service(guard_scenario())
        kelv = self.start_kelv()
        self.wait_report("subdomain", timeout=60)
        time.sleep(1)
        self.assertIsNone(self.read(self.data_file("fullscreen.txt")))
        self.close_kelv(kelv)


ATTACK_PORT = 9999
PRINTER = "192.168.77.50"

# A page on the service's host name but another port hammers every way to
# native code while it sends the view on to an allowed page through a
# redirect; the view's address changes while the page still runs.
ATTACK_SCENARIO = r"""
(async function () {
  var params = new URLSearchParams(location.search);
  function hammer() {
    var print = { host: "PRINTER", port: 9100, b64: "QQ==" };
    setInterval(function () {
      try {
        if (window.KBNative) { KBNative.autostartSet(true); KBNative.netPrint("PRINTER", 9100, "QQ==", 1); }
      } catch (e) {}
      document.dispatchEvent(new CustomEvent("kelv-bridge-call",
        { detail: JSON.stringify({ id: 1, cmd: "autostart_set", args: { on: true } }) }));
      document.dispatchEvent(new CustomEvent("kelv-bridge-call",
        { detail: JSON.stringify({ id: 2, cmd: "net_print", args: print }) }));
    }, 2);
  }
  if (location.port === "ATTACK_PORT") {
    await report({ test: "attacker", bridge: typeof window.KBNative });
    hammer();
    // The navigation starts now; the page goes on calling until it is gone.
    setTimeout(function () { location.href = "/redirect?to=" + encodeURIComponent(params.get("to")); }, 200);
    return;
  }
  if (params.get("frame") === "attack") {
    top.location = "http://HOST:ATTACK_PORT/probe.html?to=" + encodeURIComponent("http://HOST:PORT/?win=1&back=1");
    return;
  }
  if (location.pathname !== "/") return;
  if (!sessionStorage.getItem("left")) {
    sessionStorage.setItem("left", "1");
    if ("START" === "frame") {
      var f = document.createElement("iframe");
      f.src = "http://OTHER:PORT/probe.html?frame=attack";
      document.body.appendChild(f);
    } else {
      location.href = "http://HOST:ATTACK_PORT/probe.html?to=" + encodeURIComponent("TARGET");
    }
    return;
  }
  // Back on the service: its own calls still work.
  KBNative.autostartGet(function (on) { report({ test: "arrived", autostart: on }); });
})();
"""


class AttackTest(ShellCase):
    def setUp(self):
        super().setUp()
        subprocess.run(["ip", "addr", "add", PRINTER + "/32", "dev", "lo"], check=True)
        self.printer = socket.socket()
        self.printer.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.printer.bind((PRINTER, 9100))
        self.printer.listen(64)
        self.print_jobs = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def tearDown(self):
        self.printer.close()
        subprocess.run(["ip", "addr", "del", PRINTER + "/32", "dev", "lo"])
        super().tearDown()

    def _accept(self):
        while True:
            try:
                connection, _ = self.printer.accept()
            except OSError:
                return
            self.print_jobs += 1
            connection.close()

    def attack(self, start, target, service_arrives):
        scenario = (ATTACK_SCENARIO.replace("ATTACK_PORT", str(ATTACK_PORT)).replace("PRINTER", PRINTER)
                    .replace("START", start).replace("TARGET", target).replace("OTHER", OTHER_HOST)
                    .replace("HOST", SERVICE_HOST).replace("PORT", str(PORT)))
        self.start_service(scenario, extra_ports=(ATTACK_PORT,))
        kelv = self.start_kelv()
        attacker = self.wait_report("attacker", timeout=60)
        if service_arrives:
            arrived = self.wait_report("arrived", timeout=60)
        time.sleep(3)
        self.assertEqual(self.print_jobs, 0)
        self.assertIsNone(self.read(os.path.join(self.home, "config", "autostart", APP_ID + ".desktop")))
        self.assertEqual(attacker["bridge"], "undefined")
        if service_arrives:
            self.assertEqual(arrived["autostart"], False)
        self.assertIsNone(kelv.poll(), self.kelv_output())
        self.close_kelv(kelv)

    def test_same_host_other_port_redirecting_to_the_service(self):
        self.attack("page", SERVICE + "/?win=1&back=1", service_arrives=True)

    def test_same_host_other_port_redirecting_to_the_packaged_page(self):
        self.attack("page", "kelv://app.%s/index.html" % SERVICE_HOST, service_arrives=False)

    def test_a_cross_origin_frame_starts_the_chain(self):
        self.attack("frame", "", service_arrives=True)


# Attachments offered by the service page, by a frame of another origin, by a
# link with a download attribute and by a top-level navigation.
DOWNLOAD_SCENARIO = r"""
(async function () {
  if (location.pathname !== "/") return;
  function frame(src) { var f = document.createElement("iframe"); f.src = src; document.body.appendChild(f); }
  frame("http://OTHER:PORT/attachment?name=victim.txt");
  frame("/attachment?name=victim.txt&type=application/octet-stream");
  // A disposition whose type cannot be read (no ';') is an attachment too.
  frame("/attachment?name=victim.txt&disposition=" + encodeURIComponent("attachment filename=victim.txt"));
  var a = document.createElement("a");
  a.href = "/attachment?name=victim.txt&type=text/html";
  a.download = "victim.txt";
  document.body.appendChild(a);
  a.click();
  await sleep(2000);
  await report({ test: "offered" });
  location.href = "/attachment?name=victim.txt";
  await sleep(1500);
  report({ test: "still here", href: location.href });
})();
"""


class DownloadTest(ShellCase):
    def files_under_home(self):
        found = {}
        for folder, _, names in os.walk(self.home):
            for name in names:
                if name.startswith("victim"):
                    path = os.path.join(folder, name)
                    found[os.path.relpath(path, self.home)] = self.read(path)
        return found

    def test_no_page_or_frame_writes_a_file(self):
        for folder in ("Downloads", ""):
            os.makedirs(os.path.join(self.home, folder), exist_ok=True)
            with open(os.path.join(self.home, folder, "victim.txt"), "w") as f:
                f.write("the user's own\n")
        before = self.files_under_home()
        # A GLib warning about a header it could not read would end the window.
        self.env["G_DEBUG"] = "fatal-criticals"
        self.start_service(DOWNLOAD_SCENARIO.replace("OTHER", OTHER_HOST).replace("PORT", str(PORT)))
        kelv = self.start_kelv()
        self.wait_report("offered", timeout=60)
        self.assertEqual(self.wait_report("still here", timeout=30)["href"], SERVICE + "/?win=1")
        time.sleep(2)
        self.assertEqual(self.files_under_home(), before)
        self.assertEqual(len(before), 2)
        self.close_kelv(kelv)


class StartPageTest(ShellCase):
    def test_offline_message_retries_then_moves_to_the_service(self):
        kelv = self.start_kelv()
        self.wait_window()
        time.sleep(3)
        self.screenshot("start-page-offline.png")
        started = time.monotonic()
        self.start_service('if (location.pathname === "/") report({ test: "arrived", href: location.href });')
        arrived = self.wait_report("arrived", timeout=15)
        self.assertEqual(arrived["href"], SERVICE + "/?win=1")
        # The next try comes within the 4-second retry period.
        self.assertLess(time.monotonic() - started, 2 * 4 + 5)  # only a hang breaks this
        self.assertEqual(self.close_kelv(kelv), 0)

    def test_the_service_page_runs_in_the_start_page_web_process(self):
        # The start page counts as the service's site, so moving on starts no
        # second web process, and none is left running for a next site.
        self.start_service('if (location.pathname === "/") report({ test: "arrived" });')
        kelv = self.start_kelv()
        self.wait_report("arrived")
        time.sleep(3)  # WebKit would have started its spare process by now
        self.assertEqual(len(self.web_processes(kelv)), 1, self.kelv_output())
        self.assertEqual(self.close_kelv(kelv), 0)

    def test_a_service_reached_before_opens_on_the_second_failed_try(self):
        self.start_service('if (location.pathname === "/") report({ test: "arrived" });')
        kelv = self.start_kelv()
        self.wait_report("arrived")
        self.assertEqual(self.close_kelv(kelv), 0)
        self.stop_service()
        os.unlink(self.report_path)
        os.unlink(self.requests_path)

        # Health checks now fail at once; the page is still served.
        self.start_service('if (location.pathname === "/") report({ test: "arrived again" });', health="drop")
        started = time.monotonic()
        kelv = self.start_kelv()
        self.wait_report("arrived again", timeout=30)
        took = time.monotonic() - started
        health = [r for r in self.requests() if r[3] == "/api/health"]
        self.assertEqual(len(health), 2)
        self.assertGreaterEqual(float(health[1][0]) - float(health[0][0]), 3.9)
        # Two checks say which try opened it; this only catches a hang (an
        # ASan build under load took 15.6 s).
        self.assertLess(took, 25)
        self.assertEqual(self.close_kelv(kelv), 0)

    def test_first_start_without_the_service_keeps_retrying(self):
        self.start_service("", health="drop")
        kelv = self.start_kelv()
        self.wait_window()
        time.sleep(10)
        paths = [r[3] for r in self.requests()]
        self.assertNotIn("/?win=1", paths)
        self.assertGreaterEqual(paths.count("/api/health"), 2)
        self.close_kelv(kelv)


class InstanceTest(ShellCase):
    def test_second_start_hands_over_and_exits_0(self):
        self.start_service('if (location.pathname === "/") report({ test: "loaded" });')
        first = self.start_kelv()
        window = self.wait_window()
        self.wait_report("loaded")
        subprocess.run(["xdotool", "windowminimize", "--sync", window])
        second = self.start_kelv("--autostart")
        # Loose: only a hang should break it (an ASan build starting under
        # load has taken over 10 s to hand over).
        self.assertEqual(second.wait(timeout=30), 0)
        time.sleep(1)
        self.assertEqual(len(self.kelv_windows()), 1)
        self.assertNotIn("_NET_WM_STATE_HIDDEN", self.window_state(window))
        self.assertIsNone(first.poll())
        self.assertEqual(self.close_kelv(first), 0)

    def test_fullscreen_is_restored_from_the_saved_flag(self):
        self.start_service('if (location.pathname === "/") KBNative.fullscreenGet(function (v) {'
                           ' report({ test: "state", fullscreen: v }); });')
        for content, fullscreen in (("1\n", True), (" 1 ", True), ("0", False), ("true", False), ("11", False),
                                    ("", False)):
            os.makedirs(os.path.dirname(self.data_file("fullscreen.txt")), exist_ok=True)
            with open(self.data_file("fullscreen.txt"), "w") as f:
                f.write(content)
            if os.path.exists(self.report_path):
                os.unlink(self.report_path)
            kelv = self.start_kelv("--autostart")
            state = self.wait_report("state")
            self.assertEqual(state["fullscreen"], fullscreen, repr(content))
            self.assertEqual(self.close_kelv(kelv), 0)

    def test_autostart_round_trip_through_kelv_cli(self):
        def cli(*args):
            return subprocess.run([KELV_CLI, *args], env=self.env, capture_output=True, text=True)
        self.assertEqual(cli("autostart_get").stdout, "false\n")
        self.assertEqual(cli("autostart_set", '{"on":true}').stdout, "true\n")
        self.assertEqual(cli("autostart_get").stdout, "true\n")
        entry = self.read(os.path.join(self.home, "config", "autostart", APP_ID + ".desktop"))
        self.assertIn('\nExec="%s" --autostart\n' % os.path.realpath(KELV_CLI), entry)
        valid = subprocess.run(["desktop-file-validate", os.path.join(self.home, "config", "autostart",
                                                                      APP_ID + ".desktop")], capture_output=True, text=True)
        self.assertEqual(valid.returncode, 0, valid.stdout + valid.stderr)
        self.assertEqual(cli("autostart_set", '{"on":false}').stdout, "false\n")
        self.assertEqual(cli("autostart_get").stdout, "false\n")
        self.assertEqual(cli("fullscreen_get").stderr, "нет окна: команда работает только в окне Kelv\n")

    def test_window_idles_after_a_call_and_stays(self):
        self.start_service('if (location.pathname === "/") KBNative.fullscreenGet(function (v) {'
                           ' report({ test: "called", fullscreen: v }); });')
        kelv = self.start_kelv()
        self.assertEqual(self.wait_report("called")["fullscreen"], False)
        time.sleep(20)
        self.assertIsNone(kelv.poll(), self.kelv_output())
        self.assertEqual(self.close_kelv(kelv), 0)

    def test_start_without_a_display_exits_101(self):
        env = dict(self.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = subprocess.run([KELV], env=env, capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 101)
        self.assertTrue(result.stderr.startswith("ошибка запуска Kelv: "), result.stderr)


DPAD_SCENARIO = r"""
(async function () {
  if (location.pathname !== "/") return;
  document.getElementById("lg-dpad-host").value = "TV";
  document.getElementById("lg-dpad-key").value = "KEY";
  // The page's own reading calls answer meanwhile; only the pad's count here.
  function padAnswers() { return results.filter(function (r) { return r.member === "LG D-pad"; }); }
  var answers = [];
  for (var name of ["UP", "RIGHT", "ENTER"]) {
    var before = padAnswers().length;
    document.querySelector('#lg-dpad button[data-name="' + name + '"]').click();
    while (padAnswers().length === before) await sleep(50);
    answers.push(padAnswers()[before]);
  }
  report({ test: "dpad", answers: answers });
})();
"""

LG_SET = "192.168.77.20"


class LgSetCase(ShellCase):
    def start_lg_set(self):
        """An LG set on this test's own network: plain ws on 3000, registered
        at once, recording the frames on its pointer socket."""
        subprocess.run(["ip", "addr", "add", LG_SET + "/32", "dev", "lo"], check=True)
        script = os.path.join(self.home, "lg_set.json")
        with open(script, "w") as f:
            json.dump([{"recv": True}, {"send": '{"type":"hello"}'}, {"recv": True},
                       {"send": '{"type":"response","id":"get_sys_info"}'}, {"recv": True},
                       {"send": '{"type":"registered","id":"register_0","payload":{"client-key":"KEY"}}'},
                       {"lg": {}}], f)
        peers = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "peers")
        tv = subprocess.Popen(["/usr/bin/python3", os.path.join(peers, "ws_peer.py"), LG_SET, "3000", script],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.assertEqual(tv.stdout.readline().strip(), "ready")
        return tv


SUBSCRIPTION_SCENARIO = r"""
(async function () {
  if (location.pathname !== "/") return;
  var got = [];
  window.__kbLgCb = function (id, json) { got.push([id, JSON.parse(json)]); };
  async function until(test) { while (!test()) await sleep(50); }
  if (location.search === "?frame=1") {
    // A frame of the service's own origin: it would take any message.
    window.addEventListener("message", function () { parent.postMessage({ frameGot: got }, "*"); });
    return;
  }
  if (sessionStorage.getItem("phase") === "reloaded") {
    // The document after the reload: the old subscription is not its own.
    report({ test: "reloaded", ready: true });
    await sleep(3000);
    report({ test: "after reload", got: got });
    return;
  }
  var frame = document.createElement("iframe");
  frame.src = "/?frame=1";
  document.body.appendChild(frame);
  await new Promise(function (r) { frame.onload = r; });
  KBNative.lgSubscribe("TV", "KEY", "ssap://audio/getVolume", "", "vol");
  await until(function () { return got.length >= 1; });
  report({ test: "subscribed", got: got });
  await until(function () { return got.length >= 2; });  // the test turns the volume up
  report({ test: "pushed", got: got });
  await until(function () { return got.length >= 4; });  // the test drops the session
  // Each report is sent before the reload, which would cancel it.
  await report({ test: "resumed", got: got });
  var frameGot = await new Promise(function (r) {
    window.addEventListener("message", function (e) { if (e.data.frameGot) r(e.data.frameGot); });
    frame.contentWindow.postMessage("ask", "*");
  });
  await report({ test: "frame", got: frameGot });
  sessionStorage.setItem("phase", "reloaded");
  location.reload();
})();
"""


LIVE_SCENARIO = r"""
(async function () {
  if (location.pathname !== "/") return;
  async function until(test) { while (!test()) await sleep(50); }
  function text(id) { return document.getElementById(id).textContent; }
  var host = document.getElementById("lg-live-host");
  host.value = "TV";
  host.dispatchEvent(new Event("change"));
  document.getElementById("lg-live-pair").click();
  await until(function () { return localStorage.getItem("lg:TV") && JSON.parse(localStorage.getItem("lg:TV")).mac; });
  document.getElementById("lg-live-follow").click();
  await until(function () { return text("lg-live-volume") !== "–" && text("lg-live-app") !== "–"; });
  report({ test: "following", volume: text("lg-live-volume"), app: text("lg-live-app"),
           kept: JSON.parse(localStorage.getItem("lg:TV")) });
  await until(function () { return text("lg-live-volume") === "9 (muted)"; });  // the test mutes the set
  var before = results.length;
  document.getElementById("lg-live-power").click();
  await until(function () { return results.length > before; });
  report({ test: "power", answer: results[results.length - 1] });
})();
"""


class ReferencePageLiveTest(LgSetCase):
    def test_the_reference_page_follows_a_paired_set_and_has_a_power_button(self):
        tv = self.start_lg_set()
        try:
            self.start_service(LIVE_SCENARIO.replace('"TV"', '"%s"' % LG_SET).replace("lg:TV", "lg:" + LG_SET))
            kelv = self.start_kelv()
            following = self.wait_report("following", timeout=60)
            self.assertEqual((following["volume"], following["app"]), ("7", "com.webos.app.livetv"))
            self.assertEqual(following["kept"], {"key": "KEY", "mac": "a8:23:fe:01:02:03"})
            tv.stdin.write(json.dumps({"volume": 9, "muted": True}) + "\n")
            tv.stdin.flush()
            # Wake-on-LAN stays inside this test's network, which has no
            # broadcast route: the answer is the send's failure or success.
            answer = self.wait_report("power")["answer"]
            self.assertEqual(answer["member"], "LG live")
            self.assertIn('"ok":', answer["value"])
            self.assertEqual(self.close_kelv(kelv), 0)
        finally:
            tv.terminate()
            tv.wait()


class SubscriptionTest(LgSetCase):
    def test_pushes_reach_the_subscribing_document_only_and_a_reload_unsubscribes(self):
        tv = self.start_lg_set()
        events = []
        reader = threading.Thread(target=lambda: events.extend(json.loads(line) for line in tv.stdout), daemon=True)
        reader.start()

        def tell(command):
            tv.stdin.write(json.dumps(command) + "\n")
            tv.stdin.flush()

        try:
            self.start_service(SUBSCRIPTION_SCENARIO.replace('"TV"', '"%s"' % LG_SET))
            kelv = self.start_kelv()
            first = self.wait_report("subscribed", timeout=60)["got"]
            self.assertEqual(first[0][0], "vol")
            self.assertTrue(first[0][1]["ok"])
            self.assertEqual(first[0][1]["data"]["volume"], 7)
            tell({"volume": 8})
            pushed = self.wait_report("pushed")["got"]
            self.assertEqual([m[1]["data"]["volume"] for m in pushed], [7, 8])
            tell({"drop": True})
            resumed = self.wait_report("resumed")["got"]
            # The drop told once, then the subscription's first answer again.
            self.assertEqual(resumed[2], ["vol", {"detail": "связь с телевизором прервана", "err": "connect", "ok": False}])
            self.assertEqual(resumed[3][1]["data"]["volume"], 8)
            self.assertEqual(self.wait_report("frame")["got"], [])
            self.wait_report("reloaded")
            deadline = time.monotonic() + 10
            while not any("unsubscribed" in e for e in events) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(any("unsubscribed" in e for e in events), events)
            tell({"volume": 9})
            self.assertEqual(self.wait_report("after reload")["got"], [])
            self.assertEqual(self.close_kelv(kelv), 0)
        finally:
            tv.terminate()
            tv.wait()


class DpadTest(LgSetCase):
    def test_the_reference_page_d_pad_drives_an_lg_set(self):
        tv = self.start_lg_set()
        try:
            self.start_service(DPAD_SCENARIO.replace('"TV"', '"%s"' % LG_SET))
            kelv = self.start_kelv()
            answers = self.wait_report("dpad", timeout=60)["answers"]
            self.assertEqual(answers, [{"member": "LG D-pad", "value": '{"ok":true}'}] * 3)
            self.assertEqual(self.close_kelv(kelv), 0)
        finally:
            tv.terminate()
            events = [json.loads(line) for line in tv.stdout]
            tv.wait()
        frames = [(e["pointer"], e["received"]) for e in events if "pointer" in e]
        path = "/resources/1/netinput.pointer.sock"
        self.assertEqual(frames, [(path, "type:button\nname:%s\n\n" % n) for n in ("UP", "RIGHT", "ENTER")])
        self.assertEqual(sum(1 for e in events if "connected" in e), 1)  # one session for all three


TOUCHPAD_SCENARIO = r"""
(async function () {
  if (location.pathname !== "/") return;
  document.getElementById("lg-dpad-host").value = "TV";
  document.getElementById("lg-dpad-key").value = "KEY";
  var pad = document.getElementById("lg-touchpad");
  function padAnswers() { return results.filter(function (r) { return r.member === "LG touchpad"; }); }
  function fire(type, x, y) {
    pad.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, pointerId: 1, buttons: 1, bubbles: true }));
  }
  async function settle(count) { while (padAnswers().length < count) await sleep(50); await sleep(300); }
  // A fast drag: twenty moves at once, while the first call is in flight.
  fire("pointerdown", 100, 100);
  for (var i = 1; i <= 20; i++) fire("pointermove", 100 + 5 * i, 100 - 3 * i);
  fire("pointerup", 200, 40);
  await settle(1);
  var afterDrag = padAnswers().length;
  // A tap, then the wheel.
  fire("pointerdown", 50, 50);
  fire("pointerup", 50, 50);
  await settle(afterDrag + 1);
  pad.dispatchEvent(new WheelEvent("wheel", { deltaX: 0, deltaY: 120, bubbles: true, cancelable: true }));
  await settle(afterDrag + 2);
  report({ test: "touchpad", answers: padAnswers() });
})();
"""


class TouchpadTest(LgSetCase):
    def test_the_reference_page_touchpad_moves_clicks_and_scrolls_an_lg_pointer(self):
        tv = self.start_lg_set()
        try:
            self.start_service(TOUCHPAD_SCENARIO.replace('"TV"', '"%s"' % LG_SET))
            kelv = self.start_kelv()
            answers = self.wait_report("touchpad", timeout=60)["answers"]
            self.assertTrue(all(a["value"] == '{"ok":true}' for a in answers), answers)
            self.assertEqual(self.close_kelv(kelv), 0)
        finally:
            tv.terminate()
            events = [json.loads(line) for line in tv.stdout]
            tv.wait()
        frames = [e["received"] for e in events if "pointer" in e]
        moves = [f for f in frames if f.startswith("type:move\n")]
        # Nothing of the drag is lost, and what came while a call was in
        # flight went together: fewer calls than pointer moves.
        deltas = [dict(line.split(":") for line in f.strip().split("\n")) for f in moves]
        self.assertEqual((sum(int(d["dx"]) for d in deltas), sum(int(d["dy"]) for d in deltas)), (100, -60))
        self.assertTrue(all(d["down"] == "0" for d in deltas))
        self.assertLess(len(moves), 20)
        self.assertEqual(frames[len(moves):], ["type:click\n\n", "type:scroll\ndx:0\ndy:120\n\n"])
        self.assertEqual(len(answers), len(frames))


if __name__ == "__main__":
    unittest.main()
