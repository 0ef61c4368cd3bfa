"""Every command waits its turn in the real text window, as a user gives it.

A script of keys is played into TarvelCompare twice, on fresh copies of the
same files: at full speed (every key sent at once behind an edit over a
large side, which is still being made when they arrive), and one step at a
time, each step given once the window is at rest. Both plays save the same
bytes, and the full-speed play rings no more bells than the slow one, at
most one for what waited: here the reported script (Ctrl+Shift+End over
the whole right side, typing, a move to the previous difference, Ctrl+Tab,
Save All); seeded random ones are in test_command_queue_scripts.py. A
difference's copy arrow in the middle strip, clicked right after a letter
typed on a large side, copies as when clicked at rest. A save (全部保存 by
its accessible action and by Ctrl+Alt+S, Ctrl+S) after edits on both sides
rings no bell, also once everything the save starts (the look at the files
on disk its own write leads to) is done; the merge window's save of its
output neither.

At rest is a state, never a time (queue_play.py).

Bells are counted as the X server rings them (bells.py); absence is shown
by a bell of the test's own, rung once the window is at rest: every bell
the application rang before it is counted by the time it is heard.
"""

import os
import re
import unittest

import harness
from harness import (DesktopTestCase, activate, find_all, find_showing, name_of, role_name,
                     wait_until)
from queue_play import LARGE, SLOW, QueuePlay, lines, scattered
from trv_support import read, run_trv, window_with, write


class CommandQueueTest(QueuePlay, DesktopTestCase, unittest.TestCase):
    def test_the_bell_counter_hears_the_applications_bell(self):
        window = self.open(lines(30), lines(30, {5}))
        before = self.bells.ring_sentinel()
        self.assertEqual(before, 0, "a bell while the pair opened")
        # Nothing to save on the left: Ctrl+S is refused with the bell.
        window.keys("ctrl+s")
        self.bells.wait_for(1)
        window.rest()
        self.assertEqual(self.bells.ring_sentinel(), 1)

    def test_the_reported_script_saves_alike_at_full_speed_and_step_by_step(self):
        # Ctrl+Tab to the right pane, then over the whole right side: c z,
        # Return, y y x, the previous difference (the start of the typed
        # run), z y, Ctrl+Tab and 全部保存.
        steps = ("ctrl+shift+End", "c", "z", "Return", "y", "y", "x", "alt+Up", "z", "y",
                 "ctrl+Tab", "ctrl+alt+s")
        left_bytes = lines(LARGE)
        right_bytes = lines(LARGE, scattered(LARGE))
        left, right, status, rang = self.compare(left_bytes, right_bytes, steps,
                                                 before=("ctrl+Tab",))
        self.assertTrue(right.startswith(b"zycz\nyyx"), repr(right[:40]))
        self.assertEqual(left, left_bytes)
        self.assertEqual(rang, [0], "no step is refused")

    def arrow(self, window, name):
        """The centre of the shown strip arrow `name`, in screen pixels."""
        found = wait_until(lambda: find_showing(
            window.tree, lambda a: role_name(a) == "push button" and name_of(a) == name),
            f"the arrow {name!r}", describe=lambda: harness.describe_tree(window.tree))
        box = found[0].queryComponent().getExtents(0)
        return box.x + box.width // 2, box.y + box.height // 2

    def test_a_strip_arrow_clicked_right_after_a_letter_on_a_large_side_copies(self):
        # The left side is large; its last lines are shown once the caret is
        # at its end, with the difference ten lines before it and the
        # arrow that copies it to the right.
        left_bytes = lines(LARGE)
        right_bytes = lines(LARGE, {LARGE - 10})
        outcomes = []
        for at_once in (False, True):
            window = self.open(left_bytes, right_bytes)
            window.keys("ctrl+End")
            window.rest()
            x, y = self.arrow(window, "复制此差异块到右侧")
            self.desktop.xdotool("mousemove", "--sync", str(x), str(y))
            start = self.bells.ring_sentinel()
            if at_once:
                window.keys("q")
                self.desktop.xdotool("click", "1")
            else:
                window.keys("q")
                window.rest()
                self.desktop.xdotool("click", "1")
            window.rest()
            self.assertEqual(self.bells.ring_sentinel(), start, "a bell")
            status = window.status()
            window.save_unsaved()
            outcomes.append((status, read(window.left), read(window.right)))
            window.keys("ctrl+q")
            self.assertEqual(window.app.wait_exit(), 0)
        (status, left, right), at_rest = outcomes[1], outcomes[0]
        self.assertEqual(status, at_rest[0])
        self.assertTrue(left == at_rest[1] and right == at_rest[2], "the saved sides differ")
        self.assertEqual(left, left_bytes[:-1] + b"q\n", "the letter at the end of the left")
        self.assertEqual(right, left_bytes, "the copy landed on the right")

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
        app = self.launch("-TarvelLaunchedByCLI", "YES")
        wait_until(lambda: app.check_alive() or os.path.exists(app.profile.engine_socket),
                   "the application's socket", describe=app.report)
        merge = run_trv(self, app.profile, paths[0], paths[2], paths[1], output)
        window = window_with(app, "⇄", "→ out.txt")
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
