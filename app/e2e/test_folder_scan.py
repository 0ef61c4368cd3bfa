"""The first scan of a large pair of folders (200 folders of 1,000 files a
side), automatic refresh on: cancelled with Escape, the window shows
"扫描已取消", and five seconds later it still does; nothing on disk changed,
so no scan may start again by itself."""

import os
import shutil
import tempfile
import time
import unittest

import harness
from harness import DesktopTestCase, find_showing, name_of, wait_until

FOLDERS = 200
FILES = 1000
TITLE = "L ↔ R"
# How long the cancelled state must last: the time is what is tested here.
STAYS_S = 5.0


def make_tree(root):
    for d in range(FOLDERS):
        folder = os.path.join(root, f"d{d}")
        os.makedirs(folder)
        for f in range(FILES):
            os.close(os.open(os.path.join(folder, f"f{f}.txt"), os.O_CREAT | os.O_WRONLY, 0o644))


class FolderScanTest(DesktopTestCase, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pair = tempfile.mkdtemp(prefix="tarvel-scan-")
        cls.left = os.path.join(cls.pair, "L")
        cls.right = os.path.join(cls.pair, "R")
        make_tree(cls.left)
        make_tree(cls.right)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pair, ignore_errors=True)
        super().tearDownClass()

    def shown(self, app, text):
        return find_showing(app.accessible(), lambda a: name_of(a) == text, max_depth=16)

    def test_a_cancelled_first_scan_stays_cancelled(self):
        app = self.launch(self.left, self.right)
        app.window(TITLE)
        x_window = app.x_window(TITLE)
        wait_until(lambda: self.shown(app, "正在扫描…"), "the first scan's placeholder",
                   describe=lambda: harness.describe_tree(app.accessible()))
        self.desktop.press(x_window, "Escape")
        wait_until(lambda: self.shown(app, "扫描已取消"), "the cancelled placeholder",
                   describe=lambda: harness.describe_tree(app.accessible()))
        self.assertTrue(self.shown(app, "重新载入"))
        # A scan started again would put its placeholder and progress back in
        # place of the cancelled one; look until the time is up.
        deadline = time.monotonic() + STAYS_S
        while time.monotonic() < deadline:
            self.assertTrue(self.shown(app, "扫描已取消"), "the cancelled placeholder went away")
            self.assertFalse(self.shown(app, "正在扫描…"), "a scan started again")
            time.sleep(0.1)
        app.check_alive()


if __name__ == "__main__":
    unittest.main()
