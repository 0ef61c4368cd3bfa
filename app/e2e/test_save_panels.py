"""The text window's Save As panel on a real desktop: it starts in the
folder of the file it saves even when that folder's name is not UTF-8, and
a folder named in its field is entered with the field emptied, so the
Returns that follow write nothing until a name is typed there. Through a
symbolic link the replace question names the file whose bytes change, and
a link that leads nowhere is refused before anything is asked. A name with a
control character pasted into the field is refused and no file is made.

The text window's open panels (Ctrl+O) open what the field names as it
stands: a double quote inside a name is part of it, only a text that begins
with one lists names, and a name that names nothing is refused with its
name."""

import os
import unittest

import harness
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
        left = os.path.join(self.folder, "R", "l.txt")
        with open(left, "wb") as f:
            f.write(b"left\n")
        app = self.launch(left, os.fsdecode(self.right))
        title = "l.txt ↔ b.txt"
        app.window(title)
        x_window = app.x_window(title)
        root = app.accessible()

        def answer(question, button):
            wait_until(lambda: find_all(root, lambda a: name_of(a) == question, max_depth=16),
                       f"the alert {question!r}", describe=lambda: harness.describe_tree(root))
            found = wait_until(lambda: find_all(root, lambda a: role_name(a) == "push button"
                                                and name_of(a) == button, max_depth=16),
                               f"the {button} button")
            activate(found[0])

        def read(path):
            with open(path, "rb") as f:
                return f.read()

        # Through the link: the question names the stranger's file, whose
        # bytes 替换 replaces; the link stays a link.
        self.desktop.press(x_window, "Z", "ctrl+shift+s")
        app.save_through_panel(PANEL, "保存", link)
        answer(f"“{stranger}”已经存在。要替换它吗？", "替换")
        wait_until(lambda: read(stranger) == b"Zleft\n", "the stranger's file replaced",
                   describe=lambda: repr(read(stranger)))
        self.assertEqual(os.readlink(link), "../other/stranger.txt")
        self.assertEqual(read(left), b"left\n")

        # A link to nothing: told so, and nothing is written anywhere.
        before = tree_of(self.folder)
        self.desktop.press(x_window, "ctrl+shift+s")
        app.save_through_panel(PANEL, "保存", dead)
        answer(f"“{dead}”是符号链接，它指向的“{os.path.join(other, 'none.txt')}”不存在。", "确定")
        wait_until(lambda: not find_all(root, lambda a: "不存在" in name_of(a), max_depth=16),
                   "the alert gone", describe=lambda: harness.describe_tree(root))
        self.assertEqual(tree_of(self.folder), before)
        self.assertFalse(os.path.exists(os.path.join(other, "none.txt")))
        self.assertEqual(os.readlink(dead), "../other/none.txt")
        app.check_alive()

    def test_a_pasted_control_character_in_the_name_is_refused_and_nothing_is_made(self):
        # The names to paste, each a line range of the left file copied in
        # its pane: a line break between two lines, a tab inside one.
        cases = [
            # pasted name, keys selecting it from the start of the file
            ("bad\nname.txt", ["shift+Down", "shift+End"]),
            ("tab\tname.txt", ["Down", "Down", "Home", "shift+End"]),
        ]
        left = os.path.join(self.folder, "R", "names.txt")
        with open(left, "wb") as f:
            f.write("".join(name + "\n" for name, _ in cases).encode())
        app = self.launch(left, os.fsdecode(self.right))
        title = "names.txt ↔ b.txt"
        app.window(title)
        x_window = app.x_window(title)
        root = app.accessible()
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
                alert = wait_until(lambda: find_all(root, lambda a: role_name(a) == "alert"
                                                    and name_of(a) == refusal, max_depth=3),
                                   "the refusal", describe=lambda: harness.describe_tree(root))
                activate(find_all(alert[0], lambda a: role_name(a) == "push button")[0])
                wait_until(lambda: not find_all(root, lambda a: role_name(a) == "alert",
                                                max_depth=3),
                           "the refusal answered", describe=lambda: harness.describe_tree(root))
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
        root = app.accessible()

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
                alert = wait_until(lambda: find_all(root, lambda a: role_name(a) == "alert"
                                                    and name_of(a) == refusal, max_depth=3),
                                   "the refusal", describe=lambda: harness.describe_tree(root))
                activate(find_all(alert[0], lambda a: role_name(a) == "push button")[0])
                wait_until(lambda: not find_all(root, lambda a: role_name(a) == "alert",
                                                max_depth=3),
                           "the refusal answered", describe=lambda: harness.describe_tree(root))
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
