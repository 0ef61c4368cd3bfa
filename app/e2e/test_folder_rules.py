"""The folder rules sheet on real trees: an invalid exclude pattern is refused
with the engine's message and the sheet stays; a valid one applies and the
excluded folder leaves the outline; a preset saved in the sheet lands in the
settings file; swapping sides from the toolbar swaps the outline. The view
filter's segments, toggled through the accessibility tree, filter the rows."""

import json
import os
import time
import unittest

import harness
from harness import (DesktopTestCase, activate, folder_outline, name_of, role_name, wait_until,
                     write_text)

TITLE = "L ↔ R"
COLUMNS = 7


class FolderRulesTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        folder = self.temp_folder()
        self.left = os.path.join(folder, "L")
        self.right = os.path.join(folder, "R")
        write_text(os.path.join(self.left, "same.txt"), "same\n")
        write_text(os.path.join(self.right, "same.txt"), "same\n")
        write_text(os.path.join(self.left, "build", "out.o"), "object\n")
        write_text(os.path.join(self.left, "only-left.txt"), "l\n")

    def outline(self):
        return folder_outline(self.window)

    def rows(self):
        """The top-level rows as (left name, right name)."""
        return [(row[0], row[4]) for row in harness.folder_rows(self.outline(), COLUMNS)]

    def find(self, role, name):
        root = self.app.accessible()

        def lookup():
            found = harness.find_showing(root, lambda a: role_name(a) == role and name_of(a) == name, max_depth=18)
            return found[0] if found else None

        return wait_until(lookup, f"the {role} {name!r}",
                          describe=lambda: harness.describe_tree(root))

    def shown_starting(self, prefix):
        root = self.app.accessible()
        return harness.find_showing(root, lambda a: (name_of(a) or "").startswith(prefix), max_depth=18)

    def set_text(self, role, name, text):
        field = self.find(role, name)
        field.queryEditableText().setTextContents(text)
        time.sleep(0.2)

    def segment(self, name):
        """The view filter's segment button of that name."""
        return self.find_any(("push button", "toggle button", "check box"), name)

    def find_any(self, roles, name):
        root = self.window

        def lookup():
            found = harness.find_showing(root, lambda a: role_name(a) in roles and name_of(a) == name, max_depth=18)
            return found[0] if found else None

        return wait_until(lookup, f"a control {name!r}",
                          describe=lambda: harness.describe_tree(root))

    def test_filter_segments_toggled_through_the_accessibility_tree(self):
        self.app = self.launch(self.left, self.right)
        self.window = self.app.window(TITLE)
        wait_until(lambda: ("same.txt", "same.txt") in self.rows(), "the outline",
                   describe=lambda: str(self.rows()))

        # The orphans segment's toggle: only the items of one side remain.
        orphans = self.segment("孤立项")
        activate(orphans)
        wait_until(lambda: self.rows() and ("same.txt", "same.txt") not in self.rows(),
                   "the same file filtered out", describe=lambda: str(self.rows()))
        self.assertIn(("only-left.txt", ""), self.rows())
        wait_until(lambda: "checked" in harness.states_of(orphans), "the segment checked")
        self.assertNotIn("checked", harness.states_of(self.segment("全部")))

        # "全部" brings every row back.
        activate(self.segment("全部"))
        wait_until(lambda: ("same.txt", "same.txt") in self.rows(), "every row again",
                   describe=lambda: str(self.rows()))
        self.assertIn(("only-left.txt", ""), self.rows())

    def test_rules_presets_and_swap(self):
        self.app = self.launch(self.left, self.right)
        self.window = self.app.window(TITLE)
        wait_until(lambda: ("build", "") in self.rows(), "the outline with build",
                   describe=lambda: str(self.rows()))

        activate(self.find("push button", "比较规则"))
        self.find("label", "比较准则与过滤器")
        self.set_text("text", "排除", "[z-a")
        activate(self.find("push button", "应用"))
        wait_until(lambda: self.shown_starting("过滤规则“[z-a”无效。"), "the pattern refused",
                   describe=lambda: harness.describe_tree(self.window))
        self.assertIn(("build", ""), self.rows())

        self.set_text("text", "排除", "build/")
        self.set_text("text", "新预设名称", "不含构建")
        activate(self.find("push button", "存为预设"))

        def stored_presets():
            try:
                with open(self.app.profile.settings_file, encoding="utf-8") as f:
                    return json.load(f).get("folderComparePresets")
            except (OSError, ValueError):
                return None

        wait_until(lambda: stored_presets(), "the preset stored")
        presets = stored_presets()
        self.assertEqual([p["name"] for p in presets], ["不含构建"])
        self.assertEqual(presets[0]["options"]["exclude"], ["build/"])

        activate(self.find("push button", "应用"))
        wait_until(lambda: self.rows() and all(r[0] != "build" for r in self.rows()),
                   "build excluded", describe=lambda: str(self.rows()))
        self.assertIn(("only-left.txt", ""), self.rows())

        activate(self.find("push button", "交换左右"))
        wait_until(lambda: ("", "only-left.txt") in self.rows(), "the sides swapped",
                   describe=lambda: str(self.rows()))
        self.app.window("R ↔ L")


if __name__ == "__main__":
    unittest.main()
