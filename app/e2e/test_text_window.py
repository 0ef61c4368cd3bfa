"""The text comparison window: two files given at launch, its title, its
status line against `trv --report` on the same pair, and difference
navigation by key."""

import os
import re
import subprocess
import unittest

import harness
from harness import DesktopTestCase, find_all, name_of, wait_until

TITLE = "left.txt ↔ right.txt"
COUNTS = re.compile(r"^(\d+) 处差异（重要 (\d+) 处）  ·  变更 (\d+) 行  ·  左独有 (\d+) 行  ·  "
                    r"右独有 (\d+) 行(?:  ·  不重要 (\d+) 行)?")
REPORT = re.compile(r"# sections=(\d+) important=(\d+) changed=(\d+) left_only=(\d+) "
                    r"right_only=(\d+) unimportant=(\d+)")


def write_pair(folder):
    """60 lines; line 5 and line 30 changed on the right, line 50 only on the left."""
    left, right = [], []
    for i in range(60):
        left.append(f"line {i}\n")
        if i == 50:
            continue
        right.append(f"LINE {i}\n" if i in (5, 30) else f"line {i}\n")
    paths = (os.path.join(folder, "left.txt"), os.path.join(folder, "right.txt"))
    for path, lines in zip(paths, (left, right)):
        with open(path, "w", encoding="utf-8") as f:
            f.writelines(lines)
    return paths


class TextWindowTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        folder = self.temp_folder()
        self.left, self.right = write_pair(folder)

    def status_line(self, window):
        """The status label's accessible name (its text)."""
        found = find_all(window, lambda a: COUNTS.match(name_of(a)) is not None
                         or name_of(a).startswith("内容相同"))
        return name_of(found[0]) if found else None

    def test_two_files_open_side_by_side_with_the_reports_counts(self):
        app = self.launch(self.left, self.right)
        window = app.window(TITLE)
        status = wait_until(lambda: self.status_line(window), "the status line",
                            describe=lambda: harness.describe_tree(window))

        report = subprocess.run([os.path.join(self.desktop.bin_dir, "trv"), "--report",
                                 self.left, self.right],
                                capture_output=True, text=True, timeout=harness.TIMEOUT)
        self.assertEqual(report.returncode, 1, report.stderr)
        expected = REPORT.search(report.stdout)
        self.assertIsNotNone(expected, report.stdout)
        shown = COUNTS.match(status)
        self.assertIsNotNone(shown, status)
        self.assertEqual(shown.group(1, 2, 3, 4, 5), expected.group(1, 2, 3, 4, 5))
        self.assertEqual(shown.group(6) or "0", expected.group(6))

        # Both headers name their files.
        for path in (self.left, self.right):
            self.assertTrue(find_all(window, lambda a, p=path: name_of(a).startswith(p + "  ·  ")),
                            harness.describe_tree(window))

    def test_next_difference_moves_on_by_its_key(self):
        app = self.launch(self.left, self.right)
        window = app.window(TITLE)
        # The window opens on the first difference: line 6 (1-based).
        wait_until(lambda: (self.status_line(window) or "").endswith("行 6，列 1"),
                   "the caret on the first difference",
                   describe=lambda: str(self.status_line(window)))
        x_window = app.x_window(TITLE)
        for line in (31, 51):
            self.desktop.press(x_window, "alt+Down")
            wait_until(lambda n=line: (self.status_line(window) or "").endswith(f"行 {n}，列 1"),
                       f"the caret on line {line}",
                       describe=lambda: str(self.status_line(window)))
        # Back again.
        self.desktop.press(x_window, "alt+Up")
        wait_until(lambda: (self.status_line(window) or "").endswith("行 31，列 1"),
                   "the caret back on line 31", describe=lambda: str(self.status_line(window)))


if __name__ == "__main__":
    unittest.main()
