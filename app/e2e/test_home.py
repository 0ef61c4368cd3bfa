"""The Home window: its menu bar, item states, a help window, the appearance
setting; its tiles and lists over a seeded sessions file and recent list;
opening, removing, clearing and deleting from its lists; comparisons opened
later appearing in it; a launch by trv that never shows it; a damaged
sessions file set aside and never written over."""

import glob
import json
import os
import subprocess
import time
import unittest
import uuid

import harness
from harness import (DesktopTestCase, find_all, is_enabled, name_of, role_name, wait_until,
                     write_text)
from test_text_window import COUNTS, REPORT

TITLE = "主页"
MENUS = ["Tarvel Compare", "文件", "编辑", "视图", "操作", "前往", "窗口", "帮助"]


class HomeMenuTest(DesktopTestCase, unittest.TestCase):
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


# Seconds between 1970 and 2001-01-01, the epoch of the recent list's dates.
REFERENCE_EPOCH = 978307200
RULES_ALERT = "有些保存的比较规则无法使用"


def text_rules(**changed):
    """Text rules as the sessions file and the settings store them."""
    rules = {"ignoreCase": False, "whitespace": "exact", "unimportantRegexes": [],
             "ignoreBlankLines": False, "compareEol": False, "ignoreComments": False}
    rules.update(changed)
    return rules


def lines(right):
    """30 lines; on the right two differ only in case, one only in white
    space and one really, so each rule gives other counts."""
    out = []
    for i in range(30):
        if right and i in (3, 12):
            out.append(f"LINE {i}\n")
        elif right and i == 7:
            out.append(f"line  {i}\n")
        elif right and i == 20:
            out.append(f"other {i}\n")
        else:
            out.append(f"line {i}\n")
    return "".join(out)


TILES = ["文本对比…", "空白文本对比", "表格对比…", "十六进制对比…", "图片对比…",
         "文件夹对比…", "同步文件夹…", "三方合并…"]


