"""Seeded random scripts of the text window's keys and commands (switching
sides, moving to differences, copying across, typing, Return, undo and redo,
select all, paste, save), played into the real window at full speed behind
an edit over a large side and step by step: both save the same bytes, and
at full speed the script rings no more bells than step by step, and at most
once for what waited behind the edit (queue_play.py)."""

import random
import unittest

from harness import DesktopTestCase
from queue_play import QueuePlay, lines, scattered

# The keys and commands random scripts draw from (xdotool names).
ALPHABET = ("ctrl+Tab", "shift+Tab", "alt+Down", "alt+Up", "alt+Right", "alt+Left", "a", "b",
            "Return", "ctrl+z", "ctrl+shift+z", "ctrl+a", "ctrl+v", "ctrl+s", "ctrl+alt+s")
# Played first by every script: the left side replaced by one letter over
# all its lines, an edit made in the background that what follows waits
# for.
PREFIX = ("ctrl+a", "x")
# The large side: still an edit made in the background (over 256 Ki UTF-16
# units), quick to open.
LINES = 40_000


class CommandQueueScriptsTest(QueuePlay, DesktopTestCase, unittest.TestCase):
    def test_random_scripts_save_alike_at_full_speed_and_step_by_step(self):
        left_bytes = lines(LINES)
        right_bytes = lines(LINES, scattered(LINES, every=2999))
        # The clipboard holds the rest of the first changed line for Ctrl+V.
        before = ("shift+End", "ctrl+c", "End")
        for seed in range(3):
            with self.subTest(seed=seed):
                rng = random.Random(seed)
                steps = PREFIX + tuple(rng.choice(ALPHABET) for _ in range(rng.randint(6, 10)))
                self.compare(left_bytes, right_bytes, steps, before)



if __name__ == "__main__":
    unittest.main()
