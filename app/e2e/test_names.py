"""Names as the desktop hands them over: file: URLs from launchers, names
that are not UTF-8, and names with bidirectional controls, which reach the
right window and are shown as they are."""

import json
import os
import unittest
import urllib.parse

from harness import (MENU_ROLES, DesktopTestCase, activate, find_all, name_of, role_name,
                     wait_until, write_text)
from test_folder_operations import FolderWindowSteps

START = "主页"
OVERRIDE = "\u202e"


def file_url(path):
    """A file: URL as a launcher passes it: every byte escaped but the
    unreserved ones and "/"."""
    raw = os.fsencode(path)
    return "file://" + urllib.parse.quote_from_bytes(raw, safe="/")


class NamesTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        # A space in the folder: the URLs escape it.
        self.folder = os.path.join(self.temp_folder(), "a b")
        self.left = os.path.join(self.folder, "left.txt")
        self.right = os.path.join(self.folder, "right.txt")
        write_text(self.left, "one\ntwo\n")
        write_text(self.right, "one\nTWO\n")

    def window_titles(self, app):
        return [name_of(w) for w in app.windows()]

    def test_file_urls_open_their_files_at_first_and_second_launch(self):
        title = "left.txt ↔ right.txt"
        first = self.launch(file_url(self.left), file_url(self.right))
        first.window(title)
        first.x_window(title)
        self.assertEqual(len(first.windows(title)), 1)

        # A second launch hands them to the running instance.
        second = self.launch(file_url(self.right), file_url(self.left), profile=first.profile)
        self.assertEqual(second.wait_exit(timeout=20), 0, second.log())
        first.window("right.txt ↔ left.txt")
        self.assertTrue(first.running())

    def test_a_file_url_of_another_machine_is_refused(self):
        app = self.launch("file://server/share/x.txt")
        app.window("无法打开“file://server/share/x.txt”")

    def test_a_name_that_is_not_utf8_opens_its_file(self):
        # A Latin-1 name: "café.txt" as old media and other programs leave it.
        latin = os.path.join(os.fsencode(self.folder), b"caf\xe9.txt")
        with open(latin, "wb") as f:
            f.write(b"one\nthree\n")
        app = self.launch(latin, self.right)
        # Opened, not refused as missing; the byte shows escaped.
        app.window("caf\\xE9.txt ↔ right.txt")
        self.assertFalse([t for t in self.window_titles(app) if t.startswith("找不到")])
        with open(latin, "rb") as f:
            self.assertEqual(f.read(), b"one\nthree\n")

    def test_a_bidirectional_override_in_a_name_is_shown_harmlessly(self):
        spoof = os.path.join(self.folder, "bidi-" + OVERRIDE + "txt.exe")
        write_text(spoof, "one\n")
        app = self.launch(spoof, self.right)
        shown = "bidi-<U+202E>txt.exe ↔ right.txt"
        app.window(shown)
        app.x_window(shown)
        titles = self.window_titles(app)
        self.assertFalse([t for t in titles if OVERRIDE in t], titles)

        # A right-to-left name keeps its direction to itself: isolated.
        hebrew = os.path.join(self.folder, "שלום.txt")
        write_text(hebrew, "one\n")
        second = self.launch(hebrew, self.right, profile=app.profile)
        self.assertEqual(second.wait_exit(timeout=20), 0, second.log())
        app.window("\u2068שלום.txt\u2069 ↔ right.txt")


def stored_path(record, member):
    """The bytes of a path as a store keeps it: the bytes beside the text
    when the path is not UTF-8, else the text."""
    raw = record.get("rawPaths", {}).get(member)
    return bytes.fromhex(raw) if raw else os.fsencode(record[member])


