"""trv handing comparisons to the application: three runs at once each
waiting for their own window, quitting with a merge and a comparison
pending (each run gets its code), --no-wait returning at once, and trv
starting the application when none runs (no Home window, nothing recorded
among the recent comparisons)."""

import json
import os
import time
import unittest

import harness
from harness import (DesktopTestCase, HarnessError, activate, find_all, name_of, role_name,
                     wait_until)
from trv_support import (comparison_windows, run_trv, started_application, stays_running,
                         window_with, write)


class TrvBridgeTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()

    def pair(self, n):
        left = os.path.join(self.folder, f"left{n}.txt")
        right = os.path.join(self.folder, f"right{n}.txt")
        write(left, f"same\nleft {n}\n".encode())
        write(right, f"same\nright {n}\n".encode())
        return left, right

    def running_application(self):
        app = self.launch("-TarvelLaunchedByCLI", "YES")
        wait_until(lambda: app.check_alive() or os.path.exists(app.profile.engine_socket),
                   "the application's socket", describe=app.report)
        return app

    def close(self, app, title_part):
        window = window_with(app, title_part, "↔")
        self.desktop.press(app.x_window(name_of(window)), "ctrl+w")
        wait_until(lambda: not comparison_windows(app, title_part, "↔"),
                   f"the window of {title_part} to close", describe=app.report)

    def test_three_runs_at_once_each_wait_for_their_own_window(self):
        app = self.running_application()
        runs = {n: run_trv(self, app.profile, *self.pair(n)) for n in (1, 2, 3)}
        for n in runs:
            window_with(app, f"left{n}.txt", "↔")
        stays_running(runs[1], 0.3)
        for closing in (2, 3, 1):
            self.close(app, f"left{closing}.txt")
            self.assertEqual(runs[closing].wait_exit(), 0, runs[closing].log())
            for n, run in runs.items():
                if run.running():
                    # The others still wait for theirs.
                    self.assertTrue(comparison_windows(app, f"left{n}.txt", "↔"))
        self.assertTrue(all(not run.running() for run in runs.values()))

    def test_quitting_answers_a_pending_merge_and_comparison_with_their_codes(self):
        app = self.running_application()
        left, right = self.pair(1)
        base = os.path.join(self.folder, "base.txt")
        write(base, b"same\nbase\n")
        output = os.path.join(self.folder, "out.txt")
        merge = run_trv(self, app.profile, left, right, base, output)
        diff = run_trv(self, app.profile, *self.pair(2))
        window_with(app, "⇄", "→ out.txt")
        diff_window = window_with(app, "left2.txt", "↔")
        stays_running(merge, 0.3)
        stays_running(diff, 0.1)

        self.desktop.press(app.x_window(name_of(diff_window)), "ctrl+q")
        # The quit review asks about the merge that was never saved.
        root = app.accessible()
        discard = wait_until(
            lambda: next(iter(find_all(root, lambda a: role_name(a) == "push button"
                                       and name_of(a) == "不保存", max_depth=16)), None),
            "the question about the unsaved merge", describe=lambda: harness.describe_tree(root))
        self.assertTrue(merge.running() and diff.running())
        activate(discard)
        self.assertEqual(merge.wait_exit(), 1, merge.log())
        self.assertEqual(diff.wait_exit(), 0, diff.log())
        self.assertEqual(app.wait_exit(), 0, app.log())
        self.assertFalse(os.path.exists(output), "nothing was saved")
        self.assertFalse(os.path.exists(app.profile.engine_socket), "the socket is removed")

    def test_no_wait_returns_at_once_and_leaves_the_window_open(self):
        app = self.running_application()
        run = run_trv(self, app.profile, "--no-wait", *self.pair(1))
        self.assertEqual(run.wait_exit(timeout=15), 0, run.log())
        window_with(app, "left1.txt", "↔")
        self.assertTrue(app.running())

    def test_trv_starts_the_application_and_its_comparison_opens(self):
        profile = self.desktop.profile()
        run = run_trv(self, profile, *self.pair(1))
        app = started_application(self, profile)
        window_with(app, "left1.txt", "↔")
        stays_running(run, 0.3)

        def only_the_comparison():
            others = [name_of(w) for w in app.windows() if "↔" not in name_of(w)]
            if others:
                raise HarnessError(f"other windows shown: {others}\n{app.report()}")

        only_the_comparison()
        self.close(app, "left1.txt")
        self.assertEqual(run.wait_exit(), 0, run.log())
        # Nothing comes up in its place, and nothing was recorded.
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            only_the_comparison()
            time.sleep(0.1)
        self.assertFalse(app.windows(), "no window left")
        settings = {}
        if os.path.exists(profile.settings_file):
            with open(profile.settings_file, encoding="utf-8") as f:
                settings = json.load(f)
        self.assertFalse(settings.get("RecentComparisons"), settings)
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
