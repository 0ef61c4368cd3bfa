"""Names as the desktop hands them over: file: URLs from launchers, names
that are not UTF-8, and names with bidirectional controls, which reach the
right window and are shown as they are."""

import os
import unittest
import urllib.parse

from harness import DesktopTestCase, name_of, write_text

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
        # Opened, not refused as missing; the byte shows as U+FFFD.
        app.window("caf\ufffd.txt ↔ right.txt")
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


if __name__ == "__main__":
    unittest.main()
