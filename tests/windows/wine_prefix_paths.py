"""What the wine tests of the installer and the self-update share: the
Windows build's files, the prefix's user profile and the install folder, and
waiting for what another process does. Needs KELV_WINDOWS_BUILD, WINEPREFIX
and USER (run_in_wine sets the last two)."""
import os
import time

BUILD = os.environ["KELV_WINDOWS_BUILD"]
BIN = os.path.join(BUILD, "bin")
SETUP = os.path.join(BUILD, "Kelv-Setup.exe")
USER = os.environ["USER"]
DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
PROFILE = os.path.join(DRIVE_C, "users", USER)
INSTALLED = os.path.join(PROFILE, "AppData", "Local", "Programs", "Kelv")
DATA = os.path.join(PROFILE, "AppData", "Roaming", os.environ["KELV_APP_ID"])


def wait_until(condition, seconds):
    """Whether condition() came true within seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()
