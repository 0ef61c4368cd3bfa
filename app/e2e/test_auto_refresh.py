"""Automatic refresh of the text window: another program appends to a file,
or replaces it the way the safe writer does (a temporary renamed over it),
and the window's counts follow by themselves, equal to `trv --report` on
the changed pair; a side without edits is read again without a question or
a notice, a side with edits keeps them and shows the notice instead."""

import os
import re
import subprocess
import time
import unittest

import harness
from harness import DesktopTestCase, find_all, name_of, wait_until

TITLE = "left.txt ↔ right.txt"
COUNTS = re.compile(r"^(\d+) 处差异（重要 (\d+) 处）  ·  变更 (\d+) 行  ·  左独有 (\d+) 行  ·  "
                    r"右独有 (\d+) 行")
REPORT = re.compile(r"# sections=(\d+) important=(\d+) changed=(\d+) left_only=(\d+) "
                    r"right_only=(\d+)")
# A change is read again 0.5 s after it settles; the watch and the reload
# add their own time, generously so under sanitizers on a busy machine.
REFRESH_TIMEOUT = 2.0 + 8.0


def write(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(lines)


class AutoRefreshTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()
        self.left = os.path.join(self.folder, "left.txt")
        self.right = os.path.join(self.folder, "right.txt")
        write(self.left, [f"line {i}\n" for i in range(40)])
        write(self.right, [f"LINE {i}\n" if i == 7 else f"line {i}\n" for i in range(40)])

    def counts(self, window):
        found = find_all(window, lambda a: COUNTS.match(name_of(a)) is not None)
        return COUNTS.match(name_of(found[0])).group(1, 2, 3, 4, 5) if found else None

    def report(self):
        result = subprocess.run([os.path.join(self.desktop.bin_dir, "trv"), "--report",
                                 self.left, self.right],
                                capture_output=True, text=True, timeout=harness.TIMEOUT)
        found = REPORT.search(result.stdout)
        self.assertIsNotNone(found, result.stdout + result.stderr)
        return found.group(1, 2, 3, 4, 5)

    def follows(self, window, what):
        """Waits for the shown counts to equal the report's; the time it took."""
        expected = self.report()
        start = time.monotonic()
        wait_until(lambda: self.counts(window) == expected, what, timeout=REFRESH_TIMEOUT,
                   describe=lambda: f"shown {self.counts(window)}, expected {expected}")
        return time.monotonic() - start

    def notice(self, window, text):
        return find_all(window, lambda a: name_of(a) == text)

    def test_counts_follow_a_file_changed_on_disk(self):
        app = self.launch(self.left, self.right)
        window = app.window(TITLE)
        wait_until(lambda: self.counts(window) == self.report(), "the first counts",
                   describe=lambda: harness.describe_tree(window))

        # Appended by another program.
        with open(self.right, "a", encoding="utf-8") as f:
            f.write("appended 1\nappended 2\n")
        self.follows(window, "the counts after an append")
        changed = "“right.txt”已在磁盘上被其他程序修改。"
        self.assertFalse(self.notice(window, changed), "a clean side reloads silently")

        # Replaced through a temporary renamed over it, as a safe save does.
        temp = os.path.join(self.folder, ".tarvel-save-e2e")
        write(temp, [f"line {i}\n" for i in range(40) if i != 20])
        os.replace(temp, self.left)
        self.follows(window, "the counts after a rename over the file")

        # Edits on the left side are kept: the notice tells about the change.
        x_window = app.x_window(TITLE)
        self.desktop.press(x_window, "ctrl+Home", "x")
        with open(self.left, "a", encoding="utf-8") as f:
            f.write("more\n")
        wait_until(lambda: self.notice(window, "“left.txt”已在磁盘上被其他程序修改。"),
                   "the notice of the edited side", timeout=REFRESH_TIMEOUT,
                   describe=lambda: harness.describe_tree(window))
        self.assertTrue(self.notice(window, "保留我的修改"))


if __name__ == "__main__":
    unittest.main()
