"""Every command waits its turn in the real text window, as a user gives it.

A script of keys is played into TarvelCompare twice, on fresh copies of the
same files: at full speed (every key sent at once behind an edit over a
large side, which is still being made when they arrive), and one step at a
time, each step given once the window is at rest. Both plays save the same
bytes, and the full-speed play rings no more bells than the slow one, at
most one for what waited. The scripts: the reported one (Ctrl+Shift+End
over the whole right side, typing, a move to the previous difference,
Ctrl+Tab, Save All) and seeded random ones. A difference's copy arrow in the
middle strip, clicked right after a letter typed on a large side, copies as
when clicked at rest. A save (全部保存 by its accessible action and by
Ctrl+Alt+S, Ctrl+S) after edits on both sides rings no bell, also once
everything the save starts (the look at the files on disk its own write
leads to) is done; the merge window's save of its output neither.

At rest is a state, never a time: Ctrl+F, a command that waits its turn
behind everything given before it and behind the window's work, opens the
find bar; its field having the focus says that all before it has been
applied, Escape closes it again, and the panes' accessible busy state
(input would wait, or a look at the files on disk is due or running) says
that nothing goes on after.

Bells are counted as the X server rings them (bells.py); absence is shown
by a bell of the test's own, rung once the window is at rest: every bell
the application rang before it is counted by the time it is heard.
"""

import os
import random
import re
import unittest

import harness
from bells import Bells
from harness import (DesktopTestCase, activate, find_all, find_showing, name_of, role_name,
                     states_of, wait_until)
from trv_support import read, run_trv, window_with, write

TITLE = "left.txt ↔ right.txt"
EDITED = "\u25cf "
# Lines of the large side: enough for an edit over it to be prepared in the
# background, and still under way when the keys behind it arrive, on a
# two-core machine under sanitizers.
LARGE = 100_000
# The random scripts' large side: still an edit made in the background
# (over 256 Ki UTF-16 units), shorter to open.
SCRIPT_LARGE = 40_000
# Long enough for a run of a sanitized build, with a whole large side to
# compare, on a loaded machine.
SLOW = 3 * harness.TIMEOUT

# The keys and commands random scripts draw from (xdotool names).
ALPHABET = ("ctrl+Tab", "shift+Tab", "alt+Down", "alt+Up", "alt+Right", "alt+Left", "a", "b",
            "Return", "ctrl+z", "ctrl+shift+z", "ctrl+a", "ctrl+v", "ctrl+s", "ctrl+alt+s")
# Played first by every random script: the left side replaced by one letter
# over all its lines, an edit made in the background that what follows
# waits for.
PREFIX = ("ctrl+a", "x")


def lines(count, changed=(), word="line"):
    """`count` numbered lines; those whose index is in `changed` in capitals."""
    return "".join((f"{word.upper()} {i}" if i in changed else f"{word} {i}") + "\n"
                   for i in range(count)).encode()


def scattered(count, every=997, offset=3):
    return {i for i in range(offset, count, every)}


class Window:
    """A text window of the pair and what the test reads of it."""

    def __init__(self, test, app, left, right):
        self.test, self.app, self.left, self.right = test, app, left, right
        self.desktop = test.desktop
        self.tree = app.window(TITLE)
        self.x_window = app.x_window(TITLE)

    def status(self):
        found = find_showing(self.tree, lambda a: "行 " in name_of(a) and "，列 " in name_of(a))
        return name_of(found[0]) if found else ""

    def headers(self):
        return [name_of(a) for a in find_all(
            self.tree, lambda a: role_name(a) == "label" and "  ·  " in name_of(a)
            and (self.left in name_of(a) or self.right in name_of(a)))]

    def edited(self):
        return [h.startswith(EDITED) for h in self.headers()]

    def panes_busy(self):
        return bool(find_showing(self.tree, lambda a: "busy" in states_of(a)))

    def find_field(self):
        return find_showing(self.tree, lambda a: role_name(a) == "text"
                            and "focused" in states_of(a))

    def focused_side(self):
        """"left" or "right": the side of the focused pane."""
        middle = self.tree.queryComponent().getExtents(0)
        middle = middle.x + middle.width // 2
        found = find_showing(self.tree, lambda a: role_name(a) == "filler"
                             and "focused" in states_of(a))
        if not found:
            return None
        box = found[0].queryComponent().getExtents(0)
        return "left" if box.x + box.width // 2 < middle else "right"

    def keys(self, *keys):
        """Sends the keys at once (xdotool, no delay between them)."""
        self.desktop.xdotool("windowactivate", "--sync", str(self.x_window))
        self.desktop.xdotool("key", "--clearmodifiers", "--delay", "0", *keys)

    def rest(self, timeout=SLOW):
        """Waits until everything given so far is applied and nothing goes
        on: the find bar, opened by a command that waits its turn, has the
        focus; closed again, the panes are not busy."""
        self.keys("ctrl+f")
        wait_until(lambda: self.app.check_alive() or self.find_field(),
                   "the find bar opened in its turn", timeout,
                   describe=lambda: self.status() + "\n" + harness.describe_tree(self.tree))
        self.keys("Escape")
        wait_until(lambda: not self.find_field() and self.focused_side(), "the find bar closed",
                   timeout, describe=lambda: harness.describe_tree(self.tree))
        wait_until(lambda: not self.panes_busy(), "the panes no longer busy", timeout,
                   describe=lambda: self.status())

    def save_unsaved(self):
        """Saves what is unsaved with 全部保存 (the window at rest)."""
        if any(self.edited()):
            self.keys("ctrl+alt+s")
            wait_until(lambda: self.edited() == [False, False], "every side saved", SLOW,
                       describe=lambda: str(self.headers()))
            self.rest()


class CommandQueueTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.bells = Bells(self.desktop.env["DISPLAY"])
        self.addCleanup(self.bells.close)

    def open(self, left_bytes, right_bytes):
        """Fresh files, opened and compared; the window once at rest."""
        folder = self.temp_folder()
        left, right = os.path.join(folder, "left.txt"), os.path.join(folder, "right.txt")
        write(left, left_bytes)
        write(right, right_bytes)
        window = Window(self, self.launch(left, right), left, right)
        wait_until(lambda: "处差异" in window.status(), "the pair compared", SLOW,
                   describe=window.status)
        window.rest()
        return window

    def play(self, left_bytes, right_bytes, steps, fast, before=()):
        """Plays `steps` into a fresh window, after `before` played slowly;
        fast: all at once, else each once the window is at rest. Returns
        the saved bytes of both sides, the window's status line and the
        bells each step rang (fast: one entry for all)."""
        window = self.open(left_bytes, right_bytes)
        for step in before:
            window.keys(step)
            window.rest()
        rang = []
        if fast:
            start = self.bells.ring_sentinel()
            window.keys(*steps)
            window.rest()
            rang.append(self.bells.ring_sentinel() - start)
        else:
            for step in steps:
                start = self.bells.ring_sentinel()
                window.keys(step)
                window.rest()
                rang.append(self.bells.ring_sentinel() - start)
        window.save_unsaved()
        status = window.status()
        window.keys("ctrl+q")
        self.assertEqual(window.app.wait_exit(), 0)
        return read(window.left), read(window.right), status, rang

    def compare(self, left_bytes, right_bytes, steps, before=()):
        """Both plays; asserts they end alike; the fast play's outcome."""
        slow = self.play(left_bytes, right_bytes, steps, False, before)
        fast = self.play(left_bytes, right_bytes, steps, True, before)
        script = ", ".join(steps)
        for what, a, b in (("left", slow[0], fast[0]), ("right", slow[1], fast[1])):
            self.assertTrue(a == b, f"{script}: the {what} side saved {len(b)} bytes played at "
                            f"once, {len(a)} step by step: {b[:60]!r} against {a[:60]!r}")
        self.assertEqual(fast[2], slow[2], script)
        for step, count in zip(steps, slow[3]):
            self.assertLessEqual(count, 1, f"{script}: {step} rang {count} bells by itself")
        # What waits is one run, which rings at most once, and only when a
        # step of it rang by itself.
        self.assertLessEqual(fast[3][0], min(1, sum(slow[3])),
                             f"{script}: {fast[3][0]} bells at once, step by step {slow[3]}")
        return fast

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

    def test_random_scripts_save_alike_at_full_speed_and_step_by_step(self):
        left_bytes = lines(SCRIPT_LARGE)
        right_bytes = lines(SCRIPT_LARGE, scattered(SCRIPT_LARGE, every=2999))
        # The clipboard holds the rest of the first changed line for Ctrl+V.
        before = ("shift+End", "ctrl+c", "End")
        for seed in range(3):
            with self.subTest(seed=seed):
                rng = random.Random(seed)
                steps = PREFIX + tuple(rng.choice(ALPHABET) for _ in range(rng.randint(6, 10)))
                self.compare(left_bytes, right_bytes, steps, before)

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
        for count in (200, 20_000, LARGE):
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
        wait_until(lambda: summary().startswith("1 处冲突未解决"), "the conflict", describe=summary)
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
