#!/usr/bin/python3
"""Checks the resources of Windows programs, read with wrestool (icoutils):
the version information, the icon group 32512 and the manifest.

    check_resources.py VERSION PROGRAM.exe...
"""
import struct
import subprocess
import sys
import unittest

VERSION = sys.argv[1] if len(sys.argv) > 1 else ""
PROGRAMS = sys.argv[2:]


def resource(program, kind, name):
    return subprocess.run(["wrestool", "-x", "--raw", f"--type={kind}", f"--name={name}", program],
                          check=True, capture_output=True).stdout


def version_strings(data):
    """The StringFileInfo values of a version resource, by name."""
    values = {}

    def walk(offset, end):
        while offset < end:
            length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
            if length == 0:
                return
            key_end = data.index(b"\0\0", offset + 6)
            while (key_end - offset) % 2:
                key_end = data.index(b"\0\0", key_end + 1)
            key = data[offset + 6:key_end].decode("utf-16-le")
            value_start = (key_end + 2 + 3) & ~3
            # Text values count UTF-16 units, binary ones bytes.
            value_size = 2 * value_length if is_text else value_length
            if is_text and value_length:
                values[key] = data[value_start:value_start + value_size].decode("utf-16-le").rstrip("\0")
            walk((value_start + value_size + 3) & ~3, offset + length)
            offset = (offset + length + 3) & ~3

    walk(0, len(data))
    return values


class Resources(unittest.TestCase):
    def test_version_information(self):
        major, minor, patch = (int(part) for part in VERSION.split("."))
        for program in PROGRAMS:
            data = resource(program, 16, 1)
            fixed = data.index(struct.pack("<I", 0xFEEF04BD))
            file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", data, fixed + 8)
            self.assertEqual((file_ms, file_ls), ((major << 16) | minor, patch << 16), program)
            self.assertEqual((product_ms, product_ls), ((major << 16) | minor, patch << 16), program)
            strings = version_strings(data)
            for key in ("CompanyName", "FileDescription", "ProductName"):
                self.assertEqual(strings.get(key), "Kelv", (program, key))
            self.assertEqual(strings.get("FileVersion"), VERSION, program)
            self.assertEqual(strings.get("ProductVersion"), VERSION, program)

    def test_icon_group_32512_with_six_sizes_at_32_bits(self):
        for program in PROGRAMS:
            group = resource(program, 14, 32512)
            _, kind, count = struct.unpack_from("<HHH", group, 0)
            self.assertEqual((kind, count), (1, 6), program)
            sizes = []
            for i in range(count):
                width, height, _, _, _, bits, _, _ = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
                sizes.append((width or 256, height or 256))
                self.assertEqual(bits, 32, program)
            self.assertEqual(sorted(sizes), [(s, s) for s in (16, 24, 32, 48, 64, 256)], program)

    def test_manifest(self):
        for program in PROGRAMS:
            manifest = resource(program, 24, 1).decode("utf-8")
            self.assertIn('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', manifest)
            self.assertIn(">UTF-8</activeCodePage>", manifest)
            self.assertIn(">PerMonitorV2, PerMonitor</dpiAwareness>", manifest)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
