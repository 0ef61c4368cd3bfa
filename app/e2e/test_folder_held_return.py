"""Return typed behind a copy key that waits, as the user of a large folder
pair types it: a differing file chosen, then 重新载入 (Ctrl+R), 复制到右侧
(Alt+Right) and Return 50 ms apart. The copy waits for the rescan, and the
Return waits behind it: it answers the copy's question, so the file is
copied and no comparison window opens, as when the keys are given slowly."""

import os
import unittest

import harness
from harness import (DesktopTestCase, find_showing, folder_outline, name_of, role_name,
                     selected_rows, wait_until)

TITLE = "L ↔ R"
COLUMNS = 7
# Enough files for the rescan of a sanitized build to outlast the keys, in
# a few closed folders: the outline shows few rows, all in view, which a
# look at the accessibility tree reads quickly.
FOLDERS = 10
FILES_PER_FOLDER = 1000
CHOSEN = "chosen.txt"


class FolderHeldReturnTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        folder = self.temp_folder()
        self.left = os.path.join(folder, "L")
        self.right = os.path.join(folder, "R")
        for side in (self.left, self.right):
            for g in range(FOLDERS):
                os.makedirs(os.path.join(side, f"d{g:02}"))
                for i in range(FILES_PER_FOLDER):
                    with open(os.path.join(side, f"d{g:02}", f"f{i:03}.txt"), "w") as f:
                        f.write("same\n")
            # The chosen file's sides differ in size, so that it differs at
            # once.
            with open(os.path.join(side, CHOSEN), "w") as f:
                f.write("left\n" if side == self.left else "right side\n")

    def outline(self):
        return folder_outline(self.window)

    def selected(self):
        return selected_rows(self.window)

    def copied(self):
        with open(os.path.join(self.right, CHOSEN)) as f:
            return f.read() == "left\n"

    def other_windows(self):
        """The comparison windows shown besides the folder window (its sheets
        are dialogs)."""
        return [name_of(w) for w in self.app.windows()
                if role_name(w) == "frame" and name_of(w) != TITLE]

    def at_rest(self):
        """No sheet is shown and 比较内容 is offered: nothing runs."""
        if any(role_name(w) in ("dialog", "alert") for w in self.app.windows()):
            return False
        button = find_showing(self.window, lambda a: name_of(a) == "比较内容"
                              and role_name(a) == "push button", max_depth=16)
        return bool(button) and harness.is_enabled(button[0])

    def test_return_behind_a_waiting_copy_answers_its_question(self):
        self.app = self.launch(self.left, self.right)
        self.window = self.app.window(TITLE, timeout=3 * harness.TIMEOUT)
        x_window = self.app.x_window(TITLE)
        def chosen_cell():
            outline = self.outline()
            if outline is None or outline.queryTable().nRows < FOLDERS + 1:
                return None
            for row in range(1, FOLDERS + 2):
                cell = harness._safe(lambda: outline.getChildAtIndex(row * COLUMNS))
                if cell is not None and name_of(cell) == CHOSEN:
                    return cell
            return None

        first = wait_until(chosen_cell, "the chosen file's row", timeout=3 * harness.TIMEOUT,
                           describe=lambda: harness.describe_tree(self.window))
        extents = first.queryComponent().getExtents(0)
        self.desktop.xdotool("mousemove", "--sync", str(extents.x + extents.width // 2),
                             str(extents.y + extents.height // 2))
        self.desktop.xdotool("click", "1")
        wait_until(lambda: self.selected() == "1", "the chosen row", describe=self.selected)
        wait_until(self.at_rest, "the first scan's end", timeout=3 * harness.TIMEOUT)

        self.desktop.xdotool("windowactivate", "--sync", str(x_window))
        self.desktop.xdotool("key", "--clearmodifiers", "--delay", "50",
                             "ctrl+r", "alt+Right", "Return")
        wait_until(lambda: self.copied() or self.other_windows(),
                   "the file copied, or a window opened", timeout=3 * harness.TIMEOUT,
                   describe=lambda: harness.describe_tree(self.app.accessible()))
        self.assertEqual(self.other_windows(), [], "the Return opened a comparison")
        self.assertTrue(self.copied())
        wait_until(self.at_rest, "the window at rest", timeout=3 * harness.TIMEOUT)
        self.assertEqual(self.other_windows(), [])
        # The copy's status shows for a moment; then the selection's again.
        wait_until(lambda: self.selected() == "1", "the chosen row still chosen",
                   describe=self.selected)


if __name__ == "__main__":
    unittest.main()
