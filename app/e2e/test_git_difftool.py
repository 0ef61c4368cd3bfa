"""git difftool with trv as its tool, in a real repository: a text window
for each changed file in turn, git going on only once that window is
closed; and git difftool -d, whose two temporary folders open in the folder
window comparing contents."""

import os
import time
import unittest

from harness import DesktopTestCase, find_all, name_of, wait_until
from trv_support import (comparison_windows, git, make_repo, run_git, stays_running, write,
                         x_window_with)


class GitDifftoolTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        folder = self.temp_folder()
        self.repo = make_repo(self.desktop, folder)
        self.app = self.launch("-TarvelLaunchedByCLI", "YES")
        wait_until(lambda: self.app.check_alive() or os.path.exists(self.app.profile.engine_socket),
                   "the application's socket", describe=self.app.report)

    def commit(self, files):
        for name, data in files.items():
            write(os.path.join(self.repo, name), data)
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-q", "-m", "base")

    def test_each_changed_file_opens_in_turn_and_git_waits_for_its_window(self):
        self.commit({"alpha.txt": b"one\ntwo\n", "beta.txt": b"three\nfour\n"})
        write(os.path.join(self.repo, "alpha.txt"), b"one\nTWO\n")
        write(os.path.join(self.repo, "beta.txt"), b"three\nFOUR\n")
        difftool = run_git(self, self.app.profile, self.repo, "difftool")

        for name in ("alpha.txt", "beta.txt"):
            window = x_window_with(self.app, name, "↔")
            # The other file's window is not open yet: git waits on this one.
            other = "beta.txt" if name == "alpha.txt" else "alpha.txt"
            self.assertFalse(comparison_windows(self.app, other, "↔"))
            stays_running(difftool, 0.5)
            self.desktop.press(window, "ctrl+w")
            wait_until(lambda: not comparison_windows(self.app, name, "↔"),
                       f"the window of {name} to close", describe=self.app.report)
        self.assertEqual(difftool.wait_exit(), 0, difftool.log())
        self.app.check_alive()

    def test_dir_diff_opens_the_folder_window_comparing_contents(self):
        self.commit({"changed.txt": b"old\n", "mode.sh": b"echo same\n"})
        write(os.path.join(self.repo, "changed.txt"), b"new text\n")
        # Only the mode changes: the content is the same, while its time is an
        # hour older than the copy git makes of the committed side.
        mode = os.path.join(self.repo, "mode.sh")
        os.chmod(mode, 0o755)
        hour_ago = time.time() - 3600
        os.utime(mode, (hour_ago, hour_ago))
        difftool = run_git(self, self.app.profile, self.repo, "difftool", "-d")

        window = x_window_with(self.app, "left", "right")
        accessible = comparison_windows(self.app, "left", "right")[0]

        def status():
            found = find_all(accessible, lambda a: "相同 " in name_of(a) and "不同 " in name_of(a),
                             max_depth=16)
            return name_of(found[0]) if found else ""

        # Compared by content: the file whose mode alone changed is the same.
        wait_until(lambda: "不同 1" in status() and "相同 1" in status(),
                   "one different and one same item", describe=status)
        stays_running(difftool, 0.3)
        self.desktop.press(window, "ctrl+w")
        self.assertEqual(difftool.wait_exit(), 0, difftool.log())


if __name__ == "__main__":
    unittest.main()
