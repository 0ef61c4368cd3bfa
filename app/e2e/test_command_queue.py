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

Held input lands where it would have at rest: keys typed after Ctrl+F go
into the find field once its bar has opened in its turn, not into the text
(also behind an undo that selected the whole side again); the changed-file
notice's 保留我的修改, clicked while the window is busy, and the keys typed
after it keep their order; a click on a line is made on that line though
the wheel scrolls before its turn.

At rest is a state, never a time (queue_play.py).

Bells are counted as the X server rings them (bells.py); absence is shown
by a bell of the test's own, rung once the window is at rest: every bell
the application rang before it is counted by the time it is heard.
"""

import unittest

import harness
from harness import DesktopTestCase, find_showing, name_of, role_name, wait_until
from queue_play import LARGE, SLOW, QueuePlay, lines, scattered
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

    def click_behind(self, window, point, keys, at_once):
        """Points at `point` (screen pixels), types `keys` and clicks there:
        all at once, or each once the window is at rest."""
        self.desktop.xdotool("mousemove", "--sync", str(point[0]), str(point[1]))
        window.keys(*keys)
        if not at_once:
            window.rest()
        self.desktop.xdotool("click", "1")
        if not at_once:
            window.rest()

    def quit(self, window):
        window.keys("ctrl+q")
        self.assertEqual(window.app.wait_exit(), 0)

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
            arrow = window.button("复制此差异块到右侧")
            start = self.bells.ring_sentinel()
            self.click_behind(window, arrow, ("q",), at_once)
            window.rest()
            self.assertEqual(self.bells.ring_sentinel(), start, "a bell")
            status = window.status()
            window.save_unsaved()
            outcomes.append((status, read(window.left), read(window.right)))
            self.quit(window)
        (status, left, right), at_rest = outcomes[1], outcomes[0]
        self.assertEqual(status, at_rest[0])
        self.assertTrue(left == at_rest[1] and right == at_rest[2], "the saved sides differ")
        self.assertEqual(left, left_bytes[:-1] + b"q\n", "the letter at the end of the left")
        self.assertEqual(right, left_bytes, "the copy landed on the right")

    def test_keys_after_the_find_key_go_into_its_field_not_into_the_text(self):
        left_bytes = lines(LARGE)
        right_bytes = lines(LARGE, scattered(LARGE))
        # A query found nowhere: where a search as it is typed lands, and
        # when, plays no part.
        query = ("ctrl+f", "z", "q", "z", "Escape")
        # Over the whole left side, x; the find bar, its query, closed.
        left, right, _, _ = self.compare(left_bytes, right_bytes,
                                         ("ctrl+a", "x", query, "ctrl+s"))
        self.assertEqual(left, b"x")
        self.assertEqual(right, right_bytes)
        # The undo selects the whole side again: the query must not replace it.
        left, right, _, _ = self.compare(left_bytes, right_bytes,
                                         ("ctrl+a", "x", "ctrl+z", query, "ctrl+s"))
        self.assertEqual(left, left_bytes)
        self.assertEqual(right, right_bytes)

    def test_the_notices_keep_button_and_the_keys_after_it_keep_their_order(self):
        left_bytes = lines(LARGE)
        right_bytes = lines(30, {5})
        outcomes = []
        for at_once in (False, True):
            window = self.open(left_bytes, right_bytes)
            # An edit on the right, whose file another program then changes.
            window.keys("ctrl+Tab", "ctrl+End", "r")
            window.rest()
            with open(window.right, "ab") as f:
                f.write(b"appended\n")
            keep = window.button("保留我的修改")
            window.keys("ctrl+Tab")
            window.rest()
            # Over the whole left side, x: an edit made in the background,
            # which the click and the keys after it wait behind.
            self.click_behind(window, keep, ("ctrl+a", "x"), at_once)
            window.keys("a", "f", "t", "e", "r")
            window.rest()
            wait_until(lambda: not find_showing(
                window.tree, lambda a: name_of(a) == "保留我的修改"), "the notice gone", SLOW,
                describe=lambda: harness.describe_tree(window.tree))
            # The left side only: saving the kept right side would ask
            # before overwriting the newer file.
            window.keys("ctrl+s")
            wait_until(lambda: window.edited()[:1] == [False], "the left side saved", SLOW,
                       describe=lambda: str(window.headers()))
            outcomes.append(read(window.left))
            window.app.kill()
        self.assertEqual(outcomes[1], outcomes[0])
        self.assertEqual(outcomes[1], b"xafter")

    def test_a_click_waiting_its_turn_lands_on_the_line_it_was_aimed_at(self):
        left_bytes = lines(LARGE)
        right_bytes = lines(LARGE, scattered(LARGE))
        outcomes = []
        for at_once in (False, True):
            window = self.open(left_bytes, right_bytes)
            window.keys("ctrl+Tab")
            window.rest()
            box = window.panes()[0]
            # A line of the left pane, a little into its text; over the
            # whole right side, x: an edit made in the background.
            line = (box.x + box.width // 3, box.y + box.height // 4)
            self.click_behind(window, line, ("ctrl+a", "x"), at_once)
            # Three notches down, then the text.
            self.desktop.xdotool("click", "--repeat", "3", "--delay", "0", "5")
            if not at_once:
                window.rest()
            window.keys("c", "l", "i", "c", "k", "e", "d")
            window.rest()
            window.save_unsaved()
            outcomes.append((read(window.left), read(window.right)))
            self.quit(window)
        self.assertEqual(outcomes[1][1], b"x")
        at_rest = [i for i, line in enumerate(outcomes[0][0].split(b"\n")) if b"clicked" in line]
        at_once = [i for i, line in enumerate(outcomes[1][0].split(b"\n")) if b"clicked" in line]
        self.assertEqual(len(at_rest), 1, "typed on one line at rest")
        self.assertEqual(at_once, at_rest, "the click landed on another line")
        self.assertEqual(outcomes[1][0], outcomes[0][0])


if __name__ == "__main__":
    unittest.main()
