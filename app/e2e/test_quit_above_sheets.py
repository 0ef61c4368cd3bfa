"""Quitting with Ctrl+Q from a folder window whose sheet is up, the window
being the application's only one: under each of the window's sheets other
than an operation's progress (a question, the synchronisation preview, a
result, the rules) it quits as from anywhere else, nothing applied. Under
the progress sheet of a copy: test_quit_under_progress.py."""

import unittest

import harness
from harness import read_text, wait_until
from test_folder_operations import FolderWindowSteps, files_under


class QuitAboveSheetsTest(FolderWindowSteps, unittest.TestCase):
    def snapshot(self):
        return {path: read_text(path) for root in (self.left, self.right)
                for path in files_under(root)}

    def test_quitting_under_each_other_sheet_quits_without_applying_it(self):
        def question():
            self.select("changed.txt")
            self.act("复制到右侧")
            return "要复制到右侧吗？"

        def preview():
            self.open_preview()
            return "同步文件夹"

        def result():
            self.synchronise("镜像：左 → 右", dismiss=False)
            return "同步完成"

        def rules():
            self.desktop.press(self.x_window, "ctrl+alt+r")
            return "比较准则与过滤器"

        for name, bring_up in (("question", question), ("synchronisation preview", preview),
                               ("result", result), ("rules", rules)):
            with self.subTest(sheet=name):
                app = self.open()
                shown = bring_up()
                wait_until(lambda: self.shown(shown), f"the sheet {shown!r}",
                           describe=lambda: harness.describe_tree(self.app.accessible()))
                before = self.snapshot()
                self.press_in_sheet("ctrl+q")
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(self.snapshot(), before)


if __name__ == "__main__":
    unittest.main()
