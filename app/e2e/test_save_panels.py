"""The text window's Save As panel on a real desktop: it starts in the
folder of the file it saves even when that folder's name is not UTF-8, and
a folder named in its field is entered with the field emptied, so the
Returns that follow write nothing until a name is typed there. Through a
symbolic link the replace question names the file whose bytes change, and
a link that leads nowhere is refused before anything is asked. A FIFO is
asked about and never read, and a name that is not UTF-8, typed as the
application shows it, writes the file of exactly those bytes. A name with a
control character pasted into the field is refused and no file is made.

The text window's open panels (Ctrl+O) open what the field names as it
stands: a double quote inside a name is part of it, only a text that begins
with one lists names, and a name that names nothing is refused with its
name."""

import os
import stat
import unittest

import harness
from trv_support import read
from harness import (DesktopTestCase, activate, find_all, name_of, role_name, states_of,
                     wait_until, write_text)

PANEL = "将左侧文件另存为"
OPEN_PANEL = "选择要对比的两个文件（按住 Ctrl 多选）"
RIGHT_PANEL = "选择右侧文件"


def tree_of(folder):
    """Every file under `folder` (paths as bytes) with its bytes."""
    files = {}
    for top, _, names in os.walk(os.fsencode(folder)):
        for name in names:
            path = os.path.join(top, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                files[os.path.relpath(path, os.fsencode(folder))] = f.read()
    return files


class SavePanelTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()
        root = os.fsencode(self.folder)
        self.cafe = os.path.join(root, b"caf\xe9")
        os.makedirs(self.cafe)
        os.makedirs(os.path.join(root, b"R2"))
        os.makedirs(os.path.join(root, b"R"))
        self.left = os.path.join(self.cafe, b"only.txt")
        with open(self.left, "wb") as f:
            f.write(b"left\n")
        self.right = os.path.join(root, b"R", b"b.txt")
        with open(self.right, "wb") as f:
            f.write(b"right\n")

    def answer(self, app, question, button, details=None):
        """Waits for the alert saying `question`, drawn whole, with `details`
        (what will happen) below it when given, and presses its `button`."""
        alert = self.shown_alert(app, question)
        if details is not None:
            self.assertTrue(find_all(alert, lambda a: role_name(a) == "label"
                                     and name_of(a) == details),
                            harness.describe_tree(alert))
        self.answer_alert(app, alert, button)

    def open_beside_right(self, name, text):
        """Opens R/`name`, holding `text`, beside R/b.txt: its path, the
        application, the window's title and its X window."""
        left = os.path.join(self.folder, "R", name)
        with open(left, "wb") as f:
            f.write(text)
        app = self.launch(left, os.fsdecode(self.right))
        title = f"{name} ↔ b.txt"
        app.window(title)
        return left, app, title, app.x_window(title)

    def field(self, panel):
        """The panel's name field, once it has the keys."""
        return wait_until(
            lambda: next(iter(find_all(panel, lambda a: role_name(a) == "text"
                                       and "focused" in states_of(a))), None),
            "the panel's name field with the keys",
            describe=lambda: harness.describe_tree(panel))

    def test_save_as_writes_in_a_folder_not_utf8_and_only_under_a_name_typed_there(self):
        before = tree_of(self.folder)
        app = self.launch(os.fsdecode(self.left), os.fsdecode(self.right))
        title = "only.txt ↔ b.txt"
        app.window(title)
        x_window = app.x_window(title)

        # An edit, then Save As: the panel proposes the file in its own
        # folder, which Qt cannot list; Return writes it there.
        self.desktop.press(x_window, "Z", "ctrl+shift+s")
        panel = app.window(PANEL)
        field = self.field(panel)
        self.assertEqual(field.queryText().getText(0, -1), "only.txt")
        wait_until(lambda: find_all(panel, lambda a: "无法列出文件夹" in name_of(a)),
                   "the note on the folder Qt cannot list",
                   describe=lambda: harness.describe_tree(panel))
        self.desktop.press(app.x_window(PANEL), "Return")
        wait_until(lambda: tree_of(self.folder) != before, "the file written",
                   describe=lambda: repr(tree_of(self.folder)))
        after = tree_of(self.folder)
        self.assertEqual(after[os.path.relpath(self.left, os.fsencode(self.folder))], b"Zleft\n")
        self.assertEqual({k for k in after if after[k] != before.get(k)},
                         {os.path.relpath(self.left, os.fsencode(self.folder))})
        self.assertFalse(os.path.exists(os.path.join(self.desktop.root, "only.txt")),
                         "nothing written where the application was started")

        # A folder's name typed: Return enters it (once the completion list
        # is closed), the field empties, and a further Return writes nothing.
        before = tree_of(self.folder)
        self.desktop.press(x_window, "ctrl+shift+s")
        panel = app.window(PANEL)
        field = self.field(panel)
        x_panel = app.x_window(PANEL)
        self.desktop.xdotool("key", "--clearmodifiers", "ctrl+a")
        self.desktop.xdotool("type", "--delay", "20", "../R2")
        wait_until(lambda: field.queryText().getText(0, -1) == "../R2", "the folder typed")
        for _ in range(3):
            if field.queryText().getText(0, -1) == "":
                break
            self.desktop.press(x_panel, "Return")
            # A key typed after the Return shows it was taken.
            self.desktop.xdotool("type", "x")
            wait_until(lambda: field.queryText().getText(0, -1).endswith("x"),
                       "the key after Return",
                       describe=lambda: repr(field.queryText().getText(0, -1)))
            if field.queryText().getText(0, -1) == "x":
                self.desktop.xdotool("key", "BackSpace")
                wait_until(lambda: field.queryText().getText(0, -1) == "", "the field emptied")
                break
            self.desktop.xdotool("key", "BackSpace")
        self.assertEqual(field.queryText().getText(0, -1), "", "the folder was not entered")
        self.desktop.press(x_panel, "Return")
        self.desktop.xdotool("type", "new.txt")
        wait_until(lambda: field.queryText().getText(0, -1) == "new.txt", "the name typed",
                   describe=lambda: repr(field.queryText().getText(0, -1)))
        self.assertEqual(tree_of(self.folder), before, "a Return wrote a file nobody named")
        self.desktop.press(x_panel, "Return")
        new = os.path.join(b"R2", b"new.txt")
        wait_until(lambda: tree_of(self.folder).get(new) == b"Zleft\n", "R2/new.txt written",
                   describe=lambda: repr(tree_of(self.folder)))
        after = tree_of(self.folder)
        self.assertEqual({k for k in after if after[k] != before.get(k)}, {new})
        app.check_alive()

    def test_save_as_through_a_link_names_the_file_it_replaces(self):
        other = os.path.join(self.folder, "other")
        os.makedirs(other)
        stranger = os.path.join(other, "stranger.txt")
        with open(stranger, "wb") as f:
            f.write(b"stranger\n")
        link = os.path.join(self.folder, "R2", "lnk.txt")
        os.symlink("../other/stranger.txt", link)
        dead = os.path.join(self.folder, "R2", "dead.txt")
        os.symlink("../other/none.txt", dead)
        left, app, title, x_window = self.open_beside_right("l.txt", b"left\n")
        root = app.accessible()

        # Through the link: the question names the stranger's file, whose
        # bytes 替换 replaces; the link stays a link.
        self.desktop.press(x_window, "Z", "ctrl+shift+s")
        app.save_through_panel(PANEL, "保存", link)
        self.answer(app, f"“{stranger}”已经存在。要替换它吗？", "替换",
                    f"“{link}”是指向它的符号链接。替换后，它现在的内容会被覆盖。链接本身不变。")
        wait_until(lambda: read(stranger) == b"Zleft\n", "the stranger's file replaced",
                   describe=lambda: repr(read(stranger)))
        self.assertEqual(os.readlink(link), "../other/stranger.txt")
        self.assertEqual(read(left), b"left\n")

        # A link to nothing: told so, and nothing is written anywhere.
        before = tree_of(self.folder)
        self.desktop.press(x_window, "ctrl+shift+s")
        app.save_through_panel(PANEL, "保存", dead)
        self.answer(app, f"“{dead}”是符号链接，它指向的“{os.path.join(other, 'none.txt')}”不存在。",
                    "确定", "无法通过这个链接保存，什么也不会写入。请换一个名称。")
        self.assertEqual(tree_of(self.folder), before)
        self.assertFalse(os.path.exists(os.path.join(other, "none.txt")))
        self.assertEqual(os.readlink(dead), "../other/none.txt")
        app.check_alive()

    def test_save_as_over_a_fifo_or_a_name_not_utf8_asks_and_writes_that_name(self):
        # A folder holding a FIFO and names that are not UTF-8: nothing
        # reads the FIFO (the window would hang on it), and a name typed
        # with the application's "\\xE9" writes the file of exactly those
        # bytes and no other.
        names = os.path.join(os.fsencode(self.folder), b"N")
        os.makedirs(names)
        pipe = os.path.join(names, b"pipe")
        os.mkfifo(pipe)
        for name in (b"caf\xe9.txt", b"\xff.txt"):
            with open(os.path.join(names, name), "wb") as f:
                f.write(name + b"\n")
        before = tree_of(names)
        left, app, title, x_window = self.open_beside_right("l.txt", b"left\n")
        shown_pipe = os.fsdecode(pipe)
        asked = f"“{shown_pipe}”已经存在。要替换它吗？"

        # 取消 leaves the FIFO as it was.
        self.desktop.press(x_window, "Z", "ctrl+shift+s")
        app.save_through_panel(PANEL, "保存", shown_pipe)
        self.answer(app, asked, "取消")
        self.assertTrue(stat.S_ISFIFO(os.lstat(pipe).st_mode))
        self.assertEqual(tree_of(names), before)

        # 替换 puts the text in its place; the window goes on.
        self.desktop.press(x_window, "ctrl+shift+s")
        app.save_through_panel(PANEL, "保存", shown_pipe)
        self.answer(app, asked, "替换")
        wait_until(lambda: os.path.isfile(pipe), "the FIFO replaced by the saved file")
        with open(pipe, "rb") as f:
            self.assertEqual(f.read(), b"Zleft\n")
        app.window(title.replace("l.txt", "pipe"))

        # The Latin-1 name, typed escaped.
        latin = os.path.join(names, b"caf\xe9.txt")
        self.desktop.press(x_window, "ctrl+shift+s")
        app.save_through_panel(PANEL, "保存", os.path.join(self.folder, "N", "caf\\xE9.txt"))
        self.answer(app, f"“{os.path.join(self.folder, 'N', 'caf')}\\xE9.txt”已经存在。要替换它吗？",
                    "替换")
        wait_until(lambda: tree_of(names).get(b"caf\xe9.txt") == b"Zleft\n", "caf\\xE9.txt written",
                   describe=lambda: repr(tree_of(names)))
        after = tree_of(names)
        self.assertEqual({k for k in after if after[k] != before.get(k)},
                         {b"pipe", os.path.basename(latin)})
        app.check_alive()

    def test_a_pasted_control_character_in_the_name_is_refused_and_nothing_is_made(self):
        # The names to paste, each a line range of the left file copied in
        # its pane: a line break between two lines, a tab inside one.
        cases = [
            # pasted name, keys selecting it from the start of the file
            ("bad\nname.txt", ["shift+Down", "shift+End"]),
            ("tab\tname.txt", ["Down", "Down", "Home", "shift+End"]),
        ]
        left, app, title, x_window = self.open_beside_right(
            "names.txt", "".join(name + "\n" for name, _ in cases).encode())
        for name, keys in cases:
            with self.subTest(name=name):
                before = tree_of(self.folder)
                self.desktop.press(x_window, "ctrl+Home", *keys, "ctrl+c")
                self.desktop.press(x_window, "ctrl+shift+s")
                panel = app.window(PANEL)
                field = self.field(panel)
                self.desktop.xdotool("key", "--clearmodifiers", "ctrl+a", "ctrl+v")
                wait_until(lambda: field.queryText().getText(0, -1) == name, "the name pasted",
                           describe=lambda: repr(field.queryText().getText(0, -1)))
                self.desktop.press(app.x_window(PANEL), "Return")
                # Named in the escaped form the headers use.
                escaped = name.encode("unicode_escape").decode()
                refusal = f"“{escaped}”中有控制字符（例如换行），不能用作文件名。"
                self.answer_alert(app, self.shown_alert(app, refusal), "确定")
                # The panel stays for another name; nothing was written.
                self.assertTrue(app.windows(PANEL))
                self.assertEqual(tree_of(self.folder), before)
                self.desktop.press(app.x_window(PANEL), "Escape")
                wait_until(lambda: not app.windows(PANEL), "the panel closed")
        made = [name for _, _, names in os.walk(os.fsencode(self.folder)) for name in names
                if any(byte < 0x20 for byte in name)]
        self.assertEqual(made, [])
        app.check_alive()


class OpenPanelTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        folder = self.temp_folder()
        self.q = os.path.join(folder, "q")
        self.r = os.path.join(folder, "r")
        # Beside each name with a double quote, the namesake a reading of
        # "a"b.txt" as a list of quoted names would find.
        for path, lines in (((self.q, 'a"b.txt'), 3), ((self.q, "b.txt"), 1),
                            ((self.q, "d.txt"), 1), ((self.r, 'c"d.txt'), 2),
                            ((self.r, "l.txt"), 1)):
            write_text(os.path.join(*path), "".join(f"{path[1]} {i}\n" for i in range(lines)))

    def header(self, window, path):
        found = find_all(window, lambda a: name_of(a).startswith(path + "  ·  "))
        return name_of(found[0]) if found else None

    def test_names_open_as_typed_and_a_name_of_nothing_is_refused(self):
        app = self.launch(os.path.join(self.r, "l.txt"), os.path.join(self.r, 'c"d.txt'))
        title = 'l.txt ↔ c"d.txt'
        app.window(title)
        x_window = app.x_window(title)

        # A name with a double quote inside, typed whole in each panel; the
        # right one starts in q, where d.txt would be found by its end.
        self.desktop.press(x_window, "ctrl+o")
        app.save_through_panel(OPEN_PANEL, None, os.path.join(self.q, 'a"b.txt'))
        app.save_through_panel(RIGHT_PANEL, None, os.path.join(self.r, 'c"d.txt'))
        window = app.window('a"b.txt ↔ c"d.txt')
        for path, lines in ((os.path.join(self.q, 'a"b.txt'), 3),
                            (os.path.join(self.r, 'c"d.txt'), 2)):
            wait_until(lambda: (self.header(window, path) or "").endswith(f"  ·  {lines} 行"),
                       f"{path} with its {lines} lines",
                       describe=lambda: harness.describe_tree(window))

        # A name that names nothing, with a double quote inside or first:
        # refused with its name, and the panel stays.
        self.desktop.press(x_window, "ctrl+o")
        for typed, named in ((os.path.join(self.q, 'no"such.txt'),
                              os.path.join(self.q, 'no"such.txt')),
                             ('"' + os.path.join(self.q, "none.txt"),
                              os.path.join(self.q, "none.txt"))):
            with self.subTest(typed=typed):
                app.save_through_panel(OPEN_PANEL, None, typed)
                refusal = f"找不到“{named}”。"
                self.answer_alert(app, self.shown_alert(app, refusal), "确定")
                self.assertTrue(app.windows(OPEN_PANEL))

        # A text that begins with a double quote and names no file as it
        # stands lists names: both open at once, without the right panel.
        app.save_through_panel(OPEN_PANEL, None, f'"{self.q}/b.txt" "{self.r}/l.txt"')
        app.window("b.txt ↔ l.txt")
        self.assertEqual(sorted(name_of(w) for w in app.windows()),
                         sorted(['a"b.txt ↔ c"d.txt', "b.txt ↔ l.txt", title]))
        app.check_alive()


if __name__ == "__main__":
    unittest.main()
