"""Table, hex and image comparisons opened at launch: the router picks the
window from the files, and each window's status counts equal those of
`trv --report` (and, for images, ImageMagick's `compare -metric AE`) on the
same pair."""

import os
import re
import shutil
import subprocess
import unittest

import harness
from harness import DesktopTestCase, find_all, name_of, role_name, wait_until
from status_patterns import HEX_REPORT, HEX_STATUS, TABLE_REPORT, TABLE_STATUS


def run_trv(desktop, *args):
    result = subprocess.run([os.path.join(desktop.bin_dir, "trv"), "--report", *args],
                            capture_output=True, text=True, timeout=harness.TIMEOUT)
    if result.returncode not in (0, 1):
        raise AssertionError(f"trv {args} ended with {result.returncode}: {result.stderr}")
    return result.stdout


def labels(window, pattern):
    """Accessible names in the window matching the pattern, as match objects."""
    found = find_all(window, lambda a: pattern.search(name_of(a)) is not None)
    return [pattern.search(name_of(a)) for a in found]


class TableHexImageTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(path, mode) as f:
            f.write(data)
        return path

    def assert_grids(self, window, role, names):
        """Each named grid is in the window under the given screen-reader role."""
        for name in names:
            found = find_all(window, lambda a: name_of(a) == name and role_name(a) == role)
            self.assertTrue(found, f"no {role} named {name}:\n" + harness.describe_tree(window))

    def wait_status(self, window, pattern):
        return wait_until(lambda: next(iter(labels(window, pattern)), None), "the status line",
                          describe=lambda: harness.describe_tree(window))

    def test_csv_pair_opens_the_table_window_with_the_reports_counts(self):
        left = self.write("before.csv", "id,name,qty\n1,a,3\n2,b,4\n3,c,5\n5,e,7\n")
        right = self.write("after.csv", "id,name,qty\n1,a,3\n2,B,4\n4,d,6\n5,e,7\n6,f,8\n")
        app = self.launch(left, right)
        window = app.window("before.csv ↔ after.csv")
        shown = self.wait_status(window, TABLE_STATUS)
        report = TABLE_REPORT.search(run_trv(self.desktop, "--table", left, right))
        self.assertIsNotNone(report)
        self.assertEqual(shown.groups(), report.groups())
        self.assert_grids(window, "table", ["左侧表格", "右侧表格"])

    def test_binary_pair_opens_the_hex_window_with_the_reports_counts(self):
        base = bytes((i * 7 + 3) % 251 for i in range(6000))
        left = self.write("old.bin", b"\0" + base)
        # Three bytes changed and 40 inserted: the aligned comparison keeps
        # the rest in step.
        changed = bytearray(base)
        changed[100:103] = b"XYZ"
        right = self.write("new.bin", b"\0" + bytes(changed[:3000]) + b"\xee" * 40
                           + bytes(changed[3000:]))
        app = self.launch(left, right)
        window = app.window("old.bin ↔ new.bin")
        shown = self.wait_status(window, HEX_STATUS)
        report = HEX_REPORT.search(run_trv(self.desktop, "--hex", left, right))
        self.assertIsNotNone(report)
        self.assertEqual(tuple(g or "0" for g in shown.groups()), report.groups())
        self.assertEqual(report.group(4), "40")
        # A group of controls reaches the accessibility bus as a panel.
        self.assert_grids(window, "panel", ["左侧字节", "右侧字节"])

    @unittest.skipUnless(shutil.which("convert") and shutil.which("compare"), "needs ImageMagick")
    def test_image_pair_opens_the_image_window_with_imagemagicks_pixel_count(self):
        left = os.path.join(self.folder, "a.png")
        right = os.path.join(self.folder, "b.png")
        subprocess.run(["convert", "-size", "64x48", "xc:white", "-fill", "blue",
                        "-draw", "rectangle 40,30 50,40", left], check=True)
        subprocess.run(["convert", "-size", "64x48", "xc:white", "-fill", "red",
                        "-draw", "rectangle 5,5 14,9", "-fill", "blue",
                        "-draw", "rectangle 41,30 50,40", right], check=True)
        app = self.launch(left, right)
        window = app.window("a.png ↔ b.png")
        shown = self.wait_status(window, re.compile(r"^不同 (\d+) 像素（[\d.]+%）  ·  (\d+) 处差异"))
        magick = subprocess.run(["compare", "-metric", "AE", left, right, "null:"],
                                capture_output=True, text=True, timeout=harness.TIMEOUT)
        self.assertEqual(shown.group(1), magick.stderr.strip())
        report = re.search(r"# different=(\d+) left_only=0 right_only=0 regions=(\d+)",
                           run_trv(self.desktop, "--image", left, right))
        self.assertIsNotNone(report)
        self.assertEqual(shown.groups(), report.groups())


if __name__ == "__main__":
    unittest.main()