class HomeListsTest(DesktopTestCase, unittest.TestCase):
    """Each test has its own home folder (so its own sessions file) and
    settings, seeded before launch."""

    def setUp(self):
        root = self.temp_folder()
        self.home = os.path.join(root, "home")
        self.files = os.path.join(root, "files")
        os.makedirs(self.files)
        for name in ("a.txt", "b.txt", "c.txt"):
            with open(self.path(name), "w", encoding="utf-8") as f:
                f.write(f"{name}\nsame\n")
        self.app_folder = os.path.join(self.home, ".local", "share", "TarvelCompare")
        self.sessions_file = os.path.join(self.app_folder, "sessions.json")

    def path(self, name):
        return os.path.join(self.files, name)

    # -- seeding and reading the stores

    def seed_sessions(self, saved=(), raw=None):
        """Writes the sessions file as the application stores it: `saved` holds
        (name, left, right), or (name, left, right, text rules) for a session
        that stores its rules."""
        os.makedirs(self.app_folder, exist_ok=True)
        if raw is None:
            records = []
            for name, left, right, *rules in saved:
                record = {"version": 1, "id": str(uuid.uuid4()).upper(), "kind": "text",
                          "left": self.path(left), "right": self.path(right), "name": name,
                          "lastOpened": "2025-01-31T09:05:07Z"}
                if rules:
                    record["text"] = rules[0]
                records.append(record)
            raw = json.dumps({"version": 1, "saved": records, "recent": []}).encode()
        with open(self.sessions_file, "wb") as f:
            f.write(raw)

    def profile_with_recents(self, pairs=()):
        now = time.time() - REFERENCE_EPOCH
        items = [{"kind": "text", "left": self.path(left), "right": self.path(right),
                  "date": now - 60 * i} for i, (left, right) in enumerate(pairs)]
        return self.desktop.profile({"RecentComparisons": json.dumps({"items": items})})

    def stored_recents(self, app):
        with open(app.profile.settings_file, encoding="utf-8") as f:
            data = json.load(f).get("RecentComparisons")
        items = json.loads(data)["items"] if data else []
        return [(os.path.basename(i["left"]), os.path.basename(i["right"])) for i in items]

    def stored_sessions(self):
        with open(self.sessions_file, encoding="utf-8") as f:
            return json.load(f)

    def start(self, profile=None, args=()):
        app = self.launch(*args, profile=profile, extra_env={"HOME": self.home})
        return app

    # -- the window's rows and controls

    def rows(self, app):
        window = app.window(TITLE)
        harness._refresh(window)
        return {name_of(a): a for a in find_all(window, lambda a: role_name(a) == "list item",
                                                  max_depth=10)}

    def wait_rows(self, app, check, what):
        return wait_until(lambda: check(self.rows(app)), what, describe=app.report)

    def click(self, accessible, double=False, at=0.5):
        extents = accessible.queryComponent().getExtents(0)  # screen coordinates
        x = extents.x + int(extents.width * at)
        y = extents.y + extents.height // 2
        self.desktop.xdotool("mousemove", "--sync", str(x), str(y))
        self.desktop.xdotool("click", "--repeat", "2" if double else "1", "--delay", "60", "1")

    def press(self, app, *keys):
        self.desktop.press(app.x_window(TITLE), *keys)

    # -- the tests

    def test_tiles_and_seeded_lists_with_missing_items_dimmed(self):
        self.seed_sessions([("工作对比", "a.txt", "b.txt"), ("旧的对比", "a.txt", "gone.txt")])
        app = self.start(self.profile_with_recents([("b.txt", "c.txt"), ("a.txt", "lost.txt")]))
        window = app.window(TITLE)
        buttons = [name_of(b) for b in find_all(window, lambda a: role_name(a) == "push button",
                                                 max_depth=8)]
        for tile in TILES:
            self.assertIn(tile, buttons, app.tree())
        rows = self.wait_rows(app, lambda r: "a.txt ↔ lost.txt" in r and r, "the seeded rows")
        for name in ("已保存的会话", "工作对比", "旧的对比", "最近使用", "b.txt ↔ c.txt"):
            self.assertIn(name, rows)
        missing = {name: "文件已不存在" in (rows[name].description or "")
                   for name in ("工作对比", "旧的对比", "b.txt ↔ c.txt", "a.txt ↔ lost.txt")}
        self.assertEqual(missing, {"工作对比": False, "旧的对比": True,
                                   "b.txt ↔ c.txt": False, "a.txt ↔ lost.txt": True})

    def test_open_remove_clear_and_delete_from_the_lists(self):
        self.seed_sessions([("工作对比", "a.txt", "b.txt"), ("旧的对比", "a.txt", "gone.txt")])
        app = self.start(self.profile_with_recents([("b.txt", "c.txt"), ("a.txt", "lost.txt")]))
        rows = self.wait_rows(app, lambda r: "a.txt ↔ lost.txt" in r and r, "the seeded rows")

        # A recent entry whose file is gone: Delete removes it from the list
        # and from the stored list.
        self.click(rows["a.txt ↔ lost.txt"])
        self.press(app, "Delete")
        self.wait_rows(app, lambda r: "a.txt ↔ lost.txt" not in r, "the removed row to go")
        wait_until(lambda: self.stored_recents(app) == [("b.txt", "c.txt")], "the stored list")

        # A saved session: Delete asks first.
        self.click(self.rows(app)["旧的对比"])
        self.press(app, "Delete")
        confirm = wait_until(
            lambda: [b for w in app.windows() for b in find_all(
                w, lambda a: role_name(a) == "push button" and name_of(a) == "移除", max_depth=6)],
            "the question about removing the session", describe=app.report)
        harness.activate(confirm[0])
        self.wait_rows(app, lambda r: "旧的对比" not in r and "工作对比" in r, "the session to go")
        self.assertEqual([s["name"] for s in self.stored_sessions()["saved"]], ["工作对比"])

        # Opening a saved session by a double click replaces the Home window.
        self.click(self.rows(app)["工作对比"], double=True)
        app.window("a.txt ↔ b.txt")
        wait_until(lambda: not app.windows(TITLE), "the Home window to close",
                   describe=app.report)
        wait_until(lambda: self.stored_recents(app)[:1] == [("a.txt", "b.txt")],
                   "the opened pair first in the recent list")

        # Back to Home: the opened comparison is a recent row; "清除" empties
        # the recent list and the recent sessions.
        self.desktop.press(app.x_window("a.txt ↔ b.txt"), "ctrl+shift+h")
        rows = self.wait_rows(app, lambda r: "a.txt ↔ b.txt" in r and r, "the new recent row")
        # The button sits at the right end of the section's header.
        self.click(rows["最近使用"], at=0.96)
        self.wait_rows(app, lambda r: "没有最近使用的对比" in r, "the emptied recent section")
        self.assertEqual(self.stored_recents(app), [])
        self.assertEqual(self.stored_sessions()["recent"], [])

    def test_a_comparison_opened_later_appears_as_a_recent_row(self):
        app = self.start(self.profile_with_recents())
        self.wait_rows(app, lambda r: True, "the Home window")
        second = self.launch(self.path("a.txt"), self.path("c.txt"), profile=app.profile,
                             extra_env={"HOME": self.home})
        self.assertEqual(second.wait_exit(timeout=20), 0, second.log())
        app.window("a.txt ↔ c.txt")
        self.wait_rows(app, lambda r: "a.txt ↔ c.txt" in r, "the row of the opened pair")

    def test_a_far_date_keeps_the_list_and_a_typed_name_shows_as_typed(self):
        # The name offered for a pair whose names are not UTF-8, kept: text
        # the user typed, with its backslashes as typed.
        typed = "left\\xFF.txt ↔ right\\xFF.txt"
        self.seed_sessions([(typed, "a.txt", "b.txt")])
        now = time.time() - REFERENCE_EPOCH
        # Dates that are numbers, but beyond any clock.
        items = [{"kind": "text", "left": self.path(left), "right": self.path(right),
                  "date": date}
                 for left, right, date in (("a.txt", "b.txt", now), ("b.txt", "c.txt", 1e300),
                                           ("c.txt", "a.txt", -1e15))]
        app = self.start(self.desktop.profile({"RecentComparisons": json.dumps({"items": items})}))
        rows = self.wait_rows(app, lambda r: "c.txt ↔ a.txt" in r and r, "every recent row")
        for row in (typed, "a.txt ↔ b.txt", "b.txt ↔ c.txt"):
            self.assertIn(row, rows)
        self.assertNotIn("没有最近使用的对比", rows)

    def test_a_launch_by_trv_never_shows_home_and_records_nothing(self):
        started = time.monotonic()
        app = self.start(args=("-TarvelLaunchedByCLI", "YES"))
        wait_until(app.profile.instance_listening, "the instance to listen")
        # Its event loop runs once it is in the accessibility tree.
        app.accessible()
        self.assertEqual(app.windows(TITLE), [], app.tree())
        # A bare second launch right after is the tool's own: no Home either.
        second = self.launch(profile=app.profile, extra_env={"HOME": self.home})
        self.assertEqual(second.wait_exit(), 0, second.log())
        handed_over = time.monotonic() - started
        time.sleep(2)
        app.check_alive()
        # "Right after" is the first 5 s from the tool's launch (which came
        # after `started`; the reopen is handled as the second process is
        # answered). A loaded machine can take longer than that to start
        # the second process; then Home coming back is what the rule asks.
        if handed_over < 4.5:
            self.assertEqual(app.windows(TITLE), [], app.tree())
        self.assertFalse(os.path.exists(self.sessions_file))

    def test_a_damaged_sessions_file_is_set_aside_and_never_written_over(self):
        damaged = b'{"version": 1, "saved": [ {"broken": '
        self.seed_sessions(raw=damaged)
        app = self.start(self.profile_with_recents())
        self.wait_rows(app, lambda r: True, "the Home window")
        window = app.window(TITLE)
        labels = [name_of(a) for a in find_all(window, lambda a: role_name(a) == "label",
                                                max_depth=8)]
        self.assertIn("没有会话", labels)
        aside = wait_until(lambda: glob.glob(self.sessions_file + ".corrupt-*"),
                           "the damaged file to be set aside")
        self.assertEqual(len(aside), 1)
        self.assertRegex(os.path.basename(aside[0]),
                         r"^sessions\.json\.corrupt-\d{4}-\d\d-\d\dT\d{6}Z")
        with open(aside[0], "rb") as f:
            self.assertEqual(f.read(), damaged)

        # A change writes a new file beside it; the damaged one stays as it was.
        second = self.launch(self.path("a.txt"), self.path("b.txt"), profile=app.profile,
                             extra_env={"HOME": self.home})
        self.assertEqual(second.wait_exit(timeout=20), 0, second.log())
        app.window("a.txt ↔ b.txt")
        wait_until(lambda: os.path.exists(self.sessions_file), "a new sessions file")
        self.assertEqual([s["left"] for s in self.stored_sessions()["recent"]],
                         [self.path("a.txt")])
        with open(aside[0], "rb") as f:
            self.assertEqual(f.read(), damaged)
        self.assertEqual(glob.glob(self.sessions_file + ".corrupt-*"), aside)

    # -- rules

    def report(self, left, right, *options):
        """trv's counts for the pair under the options, as the status line shows them."""
        result = subprocess.run([os.path.join(self.desktop.bin_dir, "trv"), "--report",
                                 *options, self.path(left), self.path(right)],
                                capture_output=True, text=True, timeout=harness.TIMEOUT)
        found = REPORT.search(result.stdout)
        self.assertIsNotNone(found, result.stdout + result.stderr)
        return found.groups()

    def counts(self, window):
        found = find_all(window, lambda a: COUNTS.match(name_of(a)) is not None)
        if not found:
            return None
        shown = COUNTS.match(name_of(found[0])).groups()
        return shown[:5] + (shown[5] or "0",)

    def rules_alerts(self, app):
        root = app.accessible()
        return find_all(root, lambda a: role_name(a) == "alert" and name_of(a) == RULES_ALERT,
                        max_depth=2)

    def open_from_home(self, app, row, title, counts, told=None):
        """Opens a row of Home by a double click: its window shows `counts`,
        and the rules alert on it says `told` (its lines), or nothing is said
        when `told` is None. The window is closed again, back to Home."""
        self.click(self.wait_rows(app, lambda r: r.get(row), f"the row {row!r}"), double=True)
        window = app.window(title)
        wait_until(lambda: self.counts(window) == counts, f"the counts {counts} in {title}",
                   describe=lambda: f"shown {self.counts(window)}")
        # The alert, when there is one, is put on the window as it opens,
        # before its comparison ends.
        alerts = self.rules_alerts(app)
        if told is None:
            self.assertEqual(alerts, [], app.tree())
        else:
            self.assertEqual(len(alerts), 1, app.tree())
            alert = self.shown_alert(app, RULES_ALERT)
            texts = [name_of(a) for a in find_all(alert, lambda a: role_name(a) == "label")]
            self.assertIn("\n".join(told), texts)
            self.answer_alert(app, alert, "确定")
        self.close_to_home(app, title)

    def close_to_home(self, app, title):
        """Brings Home back and closes the window `title`."""
        self.desktop.press(app.x_window(title), "ctrl+shift+h")
        app.window(TITLE)
        self.desktop.press(app.x_window(title), "ctrl+w")
        wait_until(lambda: not app.windows(title), f"{title} closed", describe=app.report)

    def test_sessions_open_with_their_rules_or_say_which_they_cannot_use(self):
        for name, right in (("old.txt", False), ("new.txt", True), ("new2.txt", True),
                            ("l.txt", False), ("r.txt", True)):
            write_text(self.path(name), lines(right))
        refused = ["不重要规则“(”无效，没有使用。", "其余规则已按保存的样子使用。"]
        missing = ["会话中没有保存比较规则，按精确比较打开。"]
        self.seed_sessions([("坏规则", "old.txt", "new.txt",
                             text_rules(whitespace="all", unimportantRegexes=["("])),
                            ("无规则", "old.txt", "new2.txt")])
        # Loose default rules: a session opened under them shows other counts.
        profile = self.desktop.profile({"defaultTextRules": text_rules(ignoreCase=True)})
        exact = self.report("old.txt", "new.txt")
        spaces = self.report("old.txt", "new.txt", "--whitespace", "all")
        self.assertEqual(len({exact, spaces, self.report("old.txt", "new.txt", "--ignore-case")}),
                         3, "the pair's counts tell the rules apart")

        app = self.start(profile)
        self.open_from_home(app, "坏规则", "old.txt ↔ new.txt", spaces, refused)
        self.open_from_home(app, "无规则", "old.txt ↔ new2.txt", exact, missing)

        # A pair opened, its rules changed (case counts again), its sides
        # swapped and the window closed: one entry for the pair, as last shown.
        second = self.launch(self.path("l.txt"), self.path("r.txt"), profile=app.profile,
                             extra_env={"HOME": self.home})
        self.assertEqual(second.wait_exit(timeout=20), 0, second.log())
        window = app.window("l.txt ↔ r.txt")
        x_window = app.x_window("l.txt ↔ r.txt")
        self.desktop.press(x_window, "ctrl+alt+r")
        app.x_window("比较规则")
        self.desktop.xdotool("key", "--clearmodifiers", "space")
        self.desktop.xdotool("key", "--clearmodifiers", "Escape")
        wait_until(lambda: not app.x_windows("比较规则"), "the rules popup closed")
        wait_until(lambda: self.counts(window) == self.report("l.txt", "r.txt"),
                   "the counts comparing case", describe=lambda: f"shown {self.counts(window)}")
        app.activate_item(window, "操作", "交换左右")
        swapped = app.window("r.txt ↔ l.txt")
        turned = self.report("r.txt", "l.txt")
        wait_until(lambda: self.counts(swapped) == turned, "the swapped counts",
                   describe=lambda: f"shown {self.counts(swapped)}")
        self.close_to_home(app, "r.txt ↔ l.txt")
        pairs = [("r.txt", "l.txt"), ("old.txt", "new2.txt"), ("old.txt", "new.txt")]
        wait_until(lambda: self.stored_recents(app) == pairs, "the recent list",
                   describe=lambda: str(self.stored_recents(app)))
        recent = [s for s in self.stored_sessions()["recent"]
                  if os.path.basename(s["left"]) in ("l.txt", "r.txt")]
        self.assertEqual([(os.path.basename(s["left"]), s["text"]["ignoreCase"]) for s in recent],
                         [("r.txt", False)])

        # Quit and start again: the same rules, the same alert.
        self.press(app, "ctrl+q")
        self.assertEqual(app.wait_exit(), 0, app.log())
        app = self.start(app.profile)
        rows = self.wait_rows(app, lambda r: "r.txt ↔ l.txt" in r and r, "the recent rows")
        self.assertNotIn("l.txt ↔ r.txt", rows)
        self.open_from_home(app, "坏规则", "old.txt ↔ new.txt", spaces, refused)
        self.open_from_home(app, "r.txt ↔ l.txt", "r.txt ↔ l.txt", turned)
        app.check_alive()


if __name__ == "__main__":
    unittest.main()
