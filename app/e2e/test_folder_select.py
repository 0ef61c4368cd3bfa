"""Ctrl+A over the rows of a folder window as a screen reader hears it: the
first row's cell comes into the selection, with no event per row or cell;
the outline then tells that every row is selected, and the status line
counts them."""

import os
import unittest

import harness
from harness import DesktopTestCase, find_showing, name_of, role_name, wait_until

TITLE = "L ↔ R"
FILES = 400
COLUMNS = 7


class FolderSelectTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        folder = self.temp_folder()
        self.left = os.path.join(folder, "L")
        self.right = os.path.join(folder, "R")
        for side in (self.left, self.right):
            os.makedirs(side)
            for i in range(FILES):
                with open(os.path.join(side, f"f{i:05}.txt"), "w", encoding="utf-8") as f:
                    f.write("left\n" if side == self.left and i % 100 == 0 else "same\n")

    def test_ctrl_a_is_heard_without_an_event_per_row(self):
        app = self.launch(self.left, self.right)
        window = app.window(TITLE)

        tree = wait_until(lambda: harness.folder_outline(window), "the outline",
                          describe=lambda: harness.describe_tree(window))
        def cell(row):
            # The header's cells come first; then each row's, column by column.
            found = harness._safe(lambda: tree.getChildAtIndex((row + 1) * COLUMNS))
            return found if found is not None and role_name(found) == "table cell" else None

        first = wait_until(lambda: cell(0), "the outline's rows")
        extents = first.queryComponent().getExtents(0)  # screen coordinates
        self.desktop.xdotool("mousemove", "--sync", str(extents.x + extents.width // 2),
                             str(extents.y + extents.height // 2))
        self.desktop.xdotool("click", "1")

        # The status line's selection count, found once (the walk passes
        # every cell of the outline), then read again.
        label = wait_until(lambda: find_showing(
            app.accessible(), lambda a: name_of(a).startswith("已选 1 项"), max_depth=16),
            "one row selected")[0]
        heard = harness.Heard("object:selection-changed", "object:state-changed:selected")
        self.addCleanup(heard.close)
        heard.heard()
        heard.events.clear()

        self.desktop.press(app.x_window(TITLE), "ctrl+a")
        wait_until(lambda: name_of(label).startswith(f"已选 {FILES} 项"),
                   "every row counted in the status line", describe=lambda: name_of(label))
        # The first row was selected before: the second comes in first.
        second = name_of(cell(1))
        wait_until(lambda: ("object:state-changed:selected", "table cell", second, 1)
                   in heard.heard(), "the second row's first cell heard as selected",
                   describe=lambda: repr(heard.heard()))
        self.assertLessEqual(len(heard.heard()), 3, heard.heard())
        self.assertEqual(tree.queryTable().nSelectedRows, FILES)


if __name__ == "__main__":
    unittest.main()
