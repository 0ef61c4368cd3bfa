"""Quitting with Ctrl+Q from a folder window under the progress sheet of a
large copy, the window being the application's only one: it asks whether
to stop; 继续运行 leaves the copy running under its sheet, 停止并退出 stops
it and quits with no half-written file."""

import os
import unittest

import harness
from harness import activate, wait_until
from test_folder_operations import FolderWindowSteps

QUESTION = "要停止正在进行的文件夹操作并退出吗？"
PROGRESS = "正在复制到右侧…"
BIG = 8 * 1024 * 1024 * 1024  # sparse: read instantly, written as zeros by the copy


class QuitUnderProgressTest(FolderWindowSteps, unittest.TestCase):
    def copied_bytes(self):
        """What the copy has written so far: its temporary copy, or the file
        once it is in place."""
        return sum(os.path.getsize(os.path.join(self.right, n)) for n in os.listdir(self.right)
                   if n == "big.bin" or ".tarvel-copy-" in n)

    def test_quitting_under_the_progress_sheet_asks_and_each_answer_holds(self):
        with open(os.path.join(self.left, "big.bin"), "wb") as f:
            f.truncate(BIG)
        app = self.open()
        self.select("big.bin")
        self.act("复制到右侧")
        wait_until(lambda: self.shown(PROGRESS), "the progress sheet",
                   describe=lambda: harness.describe_tree(self.app.accessible()))

        # Ctrl+Q from the sheet asks; 继续运行 leaves the copy running.
        self.press_in_sheet("ctrl+q")
        wait_until(lambda: self.shown(QUESTION), "the stop question",
                   describe=lambda: harness.describe_tree(self.app.accessible()))
        activate(self.button("继续运行"))
        wait_until(lambda: not self.shown(QUESTION), "the question gone")
        app.check_alive()
        written = self.copied_bytes()
        # The copy goes on while the question shows: on a busy machine it can
        # end before the answer, its file then whole in place.
        wait_until(lambda: self.copied_bytes() > written or not self.shown(PROGRESS),
                   "the copy going on")

        # Asked again while it runs, 停止并退出 stops the copy and quits.
        if self.shown(PROGRESS):
            self.press_in_sheet("ctrl+q")
            wait_until(lambda: self.shown(QUESTION) or not self.shown(PROGRESS),
                       "the stop question again",
                       describe=lambda: harness.describe_tree(self.app.accessible()))
        if self.shown(QUESTION):
            activate(self.button("停止并退出"))
        else:
            # The copy ended first: Ctrl+Q quits from above its result sheet.
            sheets = [w for w in self.app.x_windows() if w != self.x_window]
            self.desktop.press(sheets[-1] if sheets else self.x_window, "ctrl+q")
        self.assertEqual(app.wait_exit(), 0)
        left = [n for n in os.listdir(self.right) if n == "big.bin" or ".tarvel-copy-" in n]
        self.assertEqual([n for n in left if ".tarvel-copy-" in n], [], "a half-written copy")
        if left:
            self.assertEqual(os.path.getsize(os.path.join(self.right, "big.bin")), BIG)


if __name__ == "__main__":
    unittest.main()
