"""Find and word wrap in the text comparison window: a real pair opened at
launch, Ctrl+F and a query typed into the find bar, the count stepping with
Return, Ctrl+G and Shift+Return, the case box toggled through the
accessibility tree searching again, the other pane searched after Ctrl+Tab,
and word wrap switched on from the View menu and remembered in the settings
file."""

import json
import os
import unittest

import harness
from harness import DesktopTestCase, find_all, is_showing, name_of, states_of, wait_until

TITLE = "left.txt ↔ right.txt"
FIELD = "在当前栏中查找"


def write_pair(folder):
    """Twelve lines holding "match" on the left, five on the right; one long
    line on each side."""
    long_line = "lorem ipsum " * 60
    left = [("a match" if i % 3 == 0 else f"line {i}") for i in range(36)] + [long_line]
    right = [("match" if i % 7 == 0 else f"line {i}") for i in range(35)] + [long_line]
    paths = (os.path.join(folder, "left.txt"), os.path.join(folder, "right.txt"))
    for path, lines in zip(paths, (left, right)):
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
    return paths


class TextFindWrapTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        folder = self.temp_folder()
        self.left, self.right = write_pair(folder)

    def counter(self, window, text):
        """The counter label showing text, if any."""
        found = find_all(window, lambda a: name_of(a) == text)
        return found[0] if found and is_showing(found[0]) else None

    def expect_counter(self, window, text):
        wait_until(lambda: self.counter(window, text), f"the counter to read {text!r}",
                   describe=lambda: harness.describe_tree(window))

    def open_pair(self, profile=None):
        app = self.launch(self.left, self.right, profile=profile)
        window = app.window(TITLE)
        x_window = app.x_window(TITLE)
        wait_until(lambda: find_all(window, lambda a: "行 " in name_of(a)), "the status line",
                   describe=lambda: harness.describe_tree(window))
        return app, window, x_window

    def test_find_counts_and_steps_through_matches_in_both_panes(self):
        app, window, x_window = self.open_pair()
        self.desktop.press(x_window, "ctrl+Home", "ctrl+f")
        wait_until(lambda: any(is_showing(f) for f in
                               find_all(window, lambda a: name_of(a) == FIELD)),
                   "the find field", describe=lambda: harness.describe_tree(window))
        self.desktop.press(x_window, "m", "a", "t", "c", "h")
        self.expect_counter(window, "第 1 / 共 12 处")
        self.desktop.press(x_window, "Return")
        self.expect_counter(window, "第 2 / 共 12 处")
        self.desktop.press(x_window, "ctrl+g")
        self.expect_counter(window, "第 3 / 共 12 处")
        self.desktop.press(x_window, "shift+Return")
        self.expect_counter(window, "第 2 / 共 12 处")

        # The other pane: the bar closes with Escape, the focus goes to the
        # left pane and Ctrl+Tab moves it across; the count follows.
        self.desktop.press(x_window, "Escape")
        wait_until(lambda: not any(is_showing(f) for f in
                                   find_all(window, lambda a: name_of(a) == FIELD)),
                   "the find bar to close", describe=lambda: harness.describe_tree(window))
        self.desktop.press(x_window, "ctrl+Tab", "ctrl+Home", "ctrl+f")
        self.expect_counter(window, "共 5 处")
        self.desktop.press(x_window, "Return")
        self.expect_counter(window, "第 1 / 共 5 处")

    def test_the_case_box_toggled_by_its_accessible_action_searches_again(self):
        app, window, x_window = self.open_pair()
        self.desktop.press(x_window, "ctrl+Home", "ctrl+f")
        wait_until(lambda: any(is_showing(f) for f in
                               find_all(window, lambda a: name_of(a) == FIELD)),
                   "the find field", describe=lambda: harness.describe_tree(window))
        self.desktop.press(x_window, "shift+m", "shift+a", "shift+t", "shift+c", "shift+h")
        self.expect_counter(window, "第 1 / 共 12 处")
        # As a screen reader changes it: the box's own action, no click.
        box = find_all(window, lambda a: name_of(a) == "区分大小写")[0]
        harness.activate(box)
        self.expect_counter(window, "无结果")
        harness.activate(box)
        self.expect_counter(window, "第 1 / 共 12 处")

    def test_word_wrap_from_the_view_menu_is_remembered(self):
        profile = self.desktop.profile()
        app, window, x_window = self.open_pair(profile)
        app.activate_item(window, "视图", "自动换行")

        def stored():
            try:
                with open(profile.settings_file, encoding="utf-8") as f:
                    return json.load(f).get("textWordWrap")
            except (OSError, ValueError):
                return None

        wait_until(lambda: stored() is True, "textWordWrap stored as true",
                   describe=lambda: repr(stored()))
        item = app.menu_item(window, "视图", "自动换行")
        wait_until(lambda: "checked" in states_of(item), "the menu item checked",
                   describe=lambda: harness.describe_tree(app.menu(window, "视图"), max_depth=3))
        # Chosen through the accessibility tree, the item closed its menu: keys
        # reach the pane again.
        self.assertEqual(app.shown_popups(window), [])
        self.desktop.press(x_window, "ctrl+Home", "Right")
        wait_until(lambda: find_all(window, lambda a: "行 1，列 2" in name_of(a)),
                   "the caret moved by the key", describe=lambda: harness.describe_tree(window))


if __name__ == "__main__":
    unittest.main()
