"""Launching and ending the application: single instance, quitting, launches by trv."""

import time
import unittest

from harness import DesktopTestCase, HarnessError, wait_until

TITLE = "主页"


class LaunchTest(DesktopTestCase, unittest.TestCase):
    def test_second_launch_without_files_reopens_the_first_instance(self):
        first = self.launch()
        window = first.x_window(TITLE)
        self.desktop.press(window, "alt+F4")  # the window manager's close
        wait_until(lambda: not first.x_windows(TITLE), "the window to close",
                   describe=first.report)
        self.assertTrue(first.running(), "closing the last window must not quit")

        second = self.launch(profile=first.profile)
        # The hand-over itself takes milliseconds; what a loaded machine
        # stretches is the second process's own start, so its exit gets the
        # harness's allowance.
        self.assertEqual(second.wait_exit(), 0, second.log())
        first.x_window(TITLE)
        first.window(TITLE)
        self.assertTrue(first.running())

    def test_ctrl_q_quits_with_status_zero(self):
        app = self.launch()
        self.desktop.press(app.x_window(TITLE), "ctrl+q")
        self.assertEqual(app.wait_exit(timeout=20), 0, app.log())

    def test_ctrl_q_quits_from_each_window_the_menus_open(self):
        for menu, item, title in (("Tarvel Compare", "设置…", "通用"),
                                  ("Tarvel Compare", "关于 Tarvel Compare", "关于 Tarvel Compare"),
                                  ("帮助", "开源软件许可", "开源软件许可")):
            with self.subTest(window=title):
                app = self.launch()
                app.activate_item(app.window(TITLE), menu, item)
                self.desktop.press(app.x_window(title), "ctrl+q")
                self.assertEqual(app.wait_exit(timeout=20), 0, app.log())

    def test_launch_by_the_command_line_tool_shows_no_window_and_keeps_running(self):
        app = self.launch("-TarvelLaunchedByCLI", "YES")
        # Ready once it serves its instance socket (just before its event loop).
        wait_until(lambda: app.check_alive() or app.profile.instance_listening(),
                   "the instance socket", describe=app.report)
        app.accessible()
        # Nothing to poll for: no window must appear during this time.
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            app.check_alive()
            if app.x_windows() or app.windows():
                raise HarnessError("a window appeared\n" + app.report())
            time.sleep(0.1)
        self.assertTrue(app.running())

        # Still serving: a plain launch hands its reopen over and ends. (Shortly
        # after a launch by the tool, a reopen shows no window: the tool's
        # comparison is about to arrive.)
        second = self.launch(profile=app.profile)
        self.assertEqual(second.wait_exit(), 0, second.log())
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
