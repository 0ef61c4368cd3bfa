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
typed on a large side, copies as when clicked at rest. Saves ring no bell
(test_command_queue_saves.py).

At rest is a state, never a time (queue_play.py).

Bells are counted as the X server rings them (bells.py); absence is shown
by a bell of the test's own, rung once the window is at rest: every bell
the application rang before it is counted by the time it is heard.
"""

import unittest

import harness
from harness import DesktopTestCase, find_showing, name_of, role_name, wait_until
from queue_play import LARGE, QueuePlay, lines, scattered
from trv_support import read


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


if __name__ == "__main__":
    unittest.main()
