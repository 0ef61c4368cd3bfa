"""A copy key pressed while the folder window is busy, as the user of an
8,000-file pair presses it: the whole top level selected with Ctrl+A, then
比较内容 (Ctrl+Alt+K) and, a tenth of a second later, Alt+Right; and
Alt+Right while an automatic refresh rescans and reloads the tree. The key
never reaches the outline as a plain Right: no folder opens and the 19
selected rows stay selected, whether the copy was refused or waited and
then asked about those rows.

The comparison's end is read from the tree, where it lasts: both.txt is
equal in size and time on the two sides but not in bytes, so it shows
相同 until its contents are compared and 不同 after. Before each try it is
made to look equal again (new bytes, new times)."""

import os
import time
import unittest

import harness
from harness import (DesktopTestCase, find_showing, folder_outline, name_of, role_name,
                     selected_rows, wait_until)

TITLE = "L ↔ R"
COLUMNS = 7
FOLDERS = 16
FILES_PER_FOLDER = 500  # 8,000 files a side
TOP_LEVEL = FOLDERS + 3
TRIES = 4
QUESTION = "要复制到右侧吗？"
TWIN = "both.txt"


class FolderBusyKeysTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()
        self.left = os.path.join(self.folder, "L")
        self.right = os.path.join(self.folder, "R")
        for side in (self.left, self.right):
            for g in range(1, FOLDERS + 1):
                os.makedirs(os.path.join(side, f"g{g}"))
                for i in range(FILES_PER_FOLDER):
                    differs = side == self.right and i % 50 == 0
                    with open(os.path.join(side, f"g{g}", f"f{i:04}.txt"), "w") as f:
                        f.write("right\n" if differs else "same\n")
        with open(os.path.join(self.left, "left-only.txt"), "w") as f:
            f.write("l\n")
        with open(os.path.join(self.right, "right-only.txt"), "w") as f:
            f.write("r\n")
        self.make_twins(0)

    def make_twins(self, turn):
        """both.txt with bytes of one length on each side, differing, and a
        time on both that no earlier turn gave them; the right one is put in
        place whole, so that a rescan never reads it half made."""
        when = time.time() - 100_000 + 100 * turn
        left = os.path.join(self.left, TWIN)
        staged = os.path.join(self.folder, TWIN)
        for path, text in ((left, "one\n"), (staged, f"t{turn:02}\n")):
            with open(path, "w") as f:
                f.write(text)
            os.utime(path, (when, when))
        os.replace(staged, os.path.join(self.right, TWIN))

    def outline(self):
        return folder_outline(self.window)

    def twin_status(self):
        return next((row[3] for row in harness.folder_rows(self.outline())
                     if row[0] == TWIN), None)

    def shown_rows(self):
        outline = self.outline()
        return outline.queryTable().nRows if outline is not None else -1

    def selected(self):
        return selected_rows(self.window)

    def sheet(self, title):
        return find_showing(self.app.accessible(), lambda a: name_of(a) == title, max_depth=16)

    def at_rest(self):
        """Answers a copy's question with Cancel, and waits until no operation
        runs (比较内容 is offered again)."""
        def rested():
            if self.sheet(QUESTION):
                self.desktop.xdotool("key", "Escape")
                return False
            button = self.compare_button()
            return button is not None and harness.is_enabled(button)
        wait_until(rested, "the window at rest", timeout=120)

    def compare_button(self):
        found = find_showing(self.window, lambda a: name_of(a) == "比较内容"
                             and role_name(a) == "push button", max_depth=16)
        return found[0] if found else None

    def comparison_ended(self):
        """The comparison has run to its end: both.txt shows 不同, or the
        copy that waited for it asks. Its notice or 比较内容 taken away show
        only for a moment, which a crowded machine's slow look can miss."""
        return bool(self.sheet(QUESTION)) or self.twin_status() == "不同"

    def check_selection_kept(self):
        self.assertEqual(self.shown_rows(), TOP_LEVEL, "a folder opened")
        self.assertEqual(self.selected(), str(TOP_LEVEL))

    def test_alt_right_while_busy_never_moves_the_selection(self):
        self.app = self.launch(self.left, self.right)
        self.window = self.app.window(TITLE)
        x_window = self.app.x_window(TITLE)
        wait_until(lambda: self.shown_rows() == TOP_LEVEL, "the top level",
                   describe=lambda: harness.describe_tree(self.window))
        first = wait_until(lambda: harness._safe(lambda: self.outline().getChildAtIndex(COLUMNS)),
                           "the first row's cell")
        extents = first.queryComponent().getExtents(0)
        self.desktop.xdotool("mousemove", "--sync", str(extents.x + extents.width // 2),
                             str(extents.y + extents.height // 2))
        self.desktop.xdotool("click", "1")
        self.desktop.press(x_window, "ctrl+a")
        wait_until(lambda: self.selected() == str(TOP_LEVEL), "every top-level row selected",
                   describe=self.selected)

        for attempt in range(TRIES):
            with self.subTest(attempt=attempt, busy="comparing contents"):
                self.at_rest()
                if attempt > 0:
                    self.make_twins(attempt)
                wait_until(lambda: self.twin_status() == "相同", "both.txt equal by size and time",
                           timeout=120, describe=self.twin_status)
                self.at_rest()
                self.desktop.press(x_window, "ctrl+alt+k")
                time.sleep(0.1 + 0.01 * attempt)  # a user's pause: 0.1-0.15 s
                self.desktop.xdotool("key", "--clearmodifiers", "alt+Right")
                # Refused while the contents are compared; once they are, a
                # copy of the selected rows, which asks first.
                wait_until(self.comparison_ended, "the comparison's end", timeout=120,
                           describe=self.twin_status)
                self.at_rest()
                self.check_selection_kept()

        for attempt in range(TRIES):
            with self.subTest(attempt=attempt, busy="an automatic refresh"):
                self.at_rest()
                # A change in a watched folder: the refresh rescans, then
                # reloads the tree; the key comes somewhere around it.
                with open(os.path.join(self.left, "g3", "f0001.txt"), "w") as f:
                    f.write(f"changed {attempt}\n")
                time.sleep(0.5 + 0.1 * attempt)
                self.desktop.press(x_window, "alt+Right")
                # The copy runs, after the refresh if it came during it, and
                # asks about the rows the user selected.
                wait_until(lambda: self.sheet(QUESTION), "the copy's question", timeout=120)
                self.check_selection_kept()
                self.at_rest()
                self.check_selection_kept()
        self.assertFalse(os.path.exists(os.path.join(self.right, "left-only.txt")))


if __name__ == "__main__":
    unittest.main()
