"""The settings window: opened with its key from the Home window, a setting
toggled by keyboard, and the change read back from settings.json."""

import json
import os
import time
import unittest

import harness
from harness import DesktopTestCase, find_all, name_of, role_name, states_of, wait_until

TABLES = "CSV / TSV 文件用表格对比打开"


class SettingsTest(DesktopTestCase, unittest.TestCase):
    def stored(self, app):
        path = app.profile.settings_file
        if not os.path.exists(path):
            return {}
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def test_a_setting_toggled_by_keyboard_lands_in_settings_json(self):
        app = self.launch()
        home = app.x_window("主页")
        self.desktop.press(home, "ctrl+comma")
        window = app.window("通用")
        checkbox = wait_until(
            lambda: next(iter(find_all(window, lambda a: name_of(a) == TABLES
                                       and role_name(a) == "check box")), None),
            "the table checkbox", describe=lambda: harness.describe_tree(window))
        self.assertIn("checked", states_of(checkbox))

        # Tab along the page until the checkbox has the focus, then Space.
        x_window = app.x_window("通用")
        for _ in range(8):
            if "focused" in states_of(checkbox):
                break
            self.desktop.press(x_window, "Tab")
            time.sleep(0.3)
        self.assertIn("focused", states_of(checkbox), harness.describe_tree(window))
        self.desktop.press(x_window, "space")
        wait_until(lambda: self.stored(app).get("openTablesAsTables") is False,
                   "openTablesAsTables false in settings.json",
                   describe=lambda: json.dumps(self.stored(app)))
        wait_until(lambda: "checked" not in states_of(checkbox), "the checkbox to clear")

        # And back on: the stored value follows.
        self.desktop.press(x_window, "space")
        wait_until(lambda: self.stored(app).get("openTablesAsTables") is True,
                   "openTablesAsTables true in settings.json",
                   describe=lambda: json.dumps(self.stored(app)))


if __name__ == "__main__":
    unittest.main()
