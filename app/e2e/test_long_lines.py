"""Keys in long lines and cells: a text pair whose one line is a minified
JSON object of 4.5 MB (without and with word wrap), a table whose one cell
holds 50 MB and a merge handed over by trv whose output's one line is such an
object, generated here. Each key (typing, caret moves, moves between cells)
must be answered with a painted frame before the next is sent, and the window
still answers afterwards (its status line follows the keys). A query typed
into the find bar over a line of 20 MB while the application is held up
stays in the find bar. In a line of ten thousand Chinese characters, each
is drawn where the caret puts it, and a click on one, a typed character and
a save put the character there in the file. Lines pasted into the middle of
a wrapped line of 4.5 MB of Chinese, their undo and their redo keep the
caret in view and are saved as pasted.

Not a timing test: the wait for each frame is seconds long, to catch a
window that stops answering (before, a key in such a line took seconds and
the table never answered again), while the figures of a key's time belong to
bench/app/long_lines.cpp."""

import os
import re
import signal
import unittest

import harness
from frames import unpainted_key
from harness import (DesktopTestCase, activate, find_all, find_showing, is_enabled, name_of,
                     role_name, status_caret, wait_until)
from trv_support import merge_by_trv, read, write

# Far above a frame even in a sanitizer build (in machine time: see
# harness.Deadline), far below what a key cost when the whole line was laid
# out.
KEY_ANSWER_S = 5.0
# The same for a menu to open; checking its items once read whole cells.
MENU_OPEN_S = 5.0
LINE_BYTES = 4_500_000
CELL_BYTES = 50_000_000
FIND_LINE_BYTES = 20_000_000
# Ideographs of three bytes: a line of about 4.5 MB.
CHINESE_CHARS = 1_500_000


def json_line(size, variant):
    """A minified JSON object of about `size` bytes; `variant` changes one
    value in its middle."""
    parts, total, k = [], 1, 0
    while total < size:
        part = f'"key{k}":' + (str(k * 7) if k % 3 == 0 else f'"value {k}"')
        parts.append(part)
        total += len(part) + 1
        k += 1
    text = "{" + ",".join(parts) + "}"
    if variant:
        middle = len(text) // 2
        text = text[:middle] + ("8" if text[middle] == "7" else "7") + text[middle + 1:]
    return text


def chinese_line(count):
    """Ideographs, none repeated within a run of 2,000."""
    return "".join(chr(0x4E00 + (i * 7) % 2000) for i in range(count))


def extents(accessible):
    box = accessible.queryComponent().getExtents(0)  # screen coordinates
    return box.x, box.y, box.width, box.height


class LongLinesTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()

    def status(self, window, pattern):
        found = find_all(window, lambda a: pattern.search(name_of(a)) is not None, max_depth=16)
        return pattern.search(name_of(found[0])) if found else None

    def wait_status(self, window, pattern):
        return wait_until(lambda: self.status(window, pattern), f"a status line like {pattern.pattern}",
                          describe=lambda: harness.describe_tree(window))

    def assert_keys_answered(self, app, x_window, keys):
        """Sends each key once the one before it was painted."""
        missed = unpainted_key(self.desktop, app, x_window, keys, KEY_ANSWER_S)
        self.assertIsNone(missed, f"key {missed and missed[0] + 1} of {len(keys)} "
                          f"({missed and missed[1]}) was not painted within {KEY_ANSWER_S:g} s")

    def open_long_pair(self, settings=None):
        """The JSON pair, its lines and the application running on it."""
        lines = []
        for variant in (False, True):
            lines.append("[\n" + json_line(LINE_BYTES, variant) + "\n]\n")
        paths = [os.path.join(self.folder, name) for name in ("left.json", "right.json")]
        for path, text in zip(paths, lines):
            harness.write_text(path, text)
        return lines, self.launch(*paths, profile=self.desktop.profile(settings))

    def test_keys_in_a_line_of_megabytes_are_each_painted(self):
        lines, app = self.open_long_pair()
        window = app.window("left.json ↔ right.json")
        x_window = app.x_window("left.json ↔ right.json")
        # The window opens with the caret on the long line, its only difference.
        self.wait_status(window, re.compile(r"行 2，列 \d+(  ·  |$)"))
        keys = ["Home", "x", "y", "z", "Right", "Right", "Left", "End", "a", "b", "Home", "c"]
        self.assert_keys_answered(app, x_window, keys)
        # Typed at the start: "c", then "xyz", then the line and "ab" at its end.
        self.wait_status(window, re.compile(r"行 2，列 2(  ·  |$)"))
        self.desktop.press(x_window, "End")
        length = 1 + 3 + (len(lines[0]) - 5) + 2
        self.wait_status(window, re.compile(rf"行 2，列 {length + 1}(  ·  |$)"))

    def test_a_query_typed_while_the_application_is_held_up_stays_in_the_find_bar(self):
        # A line of 20 MB with the caret at its end. Ctrl+F, a query and
        # Escape are sent while the application is stopped, so they all wait
        # in its queue at once, as behind a main thread busy with each key;
        # Ctrl+Home after them tells, by moving the caret, that all were
        # handled. None of them may reach the pane.
        line = json_line(FIND_LINE_BYTES, False)
        paths = [os.path.join(self.folder, name) for name in ("left.json", "right.json")]
        for path, text in zip(paths, (line, json_line(FIND_LINE_BYTES, True))):
            harness.write_text(path, "[\n" + text + "\n]\n")
        before = read(paths[0])
        title = "left.json ↔ right.json"
        app = self.launch(*paths)
        window = app.window(title)
        x_window = app.x_window(title)
        self.wait_status(window, re.compile(r"行 2，列 \d+(  ·  |$)"))
        self.desktop.press(x_window, "End")
        at_end = re.compile(rf"行 2，列 {len(line) + 1}(  ·  |$)")
        self.wait_status(window, at_end)

        query = "value 12345 and no more"
        self.desktop.xdotool("windowactivate", "--sync", str(x_window))
        os.kill(app.pid, signal.SIGSTOP)
        try:
            self.desktop.xdotool("key", "--clearmodifiers", "ctrl+f")
            self.desktop.xdotool("type", query)
            self.desktop.xdotool("key", "--clearmodifiers", "Escape", "ctrl+Home")
        finally:
            os.kill(app.pid, signal.SIGCONT)
        self.wait_status(window, re.compile(r"行 1，列 1(  ·  |$)"))
        field = "在当前栏中查找"
        self.assertFalse(find_showing(window, lambda a: name_of(a) == field), "the bar closed")

        # The pane holds the line as it was: no edited mark on the window
        # (Qt's "*" after the title) or on the side's header, the caret at
        # the same end, and the file untouched.
        self.assertEqual([name_of(w) for w in app.windows() if name_of(w).startswith(title)],
                         [title])
        headers = find_all(window, lambda a: "left.json" in name_of(a) and "  ·  " in name_of(a))
        self.assertTrue(headers)
        self.assertFalse(name_of(headers[0]).startswith("\u25cf "), name_of(headers[0]))
        self.desktop.press(x_window, "Down", "End")
        self.wait_status(window, at_end)
        self.assertEqual(read(paths[0]), before)

        # The query went into the field: the bar opens on it again.
        self.desktop.press(x_window, "ctrl+f")
        shown = wait_until(lambda: find_showing(window, lambda a: name_of(a) == field),
                           "the find field", describe=lambda: harness.describe_tree(window))
        wait_until(lambda: shown[0].queryText().getText(0, -1) == query, "the query in the field",
                   describe=lambda: repr(shown[0].queryText().getText(0, -1)))
        app.check_alive()

    def test_keys_in_a_wrapped_line_of_megabytes_are_each_painted(self):
        # Word wrap is on for new windows.
        lines, app = self.open_long_pair({"textWordWrap": True})
        window = app.window("left.json ↔ right.json")
        x_window = app.x_window("left.json ↔ right.json")
        self.wait_status(window, re.compile(r"行 2，列 \d+(  ·  |$)"))
        self.desktop.press(x_window, "Home")
        self.wait_status(window, re.compile(r"行 2，列 1(  ·  |$)"))
        # Down from the start of the line goes to the next line until the
        # line is measured (in the background), then to its next visual line.
        moved = re.compile(r"行 (3，列 \d+|2，列 (?!1(  ·  |$))\d+)(  ·  |$)")

        def moved_down():
            self.desktop.press(x_window, "Down")
            if self.wait_status(window, moved).group(1).startswith("2"):
                return True
            self.desktop.press(x_window, "Up")
            self.desktop.press(x_window, "Home")
            self.wait_status(window, re.compile(r"行 2，列 1(  ·  |$)"))
            return False

        wait_until(moved_down, "Down within the wrapped line")
        keys = ["Home", "x", "y", "z", "Down", "Down", "Up", "Right", "Left", "End", "a", "b",
                "Up", "Down", "Home", "c"]
        self.assert_keys_answered(app, x_window, keys)
        self.wait_status(window, re.compile(r"行 2，列 2(  ·  |$)"))
        # A narrower window wraps the line again, in the background; keys
        # are answered meanwhile.
        self.desktop.xdotool("windowsize", str(x_window), "700", "600")
        self.assert_keys_answered(app, x_window, ["Down", "Down", "Up", "End", "d", "Home"])
        self.desktop.press(x_window, "End")
        length = 1 + 3 + (len(lines[0]) - 5) + 2 + 1
        self.wait_status(window, re.compile(rf"行 2，列 {length + 1}(  ·  |$)"))

    def caret_box(self, window, left_of):
        """Screen extents of the caret of the pane left of `left_of`: a bar
        three pixels wide, four where it lies between pixels."""
        found = find_all(window, lambda a: role_name(a) == "filler" and extents(a)[2] in (3, 4)
                         and extents(a)[3] > 0 and extents(a)[0] < left_of, max_depth=16)
        return extents(found[0]) if found else None

    def test_a_click_in_a_long_chinese_line_types_where_the_character_is_drawn(self):
        line = chinese_line(10_000)
        other = line[:5000] + "丁" + line[5001:]
        paths = [os.path.join(self.folder, name) for name in ("cjk.txt", "cjk2.txt")]
        for path, text in zip(paths, (line, other)):
            write(path, ("短行\n" + text + "\n").encode())
        app = self.launch(*paths)
        title = "cjk.txt ↔ cjk2.txt"
        window = app.window(title)
        x_window = app.x_window(title)
        middle = extents(window)[0] + extents(window)[2] // 2
        # The window opens with the caret on the long line, its only difference.
        self.wait_status(window, re.compile(r"行 2，列 \d+(  ·  |$)"))
        self.desktop.press(x_window, "End")
        self.wait_status(window, re.compile(r"行 2，列 10001(  ·  |$)"))
        end = wait_until(lambda: self.caret_box(window, middle), "the caret")
        self.desktop.press(x_window, "Left", "Left", "Left")
        self.wait_status(window, re.compile(r"行 2，列 9998(  ·  |$)"))
        start = wait_until(lambda: (lambda box: box if box and box[0] < end[0] else None)(
            self.caret_box(window, middle)), "the caret moved left")
        # One character's width, from the caret's places: each of the last
        # three characters is drawn in its own.
        step = (end[0] - start[0]) / 3
        self.assertGreater(step, 4)
        top, height = start[1], start[3]

        def drawn():
            shot = self.desktop.screenshot()

            def ink(x):
                # The caret's own columns left out.
                if start[0] <= x < start[0] + start[2]:
                    return False
                return any(sum(shot.pixel(x, y)) < 300 for y in range(top + 2, top + height - 2))

            cells = [[x for x in range(round(start[0] + 1 + k * step), round(start[0] + (k + 1) * step))
                      if ink(x)] for k in range(3)]
            after = [x for x in range(end[0] + 3, end[0] + 3 + round(2 * step)) if ink(x)]
            return cells if all(cells) and not after else None

        cells = wait_until(drawn, "the last three characters drawn where the caret puts them")
        # A click on the left of the second of them puts the caret before it;
        # typed there and saved, the X is in the file before that character.
        x = cells[1][0] + (cells[1][-1] - cells[1][0]) // 4
        self.desktop.xdotool("mousemove", "--sync", str(x), str(top + height // 2))
        self.desktop.xdotool("click", "1")
        wait_until(lambda: status_caret(window) == (2, 9999), "the caret before the clicked character",
                   describe=lambda: str(status_caret(window)))
        self.desktop.press(x_window, "X")
        wait_until(lambda: status_caret(window) == (2, 10000), "the caret after the typed X",
                   describe=lambda: str(status_caret(window)))
        self.desktop.press(x_window, "ctrl+s")
        expected = ("短行\n" + line[:9998] + "X" + line[9998:] + "\n").encode()
        wait_until(lambda: read(paths[0]) == expected, "the typed X in the file on disk",
                   describe=lambda: repr(read(paths[0])[-40:]))

    def caret_in_view(self, window, left_of):
        """The left pane's caret, when drawn inside the window."""
        box = self.caret_box(window, left_of)
        top, height = extents(window)[1], extents(window)[3]
        return box if box and box[1] >= top and box[1] + box[3] <= top + height else None

    def test_lines_pasted_into_a_wrapped_chinese_line_of_megabytes_are_undone_and_saved(self):
        # Over 4 MB: the diff waits until the keys pause, then pairs the rows
        # anew. The pasted lines split the line in its middle; the undo
        # joins it again, and the redo splits it once more.
        body = chinese_line(CHINESE_CHARS)
        half = len(body) // 2
        head = "alpha\nbeta\ngamma\n"
        paths = [os.path.join(self.folder, name) for name in ("left.txt", "right.txt")]
        for path, mark in zip(paths, ("标记ZQX", "标记ZQY")):
            write(path, (head + body[:half] + mark + body[half:] + "\n").encode())
        title = "left.txt ↔ right.txt"
        app = self.launch(*paths, profile=self.desktop.profile({"textWordWrap": True}))
        window = app.window(title)
        x_window = app.x_window(title)
        middle = extents(window)[0] + extents(window)[2] // 2
        self.wait_status(window, re.compile(r"行 4，列 \d+(  ·  |$)"))
        # "alpha" and "beta" with their breaks onto the clipboard.
        self.desktop.press(x_window, "ctrl+Home", "shift+Down", "shift+Down", "ctrl+c", "ctrl+f")
        wait_until(lambda: find_showing(window, lambda a: name_of(a) == "在当前栏中查找"),
                   "the find field", describe=lambda: harness.describe_tree(window))
        self.desktop.press(x_window, "Z", "Q", "X")
        wait_until(lambda: find_showing(window, lambda a: name_of(a) == "第 1 / 共 1 处"),
                   "the one match", describe=lambda: harness.describe_tree(window))
        self.desktop.press(x_window, "Escape", "Right")
        column = half + len("标记ZQX") + 1
        self.wait_status(window, re.compile(rf"行 4，列 {column}(  ·  |$)"))

        steps = [("ctrl+v", 6, 1, 2), ("ctrl+z", 4, column, 0), ("ctrl+shift+z", 6, 1, 2)]
        for key, line, col, only_left in steps:
            self.desktop.press(x_window, key)
            # Once the diff has landed the status counts the pasted lines.
            self.wait_status(window, re.compile(
                rf"左独有 {only_left} 行.*行 {line}，列 {col}(  ·  |$)"))
            wait_until(lambda: self.caret_in_view(window, middle),
                       f"the caret in view after {key}",
                       describe=lambda: str(self.caret_box(window, middle)))
        self.desktop.press(x_window, "ctrl+s")
        expected = (head + body[:half] + "标记ZQX" + "alpha\nbeta\n" + body[half:] + "\n").encode()
        wait_until(lambda: read(paths[0]) == expected, "the pasted lines in the file on disk",
                   describe=lambda: f"{len(read(paths[0]))} bytes, {len(expected)} expected")
        self.desktop.press(x_window, "ctrl+q")
        self.assertEqual(app.wait_exit(), 0)

    def write_cell_pair(self):
        """Two tables whose second cell holds 50 MB, differing in its last
        character."""
        left = os.path.join(self.folder, "f1.csv")
        right = os.path.join(self.folder, "f2.csv")
        with open(left, "w") as f:
            f.write('a,b\n1,"' + "x" * CELL_BYTES + '"\n')
        with open(right, "w") as f:
            f.write('a,b\n1,"' + "x" * (CELL_BYTES - 1) + 'y"\n')
        return left, right

    def test_moves_between_a_cell_of_megabytes_and_its_neighbour_are_each_painted(self):
        left, right = self.write_cell_pair()
        app = self.launch(left, right)
        window = app.window("f1.csv ↔ f2.csv")
        x_window = app.x_window("f1.csv ↔ f2.csv")
        # The window opens on its first difference, the long cell.
        self.wait_status(window, re.compile(r"列 b$"))
        self.assert_keys_answered(app, x_window, ["Left", "Right", "Left", "Right", "Left"])
        self.wait_status(window, re.compile(r"列 a$"))
        self.desktop.press(x_window, "Right")
        self.wait_status(window, re.compile(r"列 b$"))

    def test_the_edit_menu_opens_at_once_over_a_cell_of_megabytes(self):
        # Whether 拷贝 can act is found without reading the cell (50 MB),
        # each time the menu opens.
        left, right = self.write_cell_pair()
        app = self.launch(left, right)
        window = app.window("f1.csv ↔ f2.csv")
        self.wait_status(window, re.compile(r"列 b$"))
        x_window = app.x_window("f1.csv ↔ f2.csv")
        for attempt in range(3):
            menu = app.menu(window, "编辑")
            clock = harness.Deadline(MENU_OPEN_S)
            activate(menu)
            wait_until(lambda: app.shown_popups(window), f"the 编辑 menu to open (time {attempt + 1})",
                       describe=lambda: harness.describe_tree(menu, max_depth=2))
            self.assertLess(clock.used(), MENU_OPEN_S,
                            f"the 编辑 menu took that long to open (time {attempt + 1})")
            self.assertTrue(is_enabled(app.menu_item(window, "编辑", "拷贝")))
            app.close_menus(window)
            # The window still answers each key with a frame, and comes back
            # to the long cell.
            self.assert_keys_answered(app, x_window, ["Left", "Right"])
            self.wait_status(window, re.compile(r"列 b$"))

    def test_keys_in_a_merge_output_line_of_megabytes_are_each_painted_and_saved(self):
        base = json_line(LINE_BYTES, False)
        middle = len(base) // 2
        left, right = base[:middle] + "L" + base[middle + 1:], base[:middle] + "R" + base[middle + 1:]
        paths = []
        for name, line in (("left.json", left), ("base.json", base), ("right.json", right)):
            path = os.path.join(self.folder, name)
            write(path, ("[\n" + line + "\n]\n").encode())
            paths.append(path)
        output = os.path.join(self.folder, "out.json")
        app, merge, window = merge_by_trv(self, paths[0], paths[2], paths[1], output)
        x_window = app.x_window(name_of(window))
        summary = re.compile(r"1 处冲突未解决")
        self.wait_status(window, summary)
        # The output has the focus with the caret at its start; its second
        # line is the conflict, the base's line until resolved.
        keys = ["Down", "x", "y", "Right", "Right", "End", "a", "b", "Home", "c", "Left", "Right"]
        self.assert_keys_answered(app, x_window, keys)
        self.wait_status(window, re.compile(r"1 处冲突已全部解决"))
        self.desktop.press(x_window, "ctrl+s")
        expected = ("[\n" + "cxy" + base + "ab" + "\n]\n").encode()
        wait_until(lambda: os.path.exists(output) and read(output) == expected,
                   "the typed output on disk, byte for byte",
                   describe=lambda: f"{os.path.getsize(output)} bytes" if os.path.exists(output)
                   else "none")
        self.desktop.press(x_window, "ctrl+w")
        self.assertEqual(merge.wait_exit(), 0, merge.log())
        app.check_alive()


if __name__ == "__main__":
    unittest.main()
