"""Opening the same pair as another kind from the Actions menu of the running
application: a text window opens its pair as hex beside itself, that hex
window opens it as text again; an image window gives way to the hex window
of its pair."""

import os
import unittest

import harness
from harness import MENU_ROLES, DesktopTestCase, find_all, name_of, role_name, wait_until

# A control that only one kind of window shows (menu items aside: every
# window's menu bar lists them all).
MARKS = {"复制到右侧": "text", "对齐插入与删除": "hex", "叠加": "image"}


def kind_of(window):
    found = find_all(window, lambda a: role_name(a) not in MENU_ROLES
                     and name_of(a) in MARKS)
    kinds = {MARKS[name_of(a)] for a in found}
    return kinds.pop() if len(kinds) == 1 else None


class OpenAsTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def kinds(self, app, title):
        """The kinds of the shown windows with that title, sorted."""
        return sorted(kind_of(w) or "?" for w in app.windows(title))

    def wait_kinds(self, app, title, expected):
        wait_until(lambda: self.kinds(app, title) == expected,
                   f"windows {expected} named {title!r}",
                   describe=lambda: f"seen: {self.kinds(app, title)}\n{app.report()}")

    def window_of(self, app, title, kind):
        return next(w for w in app.windows(title) if kind_of(w) == kind)

    def test_text_opens_as_hex_and_back_beside_itself(self):
        left = self.write("left.txt", b"one\ntwo\nthree\n")
        right = self.write("right.txt", b"one\nTWO\nthree\n")
        title = "left.txt ↔ right.txt"
        app = self.launch(left, right)
        app.window(title)
        self.wait_kinds(app, title, ["text"])

        app.activate_item(self.window_of(app, title, "text"), "操作", "以十六进制对比打开")
        self.wait_kinds(app, title, ["hex", "text"])

        app.activate_item(self.window_of(app, title, "hex"), "操作", "以文本对比打开")
        self.wait_kinds(app, title, ["hex", "text", "text"])

    def test_image_gives_way_to_hex(self):
        # Two 2 x 1 PNGs that differ in one pixel, written by hand so the
        # test needs no image tools.
        import struct
        import zlib

        def png(rgb_pixels):
            def chunk(kind, data):
                return (struct.pack(">I", len(data)) + kind + data
                        + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
            raw = b"\0" + b"".join(bytes(p) for p in rgb_pixels)
            return (b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR", struct.pack(">IIBBBBB", len(rgb_pixels), 1, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

        left = self.write("a.png", png([(255, 0, 0), (0, 0, 255)]))
        right = self.write("b.png", png([(255, 0, 0), (0, 255, 0)]))
        title = "a.png ↔ b.png"
        app = self.launch(left, right)
        app.window(title)
        self.wait_kinds(app, title, ["image"])

        app.activate_item(self.window_of(app, title, "image"), "操作", "以十六进制对比打开")
        self.wait_kinds(app, title, ["hex"])


if __name__ == "__main__":
    unittest.main()
