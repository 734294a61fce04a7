#!/usr/bin/python3
"""The self-update under wine, end to end: the real program search, hidden
children and wine's own cmd.exe, with stand-ins for curl.exe and certutil.exe
in the program's own folder, and the real Kelv-Setup.exe.

update_driver.exe runs the update as kelv.exe does (see its source) from a
folder whose name has a blank and Cyrillic letters; it is copied there as
kelv.exe. Run by run_in_wine (a namespace and a prefix of its own).
KELV_WINDOWS_BUILD is the Windows build folder, KELV_APP_ID the application
identifier, KELV_SERVICE_HOST the service's host."""
import filecmp
import hashlib
import json
import os
import shutil
import subprocess
import time
import unittest

from wine_prefix_paths import (BIN, DATA, DRIVE_C, INSTALLED, PROFILE, SETUP, USER, read, wait_until,
                               write_signed_manifest)

PROGRAM_DIR = os.path.join(PROFILE, "Программы Kelv")
PROGRAM_DIR_WIN = "C:\\users\\" + USER + "\\Программы Kelv"
SERVED = os.path.join(PROGRAM_DIR, "served")
MARKER = os.path.join(DATA, "update_try.txt")
DOWNLOAD = "https://" + os.environ["KELV_SERVICE_HOST"] + "/download/"
CURL_OPTIONS = ["-fsS", "--proto", "=https", "--max-redirs", "0", "--max-time"]

with open(SETUP, "rb") as f:
    SETUP_BYTES = f.read()
SETUP_SHA256 = hashlib.sha256(SETUP_BYTES).hexdigest()


def linux_path(windows_path):
    assert windows_path.startswith("C:\\"), windows_path
    return os.path.join(DRIVE_C, *windows_path[3:].split("\\"))


