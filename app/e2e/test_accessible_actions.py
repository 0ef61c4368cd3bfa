"""Controls pressed through the accessibility tree, as screen readers and
voice control press them, do what their clicks do: every gutter arrow the
tree lists copies its run (none listed is a dead one put away by the
strip), a tool-bar button copies as its key does, the close question's
three buttons save, discard or keep; and while the question is up the
window's own menu items, tool-bar buttons and arrows do nothing, as clicks
cannot reach them under it."""

import os
import unittest

import harness
from harness import (DesktopTestCase, activate, find_all, find_showing, is_showing, name_of,
                     role_name, wait_until)

TITLE = "left.txt ↔ right.txt"
QUESTION = "要保存对文件所做的修改吗？"
LINES = 300


def changed_line(i):
    return i % 7 == 5


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def press_if_offered(accessible):
    """Runs the accessible's press when it offers one (a control a sheet
    holds may offer none, as it is disabled)."""
    action = harness._safe(accessible.queryAction)
    if action is not None and action.nActions > 0:
        activate(accessible)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class AccessibleActionsTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        folder = self.temp_folder()
        self.left = os.path.join(folder, "left.txt")
        self.right = os.path.join(folder, "right.txt")
        self.left_bytes = "".join(f"line {i}\n" for i in range(LINES)).encode()
        self.right_bytes = "".join((f"LINE {i}" if changed_line(i) else f"line {i}") + "\n"
                                   for i in range(LINES)).encode()
        write(self.left, self.left_bytes)
        write(self.right, self.right_bytes)

    def status(self, window):
        found = find_showing(window, lambda a: "处差异" in name_of(a) or "内容相同" in name_of(a))
        return name_of(found[0]) if found else ""

    def differences(self, window):
        text = self.status(window)
        return int(text.split(" 处差异")[0]) if " 处差异" in text else 0

    def open_pair(self):
        app = self.launch(self.left, self.right)
        window = app.window(TITLE)
        total = sum(1 for i in range(LINES) if changed_line(i))
        wait_until(lambda: self.differences(window) == total, "the pair compared",
                   describe=lambda: self.status(window))
        return app, window, app.x_window(TITLE)

    def arrows(self, window, name):
        return find_all(window, lambda a: role_name(a) == "push button" and name_of(a) == name,
                        max_depth=16)

    def test_every_gutter_arrow_the_tree_lists_copies_its_run(self):
        for name in ("复制此差异块到右侧", "复制此差异块到左侧"):
            with self.subTest(name):
                app, window, x_window = self.open_pair()
                # Scrolled down and back: the strip has put arrows away.
                self.desktop.press(x_window, "Page_Down", "Page_Down", "Page_Down", "Page_Up")
                wait_until(lambda: self.arrows(window, name), "arrows in the gutter")
                listed = self.arrows(window, name)
                hidden = [a for a in listed if not is_showing(a)]
                self.assertEqual(hidden, [], f"{len(hidden)} of {len(listed)} arrows listed "
                                             "are not on screen")
                # Each press copies one run, as each click does.
                for count, arrow in enumerate(listed[:3], start=1):
                    before = self.differences(window)
                    activate(arrow)
                    wait_until(lambda: self.differences(window) == before - 1,
                               f"press {count} copied its run",
                               describe=lambda: self.status(window))
                    listed = self.arrows(window, name)
                    self.assertTrue(listed and all(is_showing(a) for a in listed))
                self.desktop.press(x_window, "ctrl+q")
                activate(wait_until(lambda: find_all(
                    app.accessible(), lambda a: role_name(a) == "push button"
                    and name_of(a) == "不保存", max_depth=16), "the question")[0])
                self.assertEqual(app.wait_exit(), 0)

    def question(self, app):
        root = app.accessible()
        return find_showing(root, lambda a: name_of(a) == QUESTION, max_depth=16)

    def question_button(self, app, title):
        """The button `title` of the question's own window."""
        def found():
            for window in app.windows(QUESTION):
                buttons = find_showing(window, lambda a: role_name(a) == "push button"
                                       and name_of(a) == title)
                if buttons:
                    return buttons[0]
            return None

        return wait_until(found, f"the question's {title}",
                          describe=lambda: harness.describe_tree(app.accessible()))

    def test_the_close_question_answers_through_the_tree_as_by_clicks(self):
        # Line 6 (the caret's) edited on the left with "q", then Ctrl+W.
        edited = self.left_bytes.replace(b"line 5\n", b"qline 5\n", 1)
        cases = (
            # (button, window closed, left file afterwards)
            ("保存", True, edited),
            ("不保存", True, self.left_bytes),
            ("取消", False, self.left_bytes),
        )
        for button, closes, expected in cases:
            with self.subTest(button):
                write(self.left, self.left_bytes)
                app, window, x_window = self.open_pair()
                self.desktop.press(x_window, "q")
                wait_until(lambda: any(name_of(w).endswith("*") for w in app.windows()),
                           "the window marked as edited")
                self.desktop.press(x_window, "ctrl+w")
                wait_until(lambda: self.question(app), "the question")

                # The window's own controls under the question: a click
                # cannot reach them, and neither does their accessible
                # action. Menu item 保存, the tool bar's copy, a gutter arrow.
                differences = self.differences(window)
                press_if_offered(app.menu_item(window, "文件", "保存"))
                press_if_offered(find_all(window, lambda a: role_name(a) == "push button"
                                          and name_of(a) == "复制到右侧", max_depth=16)[0])
                press_if_offered(self.arrows(window, "复制此差异块到左侧")[0])
                # A state the press would have changed at once: the
                # question answered next sees what they left.
                self.assertEqual(read(self.left), self.left_bytes, "saved from under the question")
                self.assertEqual(self.differences(window), differences)
                self.assertTrue(self.question(app))

                activate(self.question_button(app, button))
                wait_until(lambda: not self.question(app), "the question gone")
                comparisons = lambda: [name_of(w) for w in app.windows()
                                       if name_of(w).startswith(TITLE)]
                if closes:
                    wait_until(lambda: not comparisons(), "the window closed",
                               describe=lambda: str(comparisons()))
                else:
                    self.assertEqual(comparisons(), [f"{TITLE}*"])
                self.assertEqual(read(self.left), expected)
                self.assertEqual(read(self.right), self.right_bytes)
                app.kill()

    def test_a_tool_bar_button_copies_as_its_key_does(self):
        results = {}
        for how in ("tool bar", "key"):
            with self.subTest(how):
                write(self.right, self.right_bytes)
                app, window, x_window = self.open_pair()
                before = self.differences(window)
                if how == "key":
                    self.desktop.press(x_window, "alt+Right")
                else:
                    activate(find_all(window, lambda a: role_name(a) == "push button"
                                      and name_of(a) == "复制到右侧", max_depth=16)[0])
                wait_until(lambda: self.differences(window) == before - 1, "one run copied",
                           describe=lambda: self.status(window))
                # Shift+Tab to the right pane, whose copy Ctrl+S saves.
                self.desktop.press(x_window, "shift+Tab", "ctrl+s")
                wait_until(lambda: read(self.right) != self.right_bytes, "the right side saved")
                results[how] = read(self.right)
                self.desktop.press(x_window, "ctrl+q")
                self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(results["tool bar"], results["key"])
        self.assertIn(b"line 5\n", results["key"])


if __name__ == "__main__":
    unittest.main()
