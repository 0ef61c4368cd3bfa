"""The comment rule never holds the text window: over a pair of a million
unclosed braces, whose parse takes minutes, 忽略注释 is switched on in the
rules popup; a key typed then lands at once, and Ctrl+Q (or a SIGTERM)
still ends the application within seconds."""

import os
import signal
import unittest

import harness
from harness import DesktopTestCase, activate, find_all, name_of, wait_until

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
    def switch_comments_on(self, app):
        """Opens the pair, switches 忽略注释 on in the rules popup and closes
        it, which applies the rule."""
        window = app.window(TITLE)
        x_window = app.x_window(TITLE)
        self.desktop.press(x_window, "ctrl+alt+r")
        popup = harness.shown_popup(window, "比较规则")
        boxes = find_all(popup, lambda a: name_of(a) == "忽略注释")
        self.assertTrue(boxes, harness.describe_tree(popup))
        activate(boxes[0])
        self.desktop.xdotool("key", "--clearmodifiers", "Escape")
        wait_until(lambda: not app.x_windows("比较规则"), "the popup closed",
                   describe=lambda: str(app.x_windows()))
        return window, x_window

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
