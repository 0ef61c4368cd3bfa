"""The start window: its menu bar, item states, a help window, the appearance setting."""

import unittest

import harness
from harness import DesktopTestCase, is_enabled

TITLE = "Tarvel Compare"
MENUS = ["Tarvel Compare", "文件", "编辑", "视图", "操作", "前往", "窗口", "帮助"]


class StartWindowTest(DesktopTestCase, unittest.TestCase):
    def test_menu_bar_has_the_eight_menus_in_order(self):
        app = self.launch()
        window = app.window(TITLE)
        self.assertEqual(app.menus(window), MENUS, app.tree())

    def test_application_items_are_enabled_and_comparison_items_disabled(self):
        app = self.launch()
        window = app.window(TITLE)
        cases = [
            # menu, item, enabled with no comparison open
            ("文件", "新建对比…", True),
            ("帮助", "开源软件许可", True),
            ("文件", "保存", False),
            ("编辑", "撤销", False),
        ]
        for menu, item, enabled in cases:
            with self.subTest(menu=menu, item=item):
                # Shown as a user would see it: states are brought up to date
                # when the menu opens.
                popup = app.open_menu(window, menu)
                try:
                    found = app.menu_item(window, menu, item)
                    self.assertEqual(is_enabled(found), enabled,
                                     harness.describe_tree(popup, max_depth=1))
                finally:
                    app.close_menus(window)

    def test_open_source_licences_item_shows_its_window(self):
        app = self.launch()
        window = app.window(TITLE)
        app.activate_item(window, "帮助", "开源软件许可")
        licences = app.window("开源软件许可")
        self.assertTrue(harness.is_showing(licences))


class AppearanceTest(DesktopTestCase, unittest.TestCase):
    def test_dark_and_light_settings_paint_the_window(self):
        cases = [
            # setting, check on the window's median brightness (0-255)
            ("dark", lambda luma: luma < 90),
            ("light", lambda luma: luma > 170),
        ]
        for appearance, expected in cases:
            with self.subTest(appearance=appearance):
                app = self.launch(profile=self.desktop.profile({"appearance": appearance}))
                app.window(TITLE)
                geometry = self.desktop.geometry(app.x_window(TITLE))
                seen = []

                def painted():
                    # The window is mostly background: the median ignores the
                    # label and the menu bar.
                    seen.append(self.desktop.screenshot().median_luma(*geometry))
                    return expected(seen[-1])

                try:
                    harness.wait_until(painted, f"the {appearance} window", timeout=15)
                except harness.HarnessError:
                    self.fail(f"{appearance}: median brightness {seen[-1]} (seen {seen[:3]}…)")
                finally:
                    app.kill()


if __name__ == "__main__":
    unittest.main()
