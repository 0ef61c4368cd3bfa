"""The comment rule in the text window. It never holds the window: over a
pair of a million unclosed braces, whose parse takes minutes, 忽略注释 is
switched on in the rules popup; a key typed then lands at once, and Ctrl+Q
(or a SIGTERM) still ends the application within seconds. A line whose
bytes are equal but whose code a comment left open above now takes in is an
important change, counted as `trv --report --ignore-comments` counts it."""

import os
import signal
import subprocess
import unittest

import harness
from harness import DesktopTestCase, activate, find_all, name_of, wait_until
from test_text_window import COUNTS, REPORT

TITLE = "o1.json ↔ o2.json"
BRACES = 1_000_000
# Quitting waits a few seconds for background work that cannot stop early;
# the bound leaves room for a loaded machine.
EXIT_BOUND = 60


def write_braces(folder, equal=False):
    """o1.json: a million "{"; o2.json the same with '"a"' in the middle, or
    the same bytes (a diff of equal sides is quick whatever the build, so
    the window would diff at once, where the parse is)."""
    left = os.path.join(folder, "o1.json")
    right = os.path.join(folder, "o2.json")
    with open(left, "wb") as f:
        f.write(b"{" * BRACES)
    with open(right, "wb") as f:
        half = b"{" * (BRACES // 2)
        f.write(half + (b"" if equal else b'"a"') + half)
    return left, right


def edited_header(accessible, name):
    """Whether the accessible is the header of side `name` with unsaved edits."""
    shown = name_of(accessible)
    return shown.startswith("\u25CF ") and name in shown and "行" in shown


class CommentRuleTest(DesktopTestCase, unittest.TestCase):
    def switch_comments_on(self, app, title=TITLE):
        """Opens the pair, switches 忽略注释 on in the rules popup and closes
        it, which applies the rule."""
        window = app.window(title)
        x_window = app.x_window(title)
        self.desktop.press(x_window, "ctrl+alt+r")
        popup = harness.shown_popup(window, "比较规则")
        boxes = find_all(popup, lambda a: name_of(a) == "忽略注释")
        self.assertTrue(boxes, harness.describe_tree(popup))
        activate(boxes[0])
        self.desktop.xdotool("key", "--clearmodifiers", "Escape")
        wait_until(lambda: not app.x_windows("比较规则"), "the popup closed",
                   describe=lambda: str(app.x_windows()))
        return window, x_window

    def test_code_a_comment_left_open_takes_in_is_an_important_change(self):
        # The "*/" after "seconds" deleted on the right: line 2 has the same
        # bytes on both sides, but its "    connect(host, " is comment there.
        folder = self.temp_folder()
        left, right = os.path.join(folder, "a.c"), os.path.join(folder, "b.c")
        harness.write_text(left, "    int timeout = 30; /* seconds */\n"
                                 "    connect(host, /* retries */ 3);\n")
        harness.write_text(right, "    int timeout = 30; /* seconds\n"
                                  "    connect(host, /* retries */ 3);\n")
        report = subprocess.run([os.path.join(self.desktop.bin_dir, "trv"), "--report",
                                 "--ignore-comments", left, right],
                                capture_output=True, text=True, timeout=harness.TIMEOUT)
        self.assertEqual(report.returncode, 1, report.stdout + report.stderr)
        expected = REPORT.search(report.stdout)
        self.assertIsNotNone(expected, report.stdout)
        self.assertEqual(expected.group(2, 3, 6), ("1", "1", "1"),
                         "line 2 changed and important, line 1 unimportant\n" + report.stdout)

        app = self.launch(left, right)
        window, x_window = self.switch_comments_on(app, "a.c ↔ b.c")

        def counts():
            found = find_all(window, lambda a: COUNTS.match(name_of(a)) is not None)
            if not found:
                return None
            shown = COUNTS.match(name_of(found[0]))
            return (*shown.group(1, 2, 3, 4, 5), shown.group(6) or "0")

        wait_until(lambda: counts() == expected.groups(), "the counts of trv under the rule",
                   describe=lambda: f"shown {counts()}, trv {expected.groups()}")
        # The right pane, which has no caret to draw.
        self.assert_only_the_second_line_marked(window, right)

    def assert_only_the_second_line_marked(self, window, path):
        """On the pane under `path`'s header: the first line, unimportant,
        drawn plain; the second filled as changed, with its inline mark
        from the line's start (over the indentation, where the first line
        has no ink yet) up to the comment, which is drawn unmarked after it."""
        header = find_all(window, lambda a: name_of(a).startswith(path + "  ·  "))[0]
        box = header.queryComponent().getExtents(0)  # screen coordinates
        top, xs = box.y + box.height, range(box.x, box.x + box.width)

        def mark(p):  # the strong red of an inline mark
            return p[0] >= 200 and p[0] - p[1] >= 50 and p[0] - p[2] >= 50

        def fill(p):  # a changed row's light red
            return p[0] >= 200 and 12 <= p[0] - p[1] < 50 and 12 <= p[0] - p[2] < 50

        def ink(p):
            return sum(p) < 660 and not mark(p)

        def marked_rows(shot):
            return [y for y in range(top, top + 120) if any(mark(shot.pixel(x, y)) for x in xs)]

        # Drawn once the rule's comparison has landed; that picture is kept.
        wait_until(lambda: marked_rows(self.desktop.screenshot()), "an inline mark drawn")
        shot, shot_path = self.screenshot()
        rows = marked_rows(shot)
        marks = [x for x in xs for y in rows if mark(shot.pixel(x, y))]
        start = min(x for x in xs for y in rows if fill(shot.pixel(x, y)) or mark(shot.pixel(x, y)))
        above = range(top, rows[0])
        first_ink = [x for y in above for x in xs if x >= start and ink(shot.pixel(x, y))]
        self.assertTrue(first_ink, f"no first line above the marked one ({shot_path})")
        self.assertFalse([y for y in above if any(fill(shot.pixel(x, y)) for x in xs)],
                         f"the first line is drawn as changed ({shot_path})")
        self.assertLess(min(marks), min(first_ink),
                        f"the mark leaves the indentation out ({shot_path})")
        self.assertTrue([x for y in rows for x in xs if x > max(marks) and ink(shot.pixel(x, y))],
                        f"the comment after the code is marked too ({shot_path})")

    def test_ctrl_q_quits_while_the_rule_parses_and_typed_keys_land(self):
        for equal in (False, True):
            with self.subTest(equal_sides=equal):
                self.quit_while_parsing(*write_braces(self.temp_folder(), equal))

    def quit_while_parsing(self, left, right):
        app = self.launch(left, right)
        window, x_window = self.switch_comments_on(app)
        # The window still answers: a key typed into the left pane shows in
        # its header as an unsaved edit.
        self.desktop.press(x_window, "x")
        wait_until(lambda: find_all(window, lambda a: edited_header(a, "o1.json")),
                   "the typed key in the left side",
                   describe=lambda: harness.describe_tree(window))
        # Quitting asks about the edit at once, though the comparison it
        # started waits for the parse (and undo, a command, would wait too);
        # the answer not to save ends the application without writing.
        before = open(left, "rb").read()
        self.desktop.press(x_window, "ctrl+q")
        activate(wait_until(lambda: find_all(
            app.accessible(), lambda a: harness.role_name(a) == "push button"
            and name_of(a) == "不保存", max_depth=16), "the question about the edit",
            describe=lambda: harness.describe_tree(app.accessible()))[0])
        app.wait_exit(timeout=EXIT_BOUND)
        self.assertEqual(open(left, "rb").read(), before, "nothing was written")

    def test_sigterm_ends_the_application_while_the_rule_parses(self):
        app = self.launch(*write_braces(self.temp_folder()))
        self.switch_comments_on(app)
        app.proc.send_signal(signal.SIGTERM)
        app.wait_exit(timeout=EXIT_BOUND)


if __name__ == "__main__":
    unittest.main()
