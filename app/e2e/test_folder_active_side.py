"""The folder window's active side through the keyboard: Right on a selected
file makes the right side active, which the accessibility tree shows (the
row's current cell is its right name), the side-bound menu item names it,
and Move to Trash acts on that side only (seen by trash-list). The status
line shows the result for a while, then its counts again."""

import os
import unittest

from harness import activate, name_of, states_of, wait_until
from test_folder_operations import COLUMNS, FolderWindowSteps


class FolderActiveSideTest(FolderWindowSteps, unittest.TestCase):
    def name_cells(self, name):
        """The left and right name cells of the row showing `name`."""
        cells = self.cells()
        for i in range(0, len(cells) - (COLUMNS - 1), COLUMNS):
            if name in (name_of(cells[i]), name_of(cells[i + 4])):
                return cells[i], cells[i + 4]
        return None

    def test_right_side_made_active_by_key_takes_the_item_to_the_trash(self):
        self.open()
        self.select("changed.txt", side="left")
        left_cell, right_cell = wait_until(lambda: self.name_cells("changed.txt"), "the row")
        wait_until(lambda: "focused" in states_of(left_cell), "the left name as current cell",
                   describe=lambda: str(states_of(left_cell)))

        self.desktop.press(self.x_window, "Right")

        def right_active():
            cells = self.name_cells("changed.txt")
            if cells is None:
                return False
            left, right = (states_of(c) for c in cells)
            return ("focused" in right and "selected" in right and "focused" not in left)

        wait_until(right_active, "the right name as the selected, current cell",
                   describe=lambda: str([states_of(c) for c in self.name_cells("changed.txt")]))

        self.app.activate_item(self.window, "操作", "移到废纸篓（右侧）")
        wait_until(lambda: self.shown("要将“changed.txt”移到废纸篓（右侧）吗？"),
                   "the Trash question for the right side")
        activate(self.button("移到废纸篓"))
        gone = os.path.join(self.right, "changed.txt")
        wait_until(lambda: not os.path.exists(gone), "the right changed.txt in the Trash")
        self.assertTrue(os.path.exists(os.path.join(self.left, "changed.txt")))
        self.assertIn(gone, self.trash_list())

        # The message stands for a while, then the counts come back.
        self.status("已将 1 项移到废纸篓（右侧）")
        self.status_starting("不同 ")
        self.assertFalse(self.shown("已将 1 项移到废纸篓（右侧）"))


if __name__ == "__main__":
    unittest.main()