class ForeignNamesAfterARestartTest(DesktopTestCase, unittest.TestCase):
    """A pair whose name is not UTF-8, recorded when the application quits,
    comes back from Open Recent after a restart."""

    TITLE = "bad\\xFF\\xFE.txt ↔ t1.txt"

    def setUp(self):
        root = self.temp_folder()
        # The sessions file lies in the home folder.
        self.home = os.path.join(root, "home")
        self.folder = os.fsencode(os.path.join(root, "files"))
        self.bad = os.path.join(self.folder, b"bad\xff\xfe.txt")
        self.t1 = os.path.join(self.folder, b"t1.txt")
        write_bytes(self.bad, b"one\ntwo\n")
        write_bytes(self.t1, b"one\nTWO\n")

    def start(self, *args, profile=None):
        return self.launch(*args, profile=profile, extra_env={"HOME": self.home})

    def recent_item(self, app, window):
        menu = app.menu(window, "文件")
        found = find_all(menu, lambda a: role_name(a) in MENU_ROLES and name_of(a) == self.TITLE,
                         max_depth=5)
        return found[0] if found else None

    def test_quit_restart_and_open_recent_reopen_the_pair(self):
        app = self.start(self.bad, self.t1)
        self.desktop.press(app.x_window(self.TITLE), "ctrl+q")
        self.assertEqual(app.wait_exit(timeout=20), 0, app.log())

        # Both stores keep the name's bytes.
        with open(app.profile.settings_file, encoding="utf-8") as f:
            recents = json.loads(json.load(f)["RecentComparisons"])["items"]
        self.assertEqual([(stored_path(r, "left"), stored_path(r, "right")) for r in recents],
                         [(self.bad, self.t1)])
        sessions_file = os.path.join(self.home, ".local", "share", "TarvelCompare",
                                     "sessions.json")
        with open(sessions_file, encoding="utf-8") as f:
            sessions = json.load(f)["recent"]
        self.assertEqual([(stored_path(s, "left"), stored_path(s, "right")) for s in sessions],
                         [(self.bad, self.t1)])

        again = self.start(profile=app.profile)
        start = again.window(START)
        again.activate_item(start, "文件", "打开最近使用")
        item = wait_until(lambda: self.recent_item(again, start), "the pair in Open Recent",
                          describe=again.report)
        activate(item)
        again.window(self.TITLE)
        self.assertFalse([t for t in (name_of(w) for w in again.windows())
                          if t.startswith("找不到")])
        with open(self.bad, "rb") as f:
            self.assertEqual(f.read(), b"one\ntwo\n")


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class ForeignNamesInFoldersTest(FolderWindowSteps, unittest.TestCase):
    """Names that are not UTF-8 in a folder pair: listed with their bytes
    escaped, and synchronised as the bytes they are."""

    NAMES = [(b"bad\xff\xfename.txt", "bad\\xFF\\xFEname.txt"),
             (b"caf\xe9.txt", "caf\\xE9.txt"),
             (b"lone\x80.txt", "lone\\x80.txt"),
             (b"dir\xe9", "dir\\xE9")]

    def test_a_mirror_copies_and_trashes_them_byte_exact(self):
        left, right = os.fsencode(self.left), os.fsencode(self.right)
        for raw, _ in self.NAMES[:3]:
            write_bytes(os.path.join(left, raw), b"left " + raw)
        write_bytes(os.path.join(left, b"dir\xe9", b"caf\xe9.txt"), b"inner")
        write_bytes(os.path.join(right, b"caf\xe9.txt"), b"right")
        write_bytes(os.path.join(right, b"old\xfe.txt"), b"right only")
        self.open()
        shown = {shown for _, shown in self.NAMES}
        wait_until(lambda: shown <= {r[0] for r in self.rows()}, "the names escaped",
                   describe=lambda: str(self.rows()))
        self.assertIn("old\\xFE.txt", [r[2] for r in self.rows()])

        self.synchronise("镜像：左 → 右")
        for raw, _ in self.NAMES[:3]:
            self.assertEqual(read_bytes(os.path.join(right, raw)), b"left " + raw)
        self.assertEqual(read_bytes(os.path.join(right, b"dir\xe9", b"caf\xe9.txt")), b"inner")
        self.assertFalse(os.path.lexists(os.path.join(right, b"old\xfe.txt")))
        self.assertIn(b"old\xfe.txt", os.listdir(os.path.join(
            os.fsencode(self.desktop.env["XDG_DATA_HOME"]), b"Trash", b"files")))
        self.assertEqual(self.diff().returncode, 0, self.diff().stdout)


if __name__ == "__main__":
    unittest.main()
