"""What the wine tests of the installer, the window and the self-update
share: the Windows build's files, the prefix's user profile and the install
folder, registry writes, and waiting for what another process does. Needs KELV_WINDOWS_BUILD, WINEPREFIX
and USER (run_in_wine sets the last two)."""
import json
import os
import subprocess
import time

BUILD = os.environ["KELV_WINDOWS_BUILD"]
BIN = os.path.join(BUILD, "bin")
SETUP = os.path.join(BUILD, "Kelv-Setup.exe")
USER = os.environ["USER"]
DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
PROFILE = os.path.join(DRIVE_C, "users", USER)
INSTALLED = os.path.join(PROFILE, "AppData", "Local", "Programs", "Kelv")
DATA = os.path.join(PROFILE, "AppData", "Roaming", os.environ["KELV_APP_ID"])


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The throwaway vendor key the Windows build trusts (made by tools/test).
UPDATE_KEY = os.path.join(BUILD, "update-test-key.pem")


def write_signed_manifest(path, manifest, key=UPDATE_KEY):
    """version.json as the vendor publishes it: signed with tools/sign-update."""
    with open(path, "w") as f:
        json.dump(manifest, f)
    subprocess.run([os.path.join(ROOT, "tools", "sign-update"), key, path], check=True)


def reg_add(key, *value):
    """Whether wine's reg wrote the value (reg add KEY VALUE... /f). A loaded
    machine has seen it refuse a first write while the prefix's services were
    still coming up, so it is given three tries."""
    for attempt in range(3):
        if attempt:
            time.sleep(1)
        if subprocess.run(["wine", "reg", "add", key, *value, "/f"], capture_output=True, timeout=120).returncode == 0:
            return True
    return False


def read(path):
    """A text file's content, or "" when there is none."""
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wait_until(condition, seconds):
    """Whether condition() came true within seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()
