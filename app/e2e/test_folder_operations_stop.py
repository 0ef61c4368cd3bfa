"""Stopping folder operations on real trees: a large copy cancelled from its
progress sheet leaves no partial file and no temporary copy, and quitting
during a copy asks, stops the copy and waits for it."""

import os
import unittest

import harness
from harness import activate, wait_until, write_text
from test_folder_operations import FolderWindowSteps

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


if __name__ == "__main__":
    unittest.main()
