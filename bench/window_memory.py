#!/usr/bin/python3
"""Whole-tree memory (PSS) of a window that has moved from the start page to
the service page: kelv beside a minimal WebKitGTK window and chromium --app
making the same navigation (the same start page, the same reference service),
taken in turn, on a virtual display inside private namespaces (nothing
reaches the network). Prints the medians and the ratios.

Usage: window_memory.py BUILD_DIR [ROUNDS]
BUILD_DIR is a build whose service is http://kelv.localhost:8765 (tools/bench
makes one) with the benchmarks built. Runs as root (namespaces; chromium runs
without its sandbox for that reason)."""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests/e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests/support"))
from harness import process_tree  # noqa: E402  (the window tests' walk of /proc)
from virtual_display import VirtualDisplay  # noqa: E402
SERVICE_PORT = 8765
SETTLE_SECONDS = 6


def tree_pss_kib(root):
    total = 0
    for pid in process_tree(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total


def service_page_loads(requests_path):
    try:
        with open(requests_path) as f:
            return sum(1 for line in f if line.split()[1:2] == ["GET"] and line.split()[3].split("?")[0] == "/")
    except FileNotFoundError:
        return 0


def measure(argv, requests_path, env):
    """Starts argv, waits for its service page and then for the page to settle,
    and gives the tree's PSS in KiB."""
    before = service_page_loads(requests_path)
    program = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        deadline = time.monotonic() + 30
        while service_page_loads(requests_path) == before:
            if time.monotonic() > deadline or program.poll() is not None:
                raise RuntimeError("%s never reached the service page" % argv[0])
            time.sleep(0.05)
        time.sleep(SETTLE_SECONDS)
        return tree_pss_kib(program.pid)
    finally:
        os.killpg(program.pid, signal.SIGTERM)
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(program.pid, signal.SIGKILL)
            program.wait()
        time.sleep(0.5)


def main(build, rounds):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    home = tempfile.mkdtemp(prefix="kelv-memory-")
    env = dict(os.environ, HOME=home, GTK_A11Y="none", NO_AT_BRIDGE="1")
    display = VirtualDisplay(env)
    requests_path = os.path.join(home, "requests")
    service = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "reference/server.py"), "--port",
                                str(SERVICE_PORT), "--requests", requests_path], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    try:
        if service.stdout.readline().strip() != "ready":
            raise RuntimeError("the reference service did not start")
        start_page = os.path.join(home, "index.html")
        with open(start_page, "w") as f:
            subprocess.run([os.path.join(build, "bench/bench_print_start_page")], stdout=f, check=True)
        start_url = "file://" + start_page
        programs = {
            "kelv": lambda: [os.path.join(build, "bin/kelv")],
            "minimal WebKitGTK": lambda: [os.path.join(build, "bench/bench_minimal_webview"), start_url],
            # A fresh profile each time, like kelv's first start.
            "chromium --app": lambda: ["chromium", "--app=" + start_url, "--start-maximized", "--no-sandbox",
                                       "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                                       "--user-data-dir=" + tempfile.mkdtemp(dir=home)],
        }
        results = {name: [] for name in programs}
        for _ in range(rounds):
            for name, argv in programs.items():
                results[name].append(measure(argv(), requests_path, env))
        medians = {name: statistics.median(values) for name, values in results.items()}
        print("start page, then the service page, settled %d s; PSS of the whole process tree, median of %d:"
              % (SETTLE_SECONDS, rounds))
        for name, value in medians.items():
            print("  %-18s %7d KiB" % (name, value))
        print("  kelv / chromium --app     ratio %.3f" % (medians["kelv"] / medians["chromium --app"]))
        print("  kelv / minimal WebKitGTK  ratio %.3f" % (medians["kelv"] / medians["minimal WebKitGTK"]))
    finally:
        service.kill()
        display.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if not os.environ.get("KELV_BENCH_ISOLATED"):
        os.environ["KELV_BENCH_ISOLATED"] = "1"
        os.execv(os.path.join(ROOT, "tests/e2e/isolated"),
                 ["isolated", "--", "/usr/bin/python3", os.path.abspath(__file__), *sys.argv[1:]])
    main(os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 5)
