"""A save rings no bell, then or after: 全部保存 by its accessible action and
by Ctrl+Alt+S, and Ctrl+S on each side, after a key typed on each side of
text pairs of several sizes; and the merge window's save of its output.

Absence is shown by a bell of the test's own (bells.py), rung once
everything the save starts is done: the saved marks cleared and the window
at rest (queue_play.py), which for the text window includes the look at
the files on disk that its own write leads to through the file watch.
"""

import os
import re
import unittest

from harness import DesktopTestCase, activate, find_all, name_of, wait_until
from queue_play import SLOW, QueuePlay, lines, scattered
from trv_support import merge_by_trv, read, write


class SaveBellsTest(QueuePlay, DesktopTestCase, unittest.TestCase):
    def test_saves_ring_no_bell_then_or_after(self):
        # Each way of saving in turn, after a key typed on each side, on
        # files of several sizes; once the window is at rest again (its look
        # at the files it wrote done) the test's own bell comes first.
        ways = ("全部保存 by its accessible action", "ctrl+alt+s", "ctrl+s")
        for count in (200, 20_000, 60_000):
            right = lines(count, scattered(count, every=97))
            window = self.open(lines(count), right)
            for typed, way in enumerate(ways, start=1):
                with self.subTest(lines=count, way=way):
                    if window.focused_side() == "right":
                        window.keys("shift+Tab")
                        window.rest()
                    window.keys("a", "shift+Tab", "c")
                    window.rest()
                    self.assertEqual(window.edited(), [True, True])
                    start = self.bells.ring_sentinel()
                    if way == "ctrl+s":
                        window.keys("ctrl+s")
                        wait_until(lambda: window.edited() == [True, False], "the right saved",
                                   SLOW, describe=lambda: str(window.headers()))
                        window.rest()
                        window.keys("shift+Tab", "ctrl+s")
                    elif way == "ctrl+alt+s":
                        window.keys("ctrl+alt+s")
                    else:
                        activate(window.app.menu_item(window.tree, "文件", "全部保存"))
                    wait_until(lambda: window.edited() == [False, False], "both sides saved",
                               SLOW, describe=lambda: str(window.headers()))
                    window.rest()
                    self.assertEqual(self.bells.ring_sentinel(), start, "a bell after the save")
                    # The left's caret stays on its first difference, line 4,
                    # the right's at its start.
                    self.assertEqual(read(window.left), lines(count).replace(
                        b"\nline 3\n", b"\n" + b"a" * typed + b"line 3\n", 1))
                    self.assertEqual(read(window.right), b"c" * typed + right)
            window.app.kill()

    def test_the_merge_windows_save_rings_no_bell(self):
        folder = self.temp_folder()
        paths = []
        for name, middle in (("left.txt", b"left"), ("base.txt", b"base"), ("right.txt", b"right")):
            paths.append(os.path.join(folder, name))
            write(paths[-1], b"same\n" + middle + b"\nend\n")
        output = os.path.join(folder, "out.txt")
        app, merge, window = merge_by_trv(self, paths[0], paths[2], paths[1], output)
        x_window = app.x_window(name_of(window))
        summary = lambda: name_of((find_all(
            window, lambda a: re.match(r"\d+ 处冲突", name_of(a)) is not None,
            max_depth=16) or [window])[0])
        wait_until(lambda: summary().startswith("1 处冲突未解决"), "the conflict",
                   describe=summary)
        start = self.bells.ring_sentinel()
        # The output has the focus, the caret at its start; line 2 is the
        # conflict, resolved by typing into it.
        self.desktop.press(x_window, "Down", "x", "ctrl+s")
        wait_until(lambda: os.path.exists(output) and read(output) == b"same\nxbase\nend\n",
                   "the output saved", describe=lambda: repr(read(output))
                   if os.path.exists(output) else "no output")
        wait_until(lambda: summary().startswith("1 处冲突已全部解决"), "the conflict resolved",
                   describe=summary)
        # Saved: closing asks nothing and tells trv the merge is done.
        self.desktop.press(x_window, "ctrl+w")
        self.assertEqual(merge.wait_exit(), 0, merge.log())
        self.assertEqual(self.bells.ring_sentinel(), start, "a bell after the save")


if __name__ == "__main__":
    unittest.main()
