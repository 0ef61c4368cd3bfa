"""The rules popup of the text window: opened by its key (Ctrl+Alt+R), a
rule switched by keyboard inside it, and the window's counts then those of
`trv --report` with the same rule option; closing it with Escape applies at
once. The popup and its controls are in the window's accessibility tree.
The File menu's HTML export writes the report where its save panel says."""

import os
import re
import subprocess
import unittest

import harness
from harness import DesktopTestCase, find_all, name_of, wait_until

TITLE = "left.txt ↔ right.txt"
COUNTS = re.compile(r"^(\d+) 处差异（重要 (\d+) 处）  ·  变更 (\d+) 行  ·  左独有 (\d+) 行  ·  "
                    r"右独有 (\d+) 行")
REPORT = re.compile(r"# sections=(\d+) important=(\d+) changed=(\d+) left_only=(\d+) "
                    r"right_only=(\d+)")


def write_pair(folder):
    """30 lines; lines 3 and 12 differ only in case on the right, line 20 really."""
    left, right = [], []
    for i in range(30):
        left.append(f"line {i}\n")
        if i in (3, 12):
            right.append(f"LINE {i}\n")
        elif i == 20:
            right.append(f"other {i}\n")
        else:
            right.append(f"line {i}\n")
    paths = (os.path.join(folder, "left.txt"), os.path.join(folder, "right.txt"))
    for path, lines in zip(paths, (left, right)):
        with open(path, "w", encoding="utf-8") as f:
            f.writelines(lines)
    return paths


class TextRulesTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        folder = self.temp_folder()
        self.left, self.right = write_pair(folder)

    def counts(self, window):
        found = find_all(window, lambda a: COUNTS.match(name_of(a)) is not None)
        return COUNTS.match(name_of(found[0])).group(1, 2, 3, 4, 5) if found else None

    def report(self, *options):
        result = subprocess.run([os.path.join(self.desktop.bin_dir, "trv"), "--report", *options,
                                 self.left, self.right],
                                capture_output=True, text=True, timeout=harness.TIMEOUT)
        found = REPORT.search(result.stdout)
        self.assertIsNotNone(found, result.stdout + result.stderr)
        return found.group(1, 2, 3, 4, 5)

    def test_a_rule_switched_in_the_popup_compares_again(self):
        app = self.launch(self.left, self.right)
        window = app.window(TITLE)
        exact = self.report()
        wait_until(lambda: self.counts(window) == exact, "the first counts",
                   describe=lambda: f"shown {self.counts(window)}, expected {exact}")

        x_window = app.x_window(TITLE)
        self.desktop.press(x_window, "ctrl+alt+r")
        # The popup is a window of its own, titled after its heading.
        app.x_window("比较规则")
        # The first control has the keys: switch it, then close the popup.
        self.desktop.xdotool("key", "--clearmodifiers", "space")
        self.desktop.xdotool("key", "--clearmodifiers", "Escape")
        wait_until(lambda: not app.x_windows("比较规则"), "the popup closed",
                   describe=lambda: str(app.x_windows()))

        ignoring = self.report("--ignore-case")
        self.assertNotEqual(ignoring, exact)
        wait_until(lambda: self.counts(window) == ignoring, "the counts ignoring case",
                   describe=lambda: f"shown {self.counts(window)}, expected {ignoring}")

    def test_the_rules_popup_is_in_the_accessibility_tree(self):
        app = self.launch(self.left, self.right)
        window = app.window(TITLE)
        self.desktop.press(app.x_window(TITLE), "ctrl+alt+r")
        popup = harness.shown_popup(window, "比较规则")
        named = {name_of(a) for a in find_all(popup, lambda a: True)}
        for name in ("忽略大小写", "空白", "忽略空行", "比较换行符", "忽略注释",
                     "不重要文本（正则表达式，每行一个）", "设为默认"):
            self.assertIn(name, named, harness.describe_tree(popup))

    def test_the_html_report_is_written_where_the_save_panel_says(self):
        app = self.launch(self.left, self.right)
        window = app.window(TITLE)
        wait_until(lambda: self.counts(window) is not None, "the counts",
                   describe=lambda: harness.describe_tree(window))
        app.activate_item(window, "文件", "导出 HTML 报告…")
        target = os.path.join(os.path.dirname(self.left), "report.html")
        app.save_through_panel("导出 HTML 报告…", "导出", target)
        wait_until(lambda: os.path.exists(target), "the report file",
                   describe=lambda: harness.describe_tree(window))
        wait_until(lambda: harness.find_showing(window, lambda a: name_of(a) == "HTML 报告已导出"),
                   "the exported message", describe=lambda: harness.describe_tree(window))
        with open(target, encoding="utf-8") as f:
            html = f.read()
        self.assertIn("<html", html)
        self.assertIn("<mark>LINE</mark> 12", html)


if __name__ == "__main__":
    unittest.main()
