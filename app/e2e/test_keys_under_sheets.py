"""Keys given to a window while a sheet blocks it. The text window's close
with unsaved edits asks 要保存对文件所做的修改吗？ in a sheet, and a key is
given to the window under it: typed before the window manager has moved the
focus to the new sheet (the window manager is held meanwhile), or after the
user has put the focus back on that window. The key is not lost: it goes to
the sheet in its turn, after the keys before it, and answers the question
as it would there: Escape, or Tab then Return, keeping the window and its
edits, Return saving them."""

import contextlib
import os
import signal
import unittest

import harness
from harness import DesktopTestCase, find_all, name_of, wait_until
from trv_support import read

TITLE = "left.txt ↔ right.txt"
QUESTION = "要保存对文件所做的修改吗？"


class KeysUnderSheetsTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        folder = self.temp_folder()
        self.left = os.path.join(folder, "left.txt")
        self.right = os.path.join(folder, "right.txt")
        for path, text in ((self.left, "one\ntwo\n"), (self.right, "one\nTWO\n")):
            with open(path, "wb") as f:
                f.write(text.encode("utf-8"))

    def question_shown(self):
        return find_all(self.root, lambda a: name_of(a) == QUESTION, max_depth=16)

    def comparison_windows(self):
        return [w for w in self.app.windows() if name_of(w).startswith(TITLE)]

    def focus(self):
        out = self.desktop.xdotool("getwindowfocus", check=False).strip()
        return int(out) if out.isdigit() else None

    def ask(self):
        self.desktop.xdotool("key", "ctrl+w")
        wait_until(self.question_shown, "the question about unsaved edits",
                   describe=lambda: harness.describe_tree(self.root))

    @contextlib.contextmanager
    def window_manager_stopped(self):
        wm = next(p for p in self.desktop.procs if os.path.basename(p.args[0]) == "openbox")
        wm.send_signal(signal.SIGSTOP)
        try:
            yield
        finally:
            wm.send_signal(signal.SIGCONT)

    def keys_before_the_focus_moves(self, *keys):
        """Asks the close question while the window manager is held, so
        that the focus stays on the window under the new sheet, gives that
        window `keys`, then lets the window manager move the focus."""
        self.desktop.xdotool("windowactivate", "--sync", str(self.x_window))
        # The window manager may name the window active before it gives it
        # the input focus; it is held only once the window has the focus.
        wait_until(lambda: self.focus() == self.x_window, "the window with the input focus",
                   describe=lambda: str(self.focus()))
        with self.window_manager_stopped():
            self.ask()
            self.assertEqual(self.focus(), self.x_window)
            self.desktop.xdotool("key", "--window", str(self.x_window), *keys)

    def key_after_the_focus_came_back(self, key):
        """Asks the close question, waits until its sheet has the input
        focus, puts the focus back on the window under it and gives that
        window `key`."""
        self.desktop.xdotool("windowactivate", "--sync", str(self.x_window))
        self.ask()
        wait_until(lambda: self.focus() not in (None, self.x_window)
                   and self.focus() in self.app.x_windows(),
                   "the sheet with the input focus", describe=lambda: str(self.focus()))
        self.desktop.xdotool("windowfocus", "--sync", str(self.x_window))
        self.assertEqual(self.focus(), self.x_window)
        self.desktop.xdotool("key", "--window", str(self.x_window), key)

    def test_a_key_given_to_the_window_under_a_sheet_answers_the_sheet(self):
        self.app = self.launch(self.left, self.right)
        self.app.window(TITLE)
        self.root = self.app.accessible()
        self.x_window = self.app.x_window(TITLE)
        before = read(self.left)
        self.desktop.press(self.x_window, "ctrl+Home", "x")
        # The left header ("path  ·  size …") marked as edited.
        wait_until(lambda: find_all(self.root, lambda a: name_of(a).startswith("\u25cf ")
                                    and self.left in name_of(a) and "  ·  " in name_of(a),
                                    max_depth=16),
                   "the left side marked as edited",
                   describe=lambda: harness.describe_tree(self.root))

        # Escape is the question's 取消, and so is Return once Tab has
        # moved on from 保存 to 取消 (the keys keep their order): the window
        # stays with its edits.
        for keys in (["Escape"], ["Tab", "Return"]):
            with self.subTest(keys=keys):
                self.keys_before_the_focus_moves(*keys)
                wait_until(lambda: not self.question_shown(), f"the question answered by {keys}",
                           describe=lambda: harness.describe_tree(self.root))
                self.assertTrue(self.comparison_windows(), "the window stays open")
                self.assertEqual(read(self.left), before, "nothing was written")

        # Return is its 保存: the edit is written and the window closes.
        self.key_after_the_focus_came_back("Return")
        wait_until(lambda: read(self.left) == b"xone\ntwo\n", "the edit saved by Return",
                   describe=lambda: repr(read(self.left)))
        wait_until(lambda: not self.comparison_windows(), "the window closed",
                   describe=lambda: str([name_of(w) for w in self.app.windows()]))
        self.assertEqual(read(self.right), b"one\nTWO\n")


if __name__ == "__main__":
    unittest.main()
