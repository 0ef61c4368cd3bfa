"""The file manager's helper program on real files: "选为对比的左侧" on one
file, then "与左侧对比" on another, opens their comparison in the running
application. Without a desktop handler for tarvelcompare: links the helper
starts the application beside it with the link, which hands it to the
running instance."""

import json
import os
import subprocess
import unittest

import harness
from harness import DesktopTestCase

HOME = "主页"


class ExtensionHelperTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()
        self.left = os.path.join(self.folder, "左 边.txt")
        self.right = os.path.join(self.folder, "right.txt")
        for path, text in ((self.left, "one\ntwo\n"), (self.right, "one\nTWO\n")):
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    def helper(self, app, *args):
        env = dict(self.desktop.env)
        env.update(app.profile.env())
        return subprocess.run([os.path.join(self.desktop.bin_dir, "tarvel-compare-menu"), *args],
                              env=env, capture_output=True, text=True,
                              timeout=harness.TIMEOUT * harness.busy_factor())

    def test_choose_left_then_compare_with_left_opens_the_comparison(self):
        app = self.launch()
        app.window(HOME)
        self.assertEqual(self.helper(app, "menu", self.right).stdout.splitlines(),
                         ["选为对比的左侧"])
        self.assertEqual(self.helper(app, "select-left", self.left).returncode, 0)
        remembered = os.path.join(os.path.dirname(app.profile.settings_file), "extension.json")
        with open(remembered, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["leftPath"], self.left)
        self.assertEqual(self.helper(app, "menu", self.right).stdout.splitlines(),
                         ["与“左 边.txt”对比", "选为对比的左侧"])
        done = self.helper(app, "compare-with-left", self.right)
        self.assertEqual(done.returncode, 0, done.stderr)
        app.window("左 边.txt ↔ right.txt")
        app.x_window("左 边.txt ↔ right.txt")


if __name__ == "__main__":
    unittest.main()
