"""Stopping folder operations on real trees: a large copy cancelled from its
progress sheet leaves no partial file and no temporary copy, quitting
during a copy asks, stops the copy and waits for it, and the window
manager's close of a window under its progress sheet asks whether to stop
(each answer honoured) or, under a confirmation sheet, closes at once
without copying."""

import os
import unittest

import harness
from harness import activate, read_text, wait_until, write_text
from test_folder_operations import TITLE, FolderWindowSteps

BIG = 3 * 1024 * 1024 * 1024  # sparse: written as zeros by the copy, read instantly


class StopFolderOperationsTest(FolderWindowSteps, unittest.TestCase):
    def big_copy(self):
        big = os.path.join(self.left, "big.bin")
        with open(big, "wb") as f:
            f.truncate(BIG)
        return big

    def leftovers(self):
        return [n for n in os.listdir(self.right) if n == "big.bin" or ".tarvel-copy-" in n]

    def test_a_cancelled_large_copy_leaves_nothing_behind(self):
        self.big_copy()
        self.open()
        self.select("big.bin")
        self.act("复制到右侧")
        # The progress sheet comes after 0.3 s; its Cancel stops the copy.
        wait_until(lambda: self.shown("正在复制到右侧…"), "the progress sheet")
        activate(self.button("取消"))
        wait_until(lambda: self.shown("已取消"), "the result sheet",
                   describe=lambda: harness.describe_tree(self.app.accessible()))
        activate(self.button("好"))
        self.assertEqual(self.leftovers(), [])

    def test_quitting_during_a_copy_asks_and_waits_for_it(self):
        self.big_copy()
        app = self.open()
        self.select("big.bin")
        self.act("复制到右侧")
        wait_until(lambda: self.shown("正在复制到右侧…"), "the progress sheet")
        # The sheet holds this window; the quit comes from a second window of
        # the same instance.
        other = os.path.join(os.path.dirname(self.left), "other")
        write_text(os.path.join(other, "a", "x.txt"), "x")
        write_text(os.path.join(other, "b", "x.txt"), "x")
        self.launch(os.path.join(other, "a"), os.path.join(other, "b"), profile=app.profile)
        second = app.x_window("a ↔ b")
        self.desktop.press(second, "ctrl+q")
        wait_until(lambda: self.shown("要停止正在进行的文件夹操作并退出吗？"), "the stop question")
        activate(self.button("停止并退出"))
        self.assertEqual(app.wait_exit(), 0)
        # The copy goes on while the question shows: on a busy machine it can
        # end before the answer. Either way nothing is left half written.
        left = self.leftovers()
        self.assertEqual([n for n in left if ".tarvel-copy-" in n], [])
        if left:
            self.assertEqual(os.path.getsize(os.path.join(self.right, "big.bin")), BIG)

    def test_the_window_managers_close_during_a_copy_asks_and_honours_each_answer(self):
        self.big_copy()
        app = self.open()
        question = "要停止正在进行的文件夹操作并关闭窗口吗？"
        progress = "正在复制到右侧…"
        self.select("big.bin")
        self.act("复制到右侧")
        wait_until(lambda: self.shown(progress), "the progress sheet",
                   describe=lambda: harness.describe_tree(self.app.accessible()))
        # The title bar's close, while the sheet holds the window.
        self.desktop.close_window(self.x_window)
        wait_until(lambda: self.shown(question), "the stop question",
                   describe=lambda: harness.describe_tree(self.app.accessible()))
        activate(self.button("继续运行"))
        wait_until(lambda: not self.shown(question), "the question gone")
        # The window stays and the copy goes on (or has just ended by itself).
        self.assertTrue(app.x_windows(TITLE), "the window stays open")
        copied = os.path.join(self.right, "big.bin")
        self.assertTrue(self.shown(progress) or os.path.exists(copied), "the copy goes on")

        # Asked again, the other answer stops the copy and closes the window.
        # A copy that ended meanwhile leaves nothing to ask about: the window
        # then closes at once.
        self.desktop.close_window(self.x_window)
        wait_until(lambda: self.shown(question) or not app.x_windows(TITLE),
                   "the stop question again, or the window closed",
                   describe=lambda: harness.describe_tree(self.app.accessible()))
        if app.x_windows(TITLE):
            activate(self.button("停止并关闭"))
        wait_until(lambda: not app.x_windows(TITLE), "the window closed", describe=app.report)
        app.check_alive()
        # Stopped, or ended just before the answer: never half written. The
        # stopped copy's temporary file goes with the step that made it.
        wait_until(lambda: not [n for n in self.leftovers() if ".tarvel-copy-" in n],
                   "no half-written copy left", describe=lambda: str(self.leftovers()))
        left = self.leftovers()
        if left:
            self.assertEqual(os.path.getsize(copied), BIG)

    def test_the_window_managers_close_under_a_confirmation_sheet_closes_without_copying(self):
        app = self.open()
        # An overwrite is confirmed first.
        self.select("changed.txt")
        self.act("复制到右侧")
        wait_until(lambda: self.shown("要复制到右侧吗？"), "the copy question",
                   describe=lambda: harness.describe_tree(self.app.accessible()))
        self.desktop.close_window(self.x_window)
        # Nothing runs yet: no question, the window closes, nothing is copied.
        wait_until(lambda: not app.x_windows(TITLE), "the window closed", describe=app.report)
        app.check_alive()
        self.assertEqual(read_text(os.path.join(self.right, "changed.txt")), "right\n")

if __name__ == "__main__":
    unittest.main()
