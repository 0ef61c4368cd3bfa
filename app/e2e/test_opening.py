"""Opening comparisons in the running application: files and compare links
handed over by a second launch, and the Open Recent menu afterwards."""

import os
import unittest
import urllib.parse

from harness import (MENU_ROLES, DesktopTestCase, activate, find_all, name_of, role_name,
                     wait_until)

START = "主页"
TITLE = "left.txt ↔ right.txt"


def compare_link(left, right):
    """The link the file-manager extension writes: every byte but the
    unreserved ones and "/" escaped."""
    quote = lambda path: urllib.parse.quote(path, safe="/")  # noqa: E731
    return f"tarvelcompare://compare?left={quote(left)}&right={quote(right)}"


class OpeningTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        # A space and letters beyond ASCII in the folder: links must carry them.
        self.folder = os.path.join(self.temp_folder(), "对比 文件")
        os.mkdir(self.folder)
        self.left = os.path.join(self.folder, "left.txt")
        self.right = os.path.join(self.folder, "right.txt")
        for path, text in ((self.left, "one\ntwo\n"), (self.right, "one\nTWO\n")):
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    def running_instance(self):
        first = self.launch()
        first.window(START)
        return first

    def hand_over(self, first, *args):
        second = self.launch(*args, profile=first.profile)
        self.assertEqual(second.wait_exit(timeout=20), 0, second.log())

    def test_a_second_launch_with_two_files_opens_their_comparison(self):
        first = self.running_instance()
        self.hand_over(first, self.left, self.right)
        first.window(TITLE)
        first.x_window(TITLE)
        self.assertTrue(first.running())

    def test_a_second_launch_with_a_compare_link_opens_its_comparison(self):
        first = self.running_instance()
        self.hand_over(first, compare_link(self.left, self.right))
        first.window(TITLE)
        first.x_window(TITLE)

    def test_a_link_to_a_missing_file_names_it_and_opens_nothing(self):
        first = self.running_instance()
        gone = os.path.join(self.folder, "gone.txt")
        self.hand_over(first, compare_link(self.left, gone))
        alert = first.window("找不到“gone.txt”")
        self.assertIsNotNone(alert)
        self.assertFalse(first.windows(TITLE))

    def test_an_opened_pair_comes_back_from_open_recent(self):
        first = self.running_instance()
        self.hand_over(first, self.left, self.right)
        window = first.x_window(TITLE)
        self.desktop.press(window, "ctrl+w")
        wait_until(lambda: not first.x_windows(TITLE), "the comparison to close",
                   describe=first.report)
        # Closing the last comparison leaves the start window to work from.
        start = first.window(START)
        first.activate_item(start, "文件", "打开最近使用")

        def recent_item():
            menu = first.menu(start, "文件")
            found = find_all(menu, lambda a: role_name(a) in MENU_ROLES and name_of(a) == TITLE,
                             max_depth=5)
            return found[0] if found else None

        activate(wait_until(recent_item, "the pair in Open Recent", describe=first.report))
        first.window(TITLE)


if __name__ == "__main__":
    unittest.main()
