#!/usr/bin/python3
"""Kelv-Setup.exe under wine: the silent per-user install over an older
version, the wait for a running Kelv, and the (signed) uninstaller.

Run by run_in_wine (a namespace and a prefix of its own). KELV_WINDOWS_BUILD is
the Windows build folder, KELV_APP_ID the application identifier."""
import filecmp
import os
import shutil
import subprocess
import time
import unittest

from authenticode import verify
from wine_prefix_paths import BIN, DATA, INSTALLED, PROFILE, SETUP, reg_add, wait_until

SHORTCUT = os.path.join(PROFILE, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Kelv.lnk")
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelv"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
PROGRAMS = ["kelv.exe", "kelv-cli.exe", "WebView2Loader.dll"]


def wine(*args, timeout=120):
    return subprocess.run(["wine", *args], capture_output=True, timeout=timeout)


def reg_value(key, name):
    """The value's data as reg query prints it, or None without the value."""
    result = wine("reg", "query", key, "/v", name)
    if result.returncode != 0:
        return None
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[0] == name:
            return parts[2] if len(parts) == 3 else ""
    return None


def as_reg_prints(text):
    """reg query prints each character outside ASCII as "?"."""
    return "".join(c if ord(c) < 128 else "?" for c in text)


class Installer(unittest.TestCase):
    def assert_installed(self):
        for name in PROGRAMS:
            self.assertTrue(filecmp.cmp(os.path.join(BIN, name), os.path.join(INSTALLED, name), shallow=False), name)
        # The uninstaller the installer writes is the copy signed at build time.
        ok, report = verify(os.path.join(INSTALLED, "uninstall.exe"))
        self.assertTrue(ok, report)
        self.assertTrue(os.path.isfile(SHORTCUT))
        self.assertEqual(reg_value(UNINSTALL_KEY, "DisplayVersion"), "1.0.5")
        self.assertEqual(reg_value(UNINSTALL_KEY, "UninstallString"),
                         as_reg_prints('"C:\\users\\' + os.environ["USER"] + '\\AppData\\Local\\Programs\\Kelv\\uninstall.exe"'))

    def test_silent_install_over_an_older_version_then_uninstall_keeps_only_the_data_folder(self):
        # An older version in place, with the user's saved state and autostart value.
        os.makedirs(INSTALLED)
        for name in PROGRAMS:
            with open(os.path.join(INSTALLED, name), "wb") as f:
                f.write(b"older " + name.encode())
        os.makedirs(DATA)
        with open(os.path.join(DATA, "fullscreen.txt"), "w") as f:
            f.write("1")
        autostart = '"C:\\users\\' + os.environ["USER"] + '\\AppData\\Local\\Programs\\Kelv\\kelv.exe" --autostart'
        self.assertTrue(reg_add(RUN_KEY, "/v", "Kelv", "/t", "REG_SZ", "/d", autostart))
        self.assertTrue(reg_add(UNINSTALL_KEY, "/v", "DisplayVersion", "/d", "1.0.4"))

        result = wine(SETUP, "/S")
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assert_installed()
        with open(os.path.join(DATA, "fullscreen.txt")) as f:
            self.assertEqual(f.read(), "1")
        self.assertEqual(reg_value(RUN_KEY, "Kelv"), as_reg_prints(autostart))
        # The installed command-line program runs from there.
        cli = wine(os.path.join(INSTALLED, "kelv-cli.exe"), "--help")
        self.assertEqual(cli.returncode, 0)
        self.assertTrue(cli.stdout.startswith(b"usage: kelv-cli"), cli.stdout)

        # The uninstaller runs a copy of itself from the temporary folder and
        # returns at once; the copy removes the folder.
        result = wine(os.path.join(INSTALLED, "uninstall.exe"), "/S")
        self.assertEqual(result.returncode, 0)
        if not wait_until(lambda: not os.path.exists(INSTALLED), 60):
            self.fail("left installed: %s" % os.listdir(INSTALLED))
        self.assertFalse(os.path.exists(SHORTCUT))
        self.assertIsNone(reg_value(UNINSTALL_KEY, "DisplayVersion"))
        self.assertIsNone(reg_value(RUN_KEY, "Kelv"))
        self.assertEqual(os.listdir(DATA), ["fullscreen.txt"])

    def test_waits_for_a_running_kelv_before_replacing_files(self):
        shutil.rmtree(INSTALLED, ignore_errors=True)
        holder = subprocess.Popen(["wine", os.path.join(BIN, "hold_guard.exe")], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            setup = subprocess.Popen(["wine", SETUP, "/S"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(4)
            self.assertIsNone(setup.poll())
            self.assertFalse(os.path.exists(os.path.join(INSTALLED, "kelv.exe")))
        finally:
            holder.stdin.close()
            self.assertEqual(holder.wait(timeout=60), 0)
        self.assertEqual(setup.wait(timeout=60), 0)
        self.assert_installed()


if __name__ == "__main__":
    unittest.main(verbosity=2)
