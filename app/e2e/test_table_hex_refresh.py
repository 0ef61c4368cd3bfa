"""Table and hex windows after their files change on disk: another program
rewrites a side and each window's status counts follow by themselves, equal
to `trv --report` on the changed pair; a table window's "以文本对比打开"
opens the same pair in a text window beside it."""

import os
import re
import subprocess
import unittest

import harness
from harness import DesktopTestCase, activate, find_all, name_of, role_name, wait_until
from status_patterns import HEX_REPORT, HEX_STATUS, TABLE_REPORT, TABLE_STATUS

# A change is read again 0.5 s after it settles; the watch and the reload
# add their own time, generously so under sanitizers on a busy machine.
REFRESH_TIMEOUT = 2.0 + 8.0

class TableHexRefreshTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        # Through a temporary renamed over the file, as a safe save does.
        temp = path + ".tmp"
        with open(temp, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        os.replace(temp, path)
        return path

    def report(self, pattern, *args):
        result = subprocess.run([os.path.join(self.desktop.bin_dir, "trv"), "--report", *args],
                                capture_output=True, text=True, timeout=harness.TIMEOUT)
        found = pattern.search(result.stdout)
        self.assertIsNotNone(found, result.stdout + result.stderr)
        return found.groups()

    def shown(self, window, pattern):
        found = find_all(window, lambda a: pattern.search(name_of(a)) is not None)
        if not found:
            return None
        return tuple(g or "0" for g in pattern.search(name_of(found[0])).groups())

    def follows(self, window, status, report, args, what, timeout=REFRESH_TIMEOUT):
        expected = self.report(report, *args)
        wait_until(lambda: self.shown(window, status) == expected, what, timeout=timeout,
                   describe=lambda: f"shown {self.shown(window, status)}, expected {expected}")
        return expected

    def test_table_counts_follow_an_edit_on_disk(self):
        left = self.write("before.csv", "id,name,qty\n1,a,3\n2,b,4\n3,c,5\n")
        right = self.write("after.csv", "id,name,qty\n1,a,3\n2,B,4\n3,c,5\n")
        app = self.launch(left, right)
        window = app.window("before.csv ↔ after.csv")
        first = self.follows(window, TABLE_STATUS, TABLE_REPORT, ("--table", left, right),
                             "the first counts", timeout=harness.TIMEOUT)
        self.assertEqual(first[0], "1")
        self.write("after.csv", "id,name,qty\n1,a,30\n2,B,4\n4,d,6\n3,c,5\n5,e,7\n")
        changed = self.follows(window, TABLE_STATUS, TABLE_REPORT, ("--table", left, right),
                               "the counts after the edit")
        self.assertNotEqual(changed, first)

    def test_hex_counts_follow_an_edit_on_disk(self):
        base = bytes((i * 7 + 3) % 251 for i in range(5000))
        left = self.write("old.bin", b"\0" + base)
        right = self.write("new.bin", b"\0" + base[:100] + b"XYZ" + base[103:])
        app = self.launch(left, right)
        window = app.window("old.bin ↔ new.bin")
        first = self.follows(window, HEX_STATUS, HEX_REPORT, ("--hex", left, right),
                             "the first counts", timeout=harness.TIMEOUT)
        self.assertEqual(first[1], "3")
        self.write("new.bin", b"\0" + base[:2000] + b"\xee" * 24 + base[2000:4000] + b"Q"
                   + base[4001:])
        changed = self.follows(window, HEX_STATUS, HEX_REPORT, ("--hex", left, right),
                               "the counts after the edit")
        self.assertEqual(changed[3], "24")

    def test_table_opens_as_text_beside_itself(self):
        left = self.write("l.csv", "a,b\n1,2\n")
        right = self.write("r.csv", "a,b\n1,3\n")
        app = self.launch(left, right)
        title = "l.csv ↔ r.csv"
        window = app.window(title)
        self.follows(window, TABLE_STATUS, TABLE_REPORT, ("--table", left, right),
                     "the table's counts", timeout=harness.TIMEOUT)
        buttons = wait_until(
            lambda: find_all(window, lambda a: role_name(a) == "push button"
                             and name_of(a) == "以文本对比打开"),
            "the open-as-text button", describe=lambda: harness.describe_tree(window))
        activate(buttons[0])
        # The text window has the same title; the table window stays.
        wait_until(lambda: len(app.windows(title)) == 2, "a second window of the pair",
                   describe=app.report)
        # One is the table window (its counts name cells), the other shows
        # the text comparison's counts.
        text_status = re.compile(r"^1 处差异（重要 1 处）  ·  变更 1 行")

        def kinds():
            out = []
            for w in app.windows(title):
                if self.shown(w, TABLE_STATUS):
                    out.append("table")
                elif find_all(w, lambda a: text_status.search(name_of(a)) is not None):
                    out.append("text")
            return sorted(out)

        wait_until(lambda: kinds() == ["table", "text"], "the table and the text window",
                   describe=lambda: f"windows seen: {kinds()}")


if __name__ == "__main__":
    unittest.main()
