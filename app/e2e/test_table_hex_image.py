"""Table, hex and image comparisons opened at launch: the router picks the
window from the files, and each window's status counts equal those of
`trv --report` (and, for images, ImageMagick's `compare -metric AE`) on the
same pair."""

import json
import os
import re
import shutil
import subprocess
import unittest
import uuid

import harness
from harness import DesktopTestCase, find_all, name_of, role_name, wait_until
from status_patterns import HEX_REPORT, HEX_STATUS, TABLE_REPORT, TABLE_STATUS


def run_trv(desktop, *args):
    result = subprocess.run([os.path.join(desktop.bin_dir, "trv"), "--report", *args],
                            capture_output=True, text=True, timeout=harness.TIMEOUT)
    if result.returncode not in (0, 1):
        raise AssertionError(f"trv {args} ended with {result.returncode}: {result.stderr}")
    return result.stdout


def labels(window, pattern):
    """Accessible names in the window matching the pattern, as match objects."""
    found = find_all(window, lambda a: pattern.search(name_of(a)) is not None)
    return [pattern.search(name_of(a)) for a in found]


class TableHexImageTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(path, mode) as f:
            f.write(data)
        return path

    def assert_grids(self, window, role, names):
        """Each named grid is in the window under the given screen-reader role."""
        for name in names:
            found = find_all(window, lambda a: name_of(a) == name and role_name(a) == role)
            self.assertTrue(found, f"no {role} named {name}:\n" + harness.describe_tree(window))

    def wait_status(self, window, pattern):
        return wait_until(lambda: next(iter(labels(window, pattern)), None), "the status line",
                          describe=lambda: harness.describe_tree(window))

    def open_texts(self, left_name, left_text, right_name, right_text):
        """Writes the pair and opens it; returns the two paths, the app and its window."""
        left = self.write(left_name, left_text)
        right = self.write(right_name, right_text)
        app = self.launch(left, right)
        return left, right, app, app.window(f"{left_name} ↔ {right_name}")

    def test_csv_pair_opens_the_table_window_with_the_reports_counts(self):
        left, right, _, window = self.open_texts(
            "before.csv", "id,name,qty\n1,a,3\n2,b,4\n3,c,5\n5,e,7\n",
            "after.csv", "id,name,qty\n1,a,3\n2,B,4\n4,d,6\n5,e,7\n6,f,8\n")
        shown = self.wait_status(window, TABLE_STATUS)
        report = TABLE_REPORT.search(run_trv(self.desktop, "--table", left, right))
        self.assertIsNotNone(report)
        self.assertEqual(shown.groups(), report.groups())
        self.assert_grids(window, "table", ["左侧表格", "右侧表格"])

    def test_binary_pair_opens_the_hex_window_with_the_reports_counts(self):
        base = bytes((i * 7 + 3) % 251 for i in range(6000))
        left = self.write("old.bin", b"\0" + base)
        # Three bytes changed and 40 inserted: the aligned comparison keeps
        # the rest in step.
        changed = bytearray(base)
        changed[100:103] = b"XYZ"
        right = self.write("new.bin", b"\0" + bytes(changed[:3000]) + b"\xee" * 40
                           + bytes(changed[3000:]))
        app = self.launch(left, right)
        window = app.window("old.bin ↔ new.bin")
        shown = self.wait_status(window, HEX_STATUS)
        report = HEX_REPORT.search(run_trv(self.desktop, "--hex", left, right))
        self.assertIsNotNone(report)
        self.assertEqual(tuple(g or "0" for g in shown.groups()), report.groups())
        self.assertEqual(report.group(4), "40")
        # A group of controls reaches the accessibility bus as a panel.
        self.assert_grids(window, "panel", ["左侧字节", "右侧字节"])

    @unittest.skipUnless(shutil.which("convert") and shutil.which("compare"), "needs ImageMagick")
    def test_image_pair_opens_the_image_window_with_imagemagicks_pixel_count(self):
        left = os.path.join(self.folder, "a.png")
        right = os.path.join(self.folder, "b.png")
        subprocess.run(["convert", "-size", "64x48", "xc:white", "-fill", "blue",
                        "-draw", "rectangle 40,30 50,40", left], check=True)
        subprocess.run(["convert", "-size", "64x48", "xc:white", "-fill", "red",
                        "-draw", "rectangle 5,5 14,9", "-fill", "blue",
                        "-draw", "rectangle 41,30 50,40", right], check=True)
        app = self.launch(left, right)
        window = app.window("a.png ↔ b.png")
        shown = self.wait_status(window, re.compile(r"^不同 (\d+) 像素（[\d.]+%）  ·  (\d+) 处差异"))
        magick = subprocess.run(["compare", "-metric", "AE", left, right, "null:"],
                                capture_output=True, text=True, timeout=harness.TIMEOUT)
        self.assertEqual(shown.group(1), magick.stderr.strip())
        report = re.search(r"# different=(\d+) left_only=0 right_only=0 regions=(\d+)",
                           run_trv(self.desktop, "--image", left, right))
        self.assertIsNotNone(report)
        self.assertEqual(shown.groups(), report.groups())

    @unittest.skipUnless(shutil.which("convert") and shutil.which("compare"), "needs ImageMagick")
    def test_animations_open_on_the_frame_that_differs_and_step_to_the_others(self):
        """Two GIF animations alike but for their second frame: the window
        opens on that frame with ImageMagick's count of it and the report's,
        and steps back to the first, which is the same."""
        left = os.path.join(self.folder, "a1.gif")
        right = os.path.join(self.folder, "a2.gif")
        for path, second in ((left, "xc:blue"), (right, "xc:green")):
            subprocess.run(["convert", "-delay", "20", "-size", "40x40", "xc:red", second,
                            "-loop", "0", path], check=True)
        app = self.launch(left, right)
        window = app.window("a1.gif ↔ a2.gif")
        shown = self.wait_status(window, re.compile(
            r"^第 2 / 2 帧  ·  1 帧不同：2  ·  不同 (\d+) 像素"))
        magick = subprocess.run(["compare", "-metric", "AE", left + "[1]", right + "[1]",
                                 "null:"], capture_output=True, text=True,
                                timeout=harness.TIMEOUT)
        self.assertEqual(shown.group(1), magick.stderr.strip())
        report = run_trv(self.desktop, "--image", left, right)
        self.assertIn(f"# frames left=2 right=2 differing=1 (2)\n", report)
        self.assertIn(f"# different={shown.group(1)} ", report)
        button = wait_until(lambda: next(iter(find_all(window, lambda a: name_of(a) == "上一帧"
                                                       and role_name(a) == "push button")), None),
                            "the previous frame button",
                            describe=lambda: harness.describe_tree(window))
        harness.activate(button)
        self.wait_status(window, re.compile(r"^第 1 / 2 帧  ·  1 帧不同：2  ·  像素完全相同"))

    def click(self, find, what, double=False, describe=None):
        """Clicks the middle of what `find` returns, found again until its
        place can be read: a list rebuilt meanwhile leaves the object found
        before without one."""
        def extents():
            found = find()
            try:
                return found.queryComponent().getExtents(0) if found else None
            except NotImplementedError:
                return None

        place = wait_until(extents, what, describe=describe)  # screen coordinates
        x, y = place.x + place.width // 2, place.y + place.height // 2
        self.desktop.xdotool("mousemove", "--sync", str(x), str(y))
        if double:
            self.desktop.xdotool("click", "--repeat", "2", "--delay", "60", "1")
        else:
            self.desktop.xdotool("click", "1")

    def test_a_session_tolerance_that_is_no_choice_shows_and_any_choice_applies(self):
        """A saved image session with tolerance 300 (read as 255): the choice
        shows the tolerance in use, and choosing 0 compares exactly again."""
        left = os.path.join(self.folder, "a.png")
        right = os.path.join(self.folder, "b.png")
        subprocess.run(["convert", "-size", "32x24", "xc:#808080", left], check=True)
        subprocess.run(["convert", "-size", "32x24", "xc:#808080", "-fill", "#8A8A8A",
                        "-draw", "rectangle 2,2 9,9", right], check=True)
        home = os.path.join(self.folder, "home")
        sessions = os.path.join(home, ".local", "share", "TarvelCompare")
        os.makedirs(sessions)
        record = {"version": 1, "id": str(uuid.uuid4()).upper(), "kind": "image",
                  "left": left, "right": right, "name": "图片会话",
                  "lastOpened": "2025-01-31T09:05:07Z",
                  "image": {"mode": "sideBySide", "tolerance": 300}}
        with open(os.path.join(sessions, "sessions.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 1, "saved": [record], "recent": []}, f)
        app = self.launch(extra_env={"HOME": home})
        start = app.window("主页")
        self.click(lambda: next(iter(find_all(start, lambda a: name_of(a) == "图片会话"
                                              and role_name(a) == "list item")), None),
                   "the saved session's row", double=True,
                   describe=lambda: harness.describe_tree(start))
        window = app.window("a.png ↔ b.png")
        self.wait_status(window, re.compile(r"^在容差内相同.*容差 255"))

        def tolerance_box():
            boxes = find_all(window, lambda a: role_name(a) == "combo box"
                             and name_of(a).startswith("容差"))
            return boxes[0] if boxes else None

        box = wait_until(tolerance_box, "the tolerance choice",
                         describe=lambda: harness.describe_tree(window))
        self.assertEqual(name_of(box), "容差：255")
        # Choosing 0 in the open list compares exactly again.
        self.click(tolerance_box, "the tolerance choice")
        self.click(lambda: next(iter(harness.find_showing(
            app.accessible(), lambda a: name_of(a) == "容差：0（精确）"
            and role_name(a) != "combo box")), None), "the open list of tolerances",
            describe=app.report)
        self.wait_status(window, re.compile(r"^不同 64 像素"))
        wait_until(lambda: name_of(tolerance_box()) == "容差：0（精确）", "the choice shown",
                   describe=lambda: harness.describe_tree(window))

    def test_the_table_options_popup_is_in_the_accessibility_tree(self):
        _, _, _, window = self.open_texts("l.csv", "a;b\n1;2\n", "r.csv", "a;b\n1;3\n")
        button = wait_until(lambda: next(iter(find_all(window, lambda a: name_of(a) == "表格选项"
                                                       and role_name(a) == "push button")), None),
                            "the options button", describe=lambda: harness.describe_tree(window))
        harness.activate(button)
        popup = harness.shown_popup(window, "表格选项")
        named = {name_of(a) for a in find_all(popup, lambda a: True)}
        for name in ("忽略大小写", "按数值比较，容差", "容差", "首行是表头", "分隔符", "空白"):
            self.assertIn(name, named, harness.describe_tree(popup))


if __name__ == "__main__":
    unittest.main()