class Update(unittest.TestCase):
    def setUp(self):
        for path in (PROGRAM_DIR, INSTALLED):
            shutil.rmtree(path, ignore_errors=True)
        if os.path.exists(MARKER):
            os.remove(MARKER)
        os.makedirs(SERVED)
        shutil.copy(os.path.join(BIN, "update_driver.exe"), os.path.join(PROGRAM_DIR, "kelv.exe"))
        for tool in ("curl.exe", "certutil.exe"):
            shutil.copy(os.path.join(BIN, "update_stand_in.exe"), os.path.join(PROGRAM_DIR, tool))
        shutil.copy(SETUP, os.path.join(SERVED, "Kelv-Setup.exe"))

    def offer(self, manifest, **key):
        """A manifest signed with the key the build trusts (or key=...)."""
        write_signed_manifest(os.path.join(SERVED, "version.json"), manifest, **key)

    def run_kelv(self):
        started = int(time.time())
        result = subprocess.run(["wine", os.path.join(PROGRAM_DIR, "kelv.exe")], capture_output=True, timeout=180)
        self.assertEqual(result.returncode, 0, result.stderr)
        return started

    def calls(self):
        return [line.split(" | ") for line in read(os.path.join(PROGRAM_DIR, "calls.txt")).splitlines()]

    def log(self):
        return read(os.path.join(PROGRAM_DIR, "update_log.txt")).splitlines()

    def manifest_call(self):
        return [PROGRAM_DIR_WIN + "\\curl.exe", *CURL_OPTIONS, "20", DOWNLOAD + "version.json"]

    def check_download_calls(self, calls):
        """The manifest and the download, from the stand-in in the program's
        own folder; returns the downloaded file's Windows path."""
        self.assertEqual(calls[0], self.manifest_call())
        download = calls[1]
        self.assertEqual(download[:9], [PROGRAM_DIR_WIN + "\\curl.exe", *CURL_OPTIONS, "600", "-o"])
        self.assertEqual(download[10:], [DOWNLOAD + "Kelv-Setup.exe"])
        installer = download[9]
        self.assertTrue(installer.startswith("C:\\users\\" + USER + "\\"), installer)
        self.assertTrue(installer.endswith("\\Kelv-Setup-update.exe"), installer)
        return installer

    def test_a_newer_version_is_checked_handed_to_cmd_and_installed_then_kelv_starts_again(self):
        self.offer({"name": "1.0.6", "sha256": SETUP_SHA256.upper(), "size": len(SETUP_BYTES)})
        started = self.run_kelv()
        self.assertEqual(self.log()[:3], ["sleep 10000", "sleep 800", "exit requested"])
        # cmd.exe runs the installer, which waits for this Kelv to end, then
        # starts Kelv again; that run finds its own attempt in the marker.
        if not wait_until(lambda: len(self.log()) == 5, 120):
            self.fail("Kelv did not start again: %s" % self.log())
        self.assertEqual(self.log()[3:], ["sleep 10000", "end tried_recently"])
        ended = int(time.time())

        calls = self.calls()
        self.assertEqual(len(calls), 4, calls)
        installer = self.check_download_calls(calls)
        self.assertEqual(calls[2], [PROGRAM_DIR_WIN + "\\certutil.exe", "-hashfile", installer, "SHA256"])
        self.assertEqual(calls[3], self.manifest_call())

        for name in ("kelv.exe", "kelv-cli.exe", "WebView2Loader.dll"):
            self.assertTrue(filecmp.cmp(os.path.join(BIN, name), os.path.join(INSTALLED, name), shallow=False), name)
        name, when = read(MARKER).split(" ")
        self.assertEqual(name, "1.0.6")
        self.assertTrue(started <= int(when) <= ended, (started, when, ended))
        self.assertTrue(os.path.isfile(linux_path(installer)))  # left for cmd.exe; replaced by the next attempt

    def test_a_wrong_digest_deletes_the_download_and_starts_nothing_and_the_marker_stops_a_second_try(self):
        wrong = hashlib.sha256(SETUP_BYTES + b"x").hexdigest()
        self.offer({"name": "1.0.6", "sha256": wrong, "size": str(len(SETUP_BYTES))})
        self.run_kelv()
        self.assertEqual(self.log(), ["sleep 10000", "end wrong_digest"])
        calls = self.calls()
        self.assertEqual(len(calls), 3, calls)
        installer = self.check_download_calls(calls)
        self.assertEqual(calls[2], [PROGRAM_DIR_WIN + "\\certutil.exe", "-hashfile", installer, "SHA256"])
        self.assertFalse(os.path.exists(linux_path(installer)))
        self.assertFalse(os.path.exists(INSTALLED))
        self.assertTrue(read(MARKER).startswith("1.0.6 "))

        # The same offer again within a day: only the manifest is read.
        self.run_kelv()
        self.assertEqual(self.log()[2:], ["sleep 10000", "end tried_recently"])
        self.assertEqual(self.calls()[3:], [self.manifest_call()])

    def test_a_wrong_size_deletes_the_download_before_any_digest(self):
        self.offer({"name": "1.0.6", "sha256": SETUP_SHA256, "size": len(SETUP_BYTES) + 1})
        self.run_kelv()
        self.assertEqual(self.log(), ["sleep 10000", "end wrong_size"])
        calls = self.calls()
        self.assertEqual(len(calls), 2, calls)
        self.assertFalse(os.path.exists(linux_path(self.check_download_calls(calls))))
        self.assertFalse(os.path.exists(INSTALLED))

    def test_a_manifest_the_vendor_did_not_sign_downloads_nothing_and_leaves_no_marker(self):
        other_key = os.path.join(PROGRAM_DIR, "other-key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-out", other_key], check=True, capture_output=True)
        other_installer = SETUP_BYTES + b"\0"
        offers = {
            "signed by another key": lambda: self.offer(
                {"name": "1.0.6", "sha256": SETUP_SHA256, "size": len(SETUP_BYTES)}, key=other_key),
            "digest swapped for another installer": lambda: self.swap_digest(other_installer),
            "no signature": lambda: self.write_manifest(
                {"name": "1.0.6", "sha256": SETUP_SHA256, "size": len(SETUP_BYTES)}),
        }
        for what, offer in offers.items():
            with self.subTest(what):
                for path in (os.path.join(PROGRAM_DIR, name) for name in ("calls.txt", "update_log.txt")):
                    if os.path.exists(path):
                        os.remove(path)
                offer()
                self.run_kelv()
                self.assertEqual(self.log(), ["sleep 10000", "end not_signed"])
                self.assertEqual(self.calls(), [self.manifest_call()])
                self.assertFalse(os.path.exists(MARKER))
                self.assertFalse(os.path.exists(INSTALLED))

    def write_manifest(self, manifest):
        with open(os.path.join(SERVED, "version.json"), "w") as f:
            json.dump(manifest, f)

    def swap_digest(self, installer):
        """The vendor's manifest, its digest then changed to another
        installer's, which the host serves."""
        self.offer({"name": "1.0.6", "sha256": SETUP_SHA256, "size": len(installer)})
        with open(os.path.join(SERVED, "version.json")) as f:
            manifest = json.load(f)
        manifest["sha256"] = hashlib.sha256(installer).hexdigest()
        self.write_manifest(manifest)
        with open(os.path.join(SERVED, "Kelv-Setup.exe"), "wb") as f:
            f.write(installer)


if __name__ == "__main__":
    unittest.main(verbosity=2)
