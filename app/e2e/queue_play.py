"""Scripts of keys played into the real text window twice, on fresh copies of
the same files: at full speed, and one step at a time, each step given once
the window is at rest; what each play saves and rings (see
test_command_queue.py, test_command_queue_scripts.py).

At rest is a state, never a time: Ctrl+F, a command that waits its turn
behind everything given before it and behind the window's work, opens the
find bar; its field having the focus says that all before it has been
applied, Escape closes it again, and the panes' accessible busy state
(input would wait, or a look at the files on disk is due or running) says
that nothing goes on after.
"""

import os

import harness
from bells import Bells
from harness import find_all, find_showing, name_of, role_name, states_of, wait_until
from trv_support import read, write

TITLE = "left.txt ↔ right.txt"
EDITED = "\u25cf "
# Lines of the large side: enough for an edit over it to be prepared in the
# background, and still under way when the keys behind it arrive, on a
# two-core machine under sanitizers.
LARGE = 100_000
# Long enough for a run of a sanitized build, with a whole large side to
# compare, on a loaded machine.
SLOW = 3 * harness.TIMEOUT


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

    def panes(self):
        """The screen boxes of the left and the right pane."""
        middle = self.tree.queryComponent().getExtents(0)
        middle = middle.x + middle.width // 2
        boxes = [a.queryComponent().getExtents(0) for a in find_showing(
            self.tree, lambda a: role_name(a) == "filler" and "focusable" in states_of(a))]
        boxes = [b for b in boxes if b.width > 100 and b.height > 100]
        left = [b for b in boxes if b.x + b.width // 2 < middle]
        right = [b for b in boxes if b.x + b.width // 2 >= middle]
        self.test.assertTrue(left and right, harness.describe_tree(self.tree))
        return min(left, key=lambda b: b.x), max(right, key=lambda b: b.x)

    def button(self, name):
        """The centre of the shown push button `name`, once it shows."""
        found = wait_until(lambda: find_showing(
            self.tree, lambda a: role_name(a) == "push button" and name_of(a) == name),
            f"the button {name!r}", SLOW, describe=lambda: harness.describe_tree(self.tree))
        box = found[0].queryComponent().getExtents(0)
        return box.x + box.width // 2, box.y + box.height // 2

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



class QueuePlay:
    """Mixin for a DesktopTestCase: plays scripts and counts bells."""
    def setUp(self):
        super().setUp()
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
        fast: all at once, else each once the window is at rest (a step
        may be a tuple of keys, given together: Ctrl+F and the query typed
        into its bar). Returns the saved bytes of both sides, the window's
        status line and the bells each step rang (fast: one entry for
        all)."""
        window = self.open(left_bytes, right_bytes)
        for step in before:
            window.keys(step)
            window.rest()
        rang = []
        keys_of = lambda step: step if isinstance(step, tuple) else (step,)
        if fast:
            start = self.bells.ring_sentinel()
            window.keys(*(key for step in steps for key in keys_of(step)))
            window.rest()
            rang.append(self.bells.ring_sentinel() - start)
        else:
            for step in steps:
                start = self.bells.ring_sentinel()
                window.keys(*keys_of(step))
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
        script = ", ".join(" ".join(s) if isinstance(s, tuple) else s for s in steps)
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
