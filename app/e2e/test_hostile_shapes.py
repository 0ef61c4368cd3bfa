"""Small files of hostile shapes, handed to a running application as a user
would, generated here: a line that is one long grapheme cluster (zero-width
joiners; a letter under combining accents), a pair that differs only in a
byte the decoding replaced, a table of one row of a million empty fields,
and brackets nested a hundred thousand deep under the comment rule.

Each window opens and the application still answers meanwhile (another
comparison handed over opens its window). In the cluster line each key is
answered with a painted frame and the status line follows the caret, with
word wrap off and on, and the letter typed is saved at its place, every
other byte kept. The lossy pair is one difference, with 有损 in the sides'
headers, as `trv --report` says. The wide table's status names the changed
cell, last of the row, and moves with the keys. Quitting while the nested
brackets were compared under the comment rule ends the application at once
with status 0.

Not a timing test: the waits are seconds long, to catch a window that stops
answering (before, the cluster line froze every window for minutes and the
wide table for many seconds), while the figures belong to the benchmarks."""

import os
import re
import subprocess
import unittest

import harness
from frames import unpainted_key
from harness import (DesktopTestCase, activate, find_all, name_of, role_name, status_caret,
                     wait_until)
from status_patterns import TABLE_STATUS
from trv_support import read, run_trv, window_with, write

# Far above a frame even in a sanitizer build on a loaded machine.
KEY_ANSWER_S = 5.0
# Large enough that shaping the line as one cluster held the window for
# seconds (30,000 joiners: 2 s on a release build; 100,000: minutes).
JOINERS = 60_000
ACCENTS = 300_000
# One row of empty fields: 4 Mi of them held the window for 15 s and more.
TABLE_FIELDS = 1 << 20
NESTING = 100_000
COUNTS = re.compile(r"^(\d+) 处差异（重要 (\d+) 处）")


class HostileShapesTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()

    def path(self, name):
        return os.path.join(self.folder, name)

    def small_pair(self, n):
        left, right = self.path(f"small{n}-l.txt"), self.path(f"small{n}-r.txt")
        write(left, f"same\nleft {n}\n".encode())
        write(right, f"same\nright {n}\n".encode())
        return left, right

    def running_application(self):
        """The application, started on a small pair, with its socket up."""
        app = self.launch(*self.small_pair(0))
        window_with(app, "small0-l.txt", "↔")
        wait_until(lambda: app.check_alive() or os.path.exists(app.profile.engine_socket),
                   "the application's socket", describe=app.report)
        return app

    def hand_over(self, app, *args):
        """`trv --no-wait` of the arguments in the application's profile."""
        run = run_trv(self, app.profile, "--no-wait", *args)
        self.assertEqual(run.wait_exit(), 0, run.log())

    def assert_answers(self, app, n):
        """Another small pair handed over opens its window."""
        self.hand_over(app, *self.small_pair(n))
        window_with(app, f"small{n}-l.txt", "↔")

    def status(self, window, pattern):
        found = find_all(window, lambda a: pattern.search(name_of(a)) is not None, max_depth=16)
        return pattern.search(name_of(found[0])) if found else None

    def wait_status(self, window, pattern):
        return wait_until(lambda: self.status(window, pattern),
                          f"a status line like {pattern.pattern}",
                          describe=lambda: harness.describe_tree(window))

    def assert_painted(self, app, x_window, keys):
        missed = unpainted_key(self.desktop, app, x_window, keys, KEY_ANSWER_S)
        self.assertIsNone(missed, f"key {missed and missed[0] + 1} of {len(keys)} "
                          f"({missed and missed[1]}) was not painted within {KEY_ANSWER_S:g} s")

    def wait_caret(self, window, check, what):
        return wait_until(lambda: (lambda c: c if c and check(*c) else None)(status_caret(window)),
                          what, describe=lambda: f"the status line shows {status_caret(window)}")

    def test_keys_in_a_line_of_one_long_cluster_are_answered_and_saved(self):
        app = self.running_application()
        cases = [("zwj", "\u200d", JOINERS), ("accents", "\u0301", ACCENTS)]
        for n, (name, mark, count) in enumerate(cases, start=1):
            with self.subTest(name):
                base = "a" if mark == "\u0301" else ""
                line = base + mark * count
                half = len(line) // 2
                left, right = self.path(f"{name}-l.txt"), self.path(f"{name}-r.txt")
                write(left, line.encode())
                write(right, (line[:half] + "x" + line[half:]).encode())
                self.hand_over(app, left, right)
                window = window_with(app, f"{name}-l.txt", "↔")
                self.assert_answers(app, n)
                x_window = app.x_window(name_of(window))
                # The caret opens in the left side, on the line's one difference.
                self.wait_caret(window, lambda line_, _: line_ == 1, "the caret in the line")
                end = len(line) + 1
                self.assert_painted(app, x_window, ["End"])
                self.wait_caret(window, lambda _, c: c == end, f"the caret at column {end}")
                # Left steps back through the cluster by pieces, never to
                # the line's start at once.
                self.assert_painted(app, x_window, ["Left", "Left", "Left"])
                _, column = self.wait_caret(window, lambda _, c: 1 < c < end,
                                            "the caret moved back inside the cluster")
                self.assert_painted(app, x_window, ["q"])
                self.wait_caret(window, lambda _, c: c == column + 1, "the caret after the q")
                # Word wrap on through the View menu, and the caret moves on.
                app.activate_item(window, "视图", "自动换行")
                self.assert_painted(app, x_window, ["Left", "Right", "End"])
                self.wait_caret(window, lambda _, c: c == end + 1, "the caret at the new end")
                self.assert_painted(app, x_window, ["Home"])
                self.wait_caret(window, lambda _, c: c == 1, "the caret at the line's start")
                self.desktop.press(x_window, "ctrl+s")
                expected = (line[:column - 1] + "q" + line[column - 1:]).encode()
                wait_until(lambda: read(left) == expected, "the q saved at its place",
                           describe=lambda: f"{len(read(left))} bytes, {len(expected)} expected")
                self.desktop.press(x_window, "ctrl+w")
                wait_until(lambda: not app.windows(name_of(window)), "the window closed",
                           describe=app.report)
        app.check_alive()

    def test_a_byte_behind_a_replacement_character_is_a_difference(self):
        text = ("中文内容测试 " * 20 + "\n").encode() * 3
        left, right = self.path("bad-l.txt"), self.path("bad-r.txt")
        write(left, text + b"bad:\xff\n" + text)
        write(right, text + b"bad:\xfe\n" + text)
        report = subprocess.run([os.path.join(self.desktop.bin_dir, "trv"), "--report",
                                 left, right], capture_output=True, timeout=harness.TIMEOUT)
        out = report.stdout.decode(errors="replace")
        self.assertEqual(report.returncode, 1, out + report.stderr.decode(errors="replace"))
        self.assertIn("(UTF-8, lossy, LF, 7 lines)", out)
        self.assertRegex(out, r"# sections=1 ")

        app = self.launch(left, right)
        title = "bad-l.txt ↔ bad-r.txt"
        window = app.window(title)
        counts = self.wait_status(window, COUNTS)
        self.assertEqual(counts.group(1, 2), ("1", "1"), counts.string)
        headers = {}
        for side in ("bad-l.txt", "bad-r.txt"):
            found = wait_until(lambda: find_all(window, lambda a: side in name_of(a)
                                                and "  ·  " in name_of(a), max_depth=16),
                               f"the header of {side}", describe=lambda: harness.describe_tree(window))
            self.assertIn("  ·  UTF-8  ·  有损  ·  LF  ·  7 行", name_of(found[0]))
            headers[side] = found[0]

        # Each header is drawn across its text, not squeezed to a character.
        shot_path = os.path.join(harness.output_folder() or self.folder, f"{self.id()}.png")
        shot = self.desktop.screenshot(shot_path)
        for side, header in headers.items():
            box = header.queryComponent().getExtents(0)  # screen coordinates
            # The header's text is grey on the window's background.
            background = sum(shot.pixel(box.x + 1, box.y + 1))
            inked = [x for x in range(box.x, box.x + box.width)
                     if any(background - sum(shot.pixel(x, y)) > 90
                            for y in range(box.y, box.y + box.height))]
            self.assertTrue(inked, f"nothing drawn in the header of {side} ({shot_path})")
            self.assertGreater(inked[-1] - inked[0], 150,
                               f"the header of {side} is drawn {inked[-1] - inked[0]} pixels wide "
                               f"({shot_path})")

    def test_a_table_of_a_million_columns_opens_while_the_application_answers(self):
        app = self.running_application()
        left, right = self.path("wide-l.csv"), self.path("wide-r.csv")
        write(left, b"," * TABLE_FIELDS)
        write(right, b"," * TABLE_FIELDS + b"x")
        # A .csv pair opens in the table window.
        self.hand_over(app, left, right)
        window = window_with(app, "wide-l.csv", "↔")
        self.assert_answers(app, 1)
        x_window = app.x_window(name_of(window))
        shown = self.wait_status(window, TABLE_STATUS)
        self.assertEqual(shown.group(1, 6), ("1", "1"), shown.string)
        last = TABLE_FIELDS + 1
        # The window opens on the difference, the row's last cell.
        self.wait_status(window, re.compile(rf"行 1，列 {last}$"))
        self.assert_painted(app, x_window, ["Left", "Left"])
        self.wait_status(window, re.compile(rf"行 1，列 {last - 2}$"))
        self.assert_painted(app, x_window, ["Right", "Right"])
        self.wait_status(window, re.compile(rf"行 1，列 {last}$"))
        app.check_alive()

    def test_quitting_while_deep_nesting_is_compared_under_the_comment_rule_ends_at_once(self):
        left, right = self.path("deep-l.json"), self.path("deep-r.json")
        write(left, b"[" * NESTING)
        write(right, b"[" * (NESTING // 2) + b"1" + b"[" * (NESTING // 2))
        app = self.launch(left, right)
        title = "deep-l.json ↔ deep-r.json"
        window = app.window(title)
        self.wait_status(window, COUNTS)
        self.desktop.press(app.x_window(title), "ctrl+alt+r")
        popup = harness.shown_popup(window, "比较规则")
        box = wait_until(lambda: next(iter(find_all(popup, lambda a: name_of(a) == "忽略注释"
                                                    and role_name(a) == "check box")), None),
                         "the 忽略注释 box", describe=lambda: harness.describe_tree(popup))
        activate(box)
        wait_until(lambda: "checked" in harness.states_of(box), "忽略注释 checked",
                   describe=lambda: harness.describe_tree(popup))
        self.desktop.xdotool("key", "--clearmodifiers", "Escape")
        wait_until(lambda: not app.x_windows("比较规则"), "the popup closed",
                   describe=lambda: str(app.x_windows()))
        # The comparison under the rule still finds the one changed line.
        counts = self.wait_status(window, COUNTS)
        self.assertEqual(counts.group(1, 2), ("1", "1"), counts.string)
        self.desktop.press(app.x_window(title), "ctrl+q")
        self.assertEqual(app.wait_exit(), 0, app.log())


if __name__ == "__main__":
    unittest.main()
