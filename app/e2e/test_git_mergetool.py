"""git mergetool with trv as its tool, on a real conflict: the merge window
opens on it; resolving every conflict, saving and closing makes git record
the file as resolved with the merged bytes (CRLF line endings kept); closing
with a conflict left (the output not saved) keeps it unresolved. Closing
after another program changed the saved file warns that git puts its own
version back in its place, which it then does."""

import os
import unittest

import harness
from harness import DesktopTestCase, activate, find_all, name_of, role_name, wait_until
from trv_support import (comparison_windows, git, make_repo, push_button, read, run_git,
                         stays_running, window_with, write)

BASE = b"one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n"
OURS = b"one\r\nOURS\r\nthree\r\nfour\r\nfive\r\n"
THEIRS = b"one\r\nTHEIRS\r\nthree\r\nfour\r\nFIVE\r\n"


class GitMergetoolTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        folder = self.temp_folder()
        self.repo = make_repo(self.desktop, folder)
        self.path = os.path.join(self.repo, "file.txt")
        write(self.path, BASE)
        git(self.repo, "add", "file.txt")
        git(self.repo, "commit", "-q", "-m", "base")
        git(self.repo, "checkout", "-q", "-b", "topic")
        write(self.path, THEIRS)
        git(self.repo, "commit", "-q", "-am", "theirs")
        git(self.repo, "checkout", "-q", "main")
        write(self.path, OURS)
        git(self.repo, "commit", "-q", "-am", "ours")
        merged = git(self.repo, "merge", "topic", check=False)
        self.assertIn("CONFLICT", merged)
        self.assertTrue(self.unmerged())
        self.app = self.launch("-TarvelLaunchedByCLI", "YES")
        wait_until(lambda: self.app.check_alive() or os.path.exists(self.app.profile.engine_socket),
                   "the application's socket", describe=self.app.report)

    def unmerged(self):
        return git(self.repo, "ls-files", "-u", "--", "file.txt").strip()

    def merge_window(self):
        window = window_with(self.app, "⇄", "→ file.txt")
        return window, self.app.x_window(name_of(window))

    def button(self, window, name):
        return wait_until(lambda: push_button(window, name), f"the button {name!r}",
                          describe=lambda: harness.describe_tree(window))

    def resolve_and_save(self):
        """git mergetool opens the merge window; its one conflict is resolved
        (ours, then theirs) and saved. The waiting git, the window, its X
        window and the saved bytes."""
        mergetool = run_git(self, self.app.profile, self.repo, "mergetool")
        window, x_window = self.merge_window()
        stays_running(mergetool, 0.3)
        # The change to the last line only theirs made merges by itself.
        take = self.button(window, "左 + 右")
        if not harness.is_enabled(take):
            activate(self.button(window, "下一处冲突"))
        wait_until(lambda: harness.is_enabled(take), "the take command enabled on the conflict",
                   describe=lambda: harness.describe_tree(window))
        activate(take)
        wait_until(lambda: "已全部解决" in name_of(window),
                   "the conflict resolved", timeout=5, describe=lambda: name_of(window))
        self.desktop.press(x_window, "ctrl+s")
        expected = b"one\r\nOURS\r\nTHEIRS\r\nthree\r\nfour\r\nFIVE\r\n"
        wait_until(lambda: read(self.path) == expected, "the merged bytes on disk",
                   describe=lambda: repr(read(self.path)))
        stays_running(mergetool, 0.3)
        return mergetool, window, x_window, expected

    def test_resolved_saved_and_closed_is_recorded_resolved_with_its_bytes(self):
        mergetool, window, x_window, expected = self.resolve_and_save()
        self.desktop.press(x_window, "ctrl+w")
        self.assertEqual(mergetool.wait_exit(), 0, mergetool.log())
        self.assertEqual(self.unmerged(), "", "git records the file as resolved")
        self.assertEqual(read(self.path), expected)
        # What git staged is those bytes too.
        self.assertEqual(git(self.repo, "rev-parse", ":file.txt"),
                         git(self.repo, "hash-object", "file.txt"))

    def test_closing_after_another_program_changed_the_saved_file_says_git_puts_its_back(self):
        with_markers = read(self.path)
        mergetool, _, x_window, saved = self.resolve_and_save()
        changed = saved + b"added by another program\r\n"
        write(self.path, changed)

        # The alert says what git does after 仍然关闭: its version, conflict
        # markers and all, replaces what the other program wrote.
        message = "保存的合并结果“file.txt”已在磁盘上被其他程序修改。"
        details = ("磁盘上的文件已不是这个窗口保存的合并结果。如果是 git mergetool 打开的，"
                   "关闭后 git 会认为“file.txt”仍未解决，并用它带冲突标记的版本替换磁盘上的这个"
                   "文件，其他程序写入的内容会丢失。")

        def alert_says_it():
            self.desktop.press(x_window, "ctrl+w")
            alert = self.shown_alert(self.app, message)
            labels = [name_of(a) for a in find_all(alert, lambda a: role_name(a) == "label")]
            self.assertIn(details, labels, harness.describe_tree(alert))
            return alert

        # 取消: the window stays open, git waits, the file is the other program's.
        self.answer_alert(self.app, alert_says_it(), "取消")
        stays_running(mergetool, 0.3)
        self.assertTrue(comparison_windows(self.app, "⇄"), "the merge window stays open")
        self.assertEqual(read(self.path), changed)

        # 仍然关闭: as the alert said.
        activate(push_button(alert_says_it(), "仍然关闭"))
        self.assertNotEqual(mergetool.wait_exit(), 0, mergetool.log())
        self.assertTrue(self.unmerged(), "git keeps the file unresolved")
        self.assertEqual(read(self.path), with_markers,
                         "git's version with the conflict markers in place of the file")

    def test_closed_with_the_conflict_left_stays_unresolved(self):
        before = read(self.path)
        mergetool = run_git(self, self.app.profile, self.repo, "mergetool")
        window, x_window = self.merge_window()
        self.desktop.press(x_window, "ctrl+w")
        root = self.app.accessible()
        # The output was never saved: the window asks, and is closed without saving.
        discard = wait_until(
            lambda: next(iter(find_all(root, lambda a: role_name(a) == "push button"
                                       and name_of(a) == "不保存", max_depth=16)), None),
            "the question about the unsaved result", describe=lambda: harness.describe_tree(root))
        stays_running(mergetool, 0.3)
        activate(discard)
        wait_until(lambda: not comparison_windows(self.app, "⇄"), "the merge window to close",
                   describe=self.app.report)
        self.assertNotEqual(mergetool.wait_exit(), 0, mergetool.log())
        self.assertTrue(self.unmerged(), "git keeps the file unresolved")
        self.assertEqual(read(self.path), before, "the file keeps its conflict markers")


if __name__ == "__main__":
    unittest.main()
