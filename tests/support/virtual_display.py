"""A virtual X display with a window manager, for the tests and benches that
show a window: Xvfb on a display number of its own choosing, and openbox on
it (fullscreen needs a window manager; bare Xvfb never grants it)."""
import os
import subprocess
import time

START_SECONDS = 10


class VirtualDisplay:
    """Xvfb and openbox, running; env's DISPLAY names the display."""

    def __init__(self, env=None, size=(1280, 800)):
        env = os.environ if env is None else env
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % size,
                                      "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_fd)
        try:
            # Xvfb may write the number and the line break separately, and
            # dies if the pipe is gone before it is done: the pipe stays open
            # until the server answers.
            display = b""
            while not display.endswith(b"\n"):
                chunk = os.read(read_fd, 64)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                display += chunk
            env["DISPLAY"] = ":" + display.decode().strip()
            env.pop("WAYLAND_DISPLAY", None)
            deadline = time.monotonic() + START_SECONDS
            while subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode != 0:
                if time.monotonic() > deadline:
                    raise RuntimeError("Xvfb on %s does not answer" % env["DISPLAY"])
                time.sleep(0.1)
        except BaseException:
            self.xvfb.kill()
            self.xvfb.wait()
            raise
        finally:
            os.close(read_fd)
        self.wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # openbox takes the screen over a moment after it starts.
        time.sleep(0.5)

    def stop(self):
        # Terminated, not killed: Xvfb removes its lock and socket files,
        # which other test processes' servers would otherwise trip over.
        for process in (self.wm, self.xvfb):
            process.terminate()
            process.wait()
