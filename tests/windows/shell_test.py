#!/usr/bin/python3
"""kelv.exe under wine, which has no WebView2 runtime: the start-up failure,
and the second start while another instance holds the guard.

Run by run_in_wine (a namespace and a prefix of its own); KELV_WINDOWS_BIN is
the Windows build's program folder."""
import os
import subprocess
import unittest

BIN = os.environ["KELV_WINDOWS_BIN"]


def wine(*args, **kwargs):
    return subprocess.run(["wine", *args], capture_output=True, timeout=120, **kwargs)


class Shell(unittest.TestCase):
    def test_without_the_runtime_exits_101_saying_why(self):
        result = wine(os.path.join(BIN, "kelv.exe"))
        self.assertEqual(result.returncode, 101)
        self.assertEqual(result.stdout, b"")
        err = result.stderr.decode("utf-8")
        self.assertTrue(err.startswith("ошибка запуска Kelv: "), err)
        self.assertTrue(err.endswith("\n") and err.count("\n") == 1, err)
        self.assertRegex(err, r"\(0x8[0-9A-F]{7}\)\n$")

    def test_a_second_start_hands_over_and_exits_0(self):
        holder = subprocess.Popen(["wine", os.path.join(BIN, "hold_guard.exe")], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            result = wine(os.path.join(BIN, "kelv.exe"), "--autostart")
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        finally:
            holder.stdin.close()
            self.assertEqual(holder.wait(timeout=60), 0)
        # The guard is free again: this start is a first one, and fails as such.
        self.assertEqual(wine(os.path.join(BIN, "kelv.exe")).returncode, 101)


if __name__ == "__main__":
    unittest.main(argv=["shell_test", "-v"])
