"""End-to-end harness for the desktop shell: one private world per test
process. Run it as root through `isolated` (beside this file):

- a network namespace with only loopback; the service's host, its
  sub-domain and another host are all names under .localhost, which the web
  view resolves to loopback by itself (and treats as a secure context, so the
  packaged start page may fetch them over plain http);
- an X server (Xvfb) with a window manager (openbox: fullscreen needs one);
- the reference service, started per test with the test's scenario script;
- a HOME per test, with a default handler for links that writes down what
  it is asked to open.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KELV = os.environ.get("KELV_BIN", os.path.join(ROOT, "build/test/bin/kelv"))
KELV_CLI = os.environ.get("KELV_CLI", os.path.join(ROOT, "build/test/bin/kelv-cli"))
OUT = os.environ.get("KELV_E2E_OUT", os.path.join(ROOT, "build/test/e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests/support"))
from virtual_display import VirtualDisplay  # noqa: E402

SERVICE_HOST = os.environ.get("KELV_SERVICE_HOST", "kelv.localhost")
OTHER_HOST = "other.localhost"
PORT = int(os.environ.get("KELV_DEV_SERVICE_PORT", "8765"))
SERVICE = "http://%s:%d" % (SERVICE_HOST, PORT)
APP_ID = ".".join(reversed(SERVICE_HOST.split("."))) + ".desktop"

# Helpers every scenario script gets in front of it.
SCENARIO_PRELUDE = r"""
function report(what) {
  return fetch("/report", { method: "POST", body: JSON.stringify(what) });
}
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
"""

_world = {}


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


def process_tree(root):
    """root and all its descendants, each with its program's name."""
    parent_of, name_of = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name_of[int(entry)] = stat[stat.index("(") + 1:stat.rindex(")")]
        parent_of[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
    tree, grew = {root}, True
    while grew:
        grew = False
        for pid, parent in parent_of.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return {pid: name_of.get(pid, "") for pid in tree}


def set_up_world():
    """Once per process: network, display, window manager."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root (unshare)")
    run("ip", "link", "set", "lo", "up")
    _world["display"] = VirtualDisplay()
    os.makedirs(OUT, exist_ok=True)


def tear_down_world():
    if "display" in _world:
        _world.pop("display").stop()


class ShellCase(unittest.TestCase):
    """A fresh HOME, service and (when started) kelv for each test."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kelv-home-")
        self.env = dict(os.environ, HOME=self.home,
                        XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                        ASAN_OPTIONS="detect_leaks=0",
                        GTK_A11Y="none", NO_AT_BRIDGE="1")
        self.opened = os.path.join(self.home, "opened")
        self._install_opener()
        self.report_path = os.path.join(self.home, "reports")
        self.requests_path = os.path.join(self.home, "requests")
        self.scenario_path = os.path.join(self.home, "scenario.js")
        self.service = None
        self.kelv_processes = []

    def tearDown(self):
        for p in self.kelv_processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.stop_service()
        shutil.rmtree(self.home, ignore_errors=True)

    def _install_opener(self):
        apps = os.path.join(self.home, "data", "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "kelv-test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Opener\n"
                    "Exec=/bin/sh -c 'printf \"%%%%s\\\\n\" \"$1\" >> %s' sh %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n" % self.opened)
        os.makedirs(os.path.join(self.home, "config"))
        with open(os.path.join(self.home, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                "x-scheme-handler/%s=kelv-test-opener.desktop\n" % s for s in ("http", "https", "mailto")))

    # ---- the service ----

    def start_service(self, scenario="", health="ok", extra_ports=()):
        with open(self.scenario_path, "w") as f:
            f.write(SCENARIO_PRELUDE + scenario)
        ports = [arg for port in (PORT, *extra_ports) for arg in ("--port", str(port))]
        self.service = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(ROOT, "reference/server.py"), *ports,
             "--scenario", self.scenario_path, "--report", self.report_path, "--requests", self.requests_path,
             "--health", health], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.assertEqual(self.service.stdout.readline().strip(), "ready")

    def stop_service(self):
        if self.service:
            self.service.kill()
            self.service.wait()
            self.service = None

    def reports(self):
        try:
            with open(self.report_path) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_report(self, name, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for r in self.reports():
                if r.get("test") == name:
                    return r
            time.sleep(0.1)
        self.fail("no report %r within %ss; got %r; requests %r\n%s" % (
            name, timeout, self.reports(), self.requests(), self.kelv_output()))

    def requests(self):
        try:
            with open(self.requests_path) as f:
                return [line.split() for line in f]
        except FileNotFoundError:
            return []

    # ---- kelv ----

    def start_kelv(self, *args):
        err = open(os.path.join(self.home, "kelv-%d.err" % len(self.kelv_processes)), "wb")
        p = subprocess.Popen([KELV, *args], env=self.env, stdout=subprocess.DEVNULL, stderr=err)
        err.close()
        self.kelv_processes.append(p)
        return p

    def kelv_output(self):
        """What the kelv processes said and how they ended, for failure messages."""
        lines = []
        for i, p in enumerate(self.kelv_processes):
            text = self.read(os.path.join(self.home, "kelv-%d.err" % i)) or ""
            lines.append("kelv %d: %s\n%s" % (i, "running" if p.poll() is None else "exit %s" % p.poll(), text[-2000:]))
        return "\n".join(lines)

    def kelv_windows(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kelv$"], capture_output=True, text=True)
        return found.stdout.split()

    def wait_window(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            windows = self.kelv_windows()
            if windows:
                return windows[0]
            time.sleep(0.1)
        self.fail("no Kelv window\n" + self.kelv_output())

    def close_kelv(self, process):
        # As the user does: the window manager asks the window to close.
        window = self.wait_window()
        subprocess.run(["wmctrl", "-i", "-c", window])
        return process.wait(timeout=20)

    def web_processes(self, process):
        """The WebKit web processes among the descendants of process."""
        # The kernel keeps 15 characters of a program's name.
        return sorted(pid for pid, name in process_tree(process.pid).items() if name == "WebKitWebProces")

    def data_file(self, name):
        return os.path.join(self.home, "data", APP_ID, name)

    def read(self, path):
        try:
            with open(path) as f:
                return f.read()
        except (FileNotFoundError, IsADirectoryError):
            return None

    def opened_urls(self):
        text = self.read(self.opened)
        return text.splitlines() if text else []

    def wait_opened(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and len(self.opened_urls()) < count:
            time.sleep(0.1)
        return self.opened_urls()

    def screenshot(self, name):
        path = os.path.join(OUT, name)
        subprocess.run(["import", "-window", "root", path], check=True)
        return path

    def window_state(self, window):
        return subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True, text=True).stdout
