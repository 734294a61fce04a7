#!/usr/bin/python3
"""The Windows build's Authenticode signatures: kelv.exe, kelv-cli.exe and
Kelv-Setup.exe are signed, SHA-256, by the build's code-signing certificate
(the uninstaller inside the installer is checked once installed, by
installer_test.py), and a file changed after signing no longer verifies.
KELV_WINDOWS_BUILD is the Windows build folder, KELV_SERVICE_HOST the
service's host."""
import os
import shutil
import tempfile
import unittest

from authenticode import verify

BUILD = os.environ["KELV_WINDOWS_BUILD"]
SIGNED = [os.path.join(BUILD, "bin", "kelv.exe"), os.path.join(BUILD, "bin", "kelv-cli.exe"),
          os.path.join(BUILD, "Kelv-Setup.exe")]


class Signatures(unittest.TestCase):
    def test_every_program_and_the_installer_is_signed_sha256_by_the_vendor(self):
        for path in SIGNED:
            with self.subTest(os.path.basename(path)):
                ok, report = verify(path)
                self.assertTrue(ok, report)
                self.assertIn("Message digest algorithm  : SHA256", report)
                self.assertIn("Subject: /CN=Kelv test code signing", report)
                self.assertIn("URL description: https://%s/" % os.environ["KELV_SERVICE_HOST"], report)
                self.assertIn("Number of verified signatures: 1", report)

    def test_a_file_changed_after_signing_does_not_verify(self):
        with tempfile.TemporaryDirectory() as work:
            for path in SIGNED:
                # A byte in the middle: code in the programs, the packed
                # files in the installer.
                with self.subTest(os.path.basename(path)):
                    changed = os.path.join(work, os.path.basename(path))
                    shutil.copy(path, changed)
                    with open(changed, "r+b") as f:
                        f.seek(os.path.getsize(changed) // 2)
                        byte = f.read(1)
                        f.seek(-1, os.SEEK_CUR)
                        f.write(bytes([byte[0] ^ 0x01]))
                    ok, report = verify(changed)
                    self.assertFalse(ok, report)


if __name__ == "__main__":
    unittest.main(verbosity=2)
