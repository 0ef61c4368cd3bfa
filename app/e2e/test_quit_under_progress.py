"""Quitting with Ctrl+Q from a folder window under the progress sheet of a
large copy, the window being the application's only one: it asks whether
to stop; 继续运行 leaves the copy running under its sheet, 停止并退出 stops
it and quits with no half-written file."""

import os
import unittest

import harness
from harness import activate, read_text, wait_until
from test_folder_operations import FolderWindowSteps, files_under

QUESTION = "要停止正在进行的文件夹操作并退出吗？"
PROGRESS = "正在复制到右侧…"
FOLDERS = 100
FILES_PER_FOLDER = 300  # 30,000 files in all: the copy outlasts the steps several times over


class QuitUnderProgressTest(FolderWindowSteps, unittest.TestCase):
    def test_quitting_under_the_progress_sheet_asks_and_each_answer_holds(self):
        # The small trees stand aside: the left side is a large tree alone.
        folder = self.temp_folder()
        self.left = os.path.join(folder, "L")
        self.right = os.path.join(folder, "R")
        os.makedirs(self.right)
        for f in range(FOLDERS):
            sub = os.path.join(self.left, f"d{f:03}")
            os.makedirs(sub)
            for n in range(FILES_PER_FOLDER):
                with open(os.path.join(sub, f"f{n:04}.txt"), "w", encoding="utf-8") as out:
                    out.write(f"{f}/{n}\n")
        total = FOLDERS * FILES_PER_FOLDER
        app = self.open()
        # The command only beeps while the scan runs; its time shows once it
        # has ended.
        wait_until(lambda: harness.find_all(self.window, lambda a: "扫描用时" in harness.name_of(a)),
                   "the scan's end", timeout=600,
                   describe=lambda: harness.describe_tree(self.window))
        self.select("d000")
        self.desktop.press(self.x_window, "ctrl+a")
        self.act("复制到右侧")
        wait_until(lambda: self.shown("要复制到右侧吗？"), "the copy question", timeout=600,
                   describe=lambda: harness.describe_tree(self.app.accessible()))
        activate(self.button("复制"))
        wait_until(lambda: self.shown(PROGRESS), "the progress sheet",
                   describe=lambda: harness.describe_tree(self.app.accessible()))

        # Ctrl+Q from the sheet asks; 继续运行 leaves the copy running.
        self.press_in_sheet("ctrl+q")
        wait_until(lambda: self.shown(QUESTION), "the stop question",
                   describe=lambda: harness.describe_tree(self.app.accessible()))
        activate(self.button("继续运行"))
        wait_until(lambda: not self.shown(QUESTION), "the question gone")
        app.check_alive()
        self.assertTrue(self.shown(PROGRESS), "the progress sheet stays")
        copied = len(files_under(self.right))
        wait_until(lambda: len(files_under(self.right)) > copied, "the copy going on")

        # Asked again, 停止并退出 stops the copy and quits.
        self.press_in_sheet("ctrl+q")
        wait_until(lambda: self.shown(QUESTION), "the stop question again",
                   describe=lambda: harness.describe_tree(self.app.accessible()))
        activate(self.button("停止并退出"))
        self.assertEqual(app.wait_exit(), 0)
        written = files_under(self.right)
        self.assertLess(len(written), total, "the copy was stopped")
        self.assertEqual([p for p in written if ".tarvel-copy-" in p], [])
        for path in written:
            source = os.path.join(self.left, os.path.relpath(path, self.right))
            self.assertEqual(read_text(path), read_text(source), path)


if __name__ == "__main__":
    unittest.main()
