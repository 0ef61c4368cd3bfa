"""Editing in the text comparison window: a real pair opened at launch,
keys typed into the left pane, saved with Ctrl+S and compared byte for byte
on disk (the file keeps its CRLF endings), undone with Ctrl+Z, the
question about unsaved edits when the window is closed with Ctrl+W, and
characters beyond a single UTF-16 unit or code point (emoji, a joined emoji
sequence, a flag, CJK Extension B, combining marks) typed whole, stepped
over as one by the caret and saved byte for byte, also when the application
lags behind the keys, and a difference copied by its gutter arrow through
the accessibility tree, both panes then drawn without it and the copy saved,
and the last line cut, deleted or erased with BackSpace, the pane and the
file both left without it. A whole large side cut and pasted back, and one
copied across with Alt+Right, saves byte for byte and undoes in one step.
Ctrl+Q pressed while a large paste or deletion is still being made waits
for it: the question comes once, also when nothing was edited before, and
保存 writes the file with the edit in. Keys typed at a user's pace while
Return over a million lines is still being made wait for it, and all of
them are saved, in order, by the Ctrl+S typed after them."""

import os
import signal
import time
import unittest
from unittest import mock

import harness
from harness import DesktopTestCase, activate, find_all, name_of, role_name, wait_until

TITLE = "left.txt ↔ right.txt"


def write_pair(folder):
    """30 lines with CRLF endings on the left; line 5 changed on the right."""
    left = "".join(f"line {i}\r\n" for i in range(30))
    right = "".join(("LINE 5" if i == 5 else f"line {i}") + "\r\n" for i in range(30))
    paths = (os.path.join(folder, "left.txt"), os.path.join(folder, "right.txt"))
    for path, text in zip(paths, (left, right)):
        with open(path, "wb") as f:
            f.write(text.encode("utf-8"))
    return paths


def extents(accessible):
    return accessible.queryComponent().getExtents(0)  # screen coordinates


def read(path):
    with open(path, "rb") as f:
        return f.read()


def cancel_refused_save(test, app, name, encoding):
    """The alert refusing to save `name` in `encoding` for the characters it
    cannot hold, which offers 另存为…, answered 取消."""
    alert = test.shown_alert(app, f"无法保存“{name}”。")
    labels = [name_of(a) for a in find_all(alert, lambda a: role_name(a) == "label")]
    test.assertIn(f"文本中有无法用 {encoding} 表示的字符。\n请用“另存为…”选择 UTF-8 等其他编码保存。",
                  labels)
    buttons = {name_of(a) for a in find_all(alert, lambda a: role_name(a) == "push button")}
    test.assertEqual(buttons, {"另存为…", "取消"})
    test.answer_alert(app, alert, "取消")


class TextEditingTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        folder = self.temp_folder()
        self.left, self.right = write_pair(folder)

    def header(self, window, path):
        """The left or right header's text (its accessible name)."""
        found = find_all(window, lambda a: path in name_of(a) and "  ·  " in name_of(a))
        return name_of(found[0]) if found else None

    def status(self, window):
        found = find_all(window, lambda a: "行 " in name_of(a) and "，列 " in name_of(a))
        return name_of(found[0]) if found else ""

    def comparison_windows(self, app):
        """The comparison's windows, its title with or without the edited mark."""
        return [w for w in app.windows() if name_of(w).startswith(TITLE)]

    def open_pair(self):
        app = self.launch(self.left, self.right)
        window = app.window(TITLE)
        # The window opens with the caret on the first difference, line 6.
        wait_until(lambda: self.status(window).endswith("行 6，列 1"), "the caret on line 6",
                   describe=lambda: self.status(window))
        return app, window, app.x_window(TITLE)

    def test_typed_keys_are_saved_with_ctrl_s_in_the_files_own_endings(self):
        app, window, x_window = self.open_pair()
        self.desktop.press(x_window, "x", "y", "z")
        wait_until(lambda: (self.header(window, self.left) or "").startswith("\u25cf "),
                   "the left header marked as edited",
                   describe=lambda: str(self.header(window, self.left)))
        wait_until(lambda: self.status(window).endswith("行 6，列 4"), "the caret after the keys",
                   describe=lambda: self.status(window))
        self.desktop.press(x_window, "ctrl+s")
        expected = "".join(("xyzline 5" if i == 5 else f"line {i}") + "\r\n"
                           for i in range(30)).encode("utf-8")
        wait_until(lambda: read(self.left) == expected, "the typed keys in the file on disk",
                   describe=lambda: repr(read(self.left)[:80]))
        wait_until(lambda: not (self.header(window, self.left) or "").startswith("\u25cf "),
                   "the edited mark gone after saving",
                   describe=lambda: str(self.header(window, self.left)))
        # The right side was not touched.
        self.assertEqual(read(self.right).count(b"\r\n"), 30)

        # Undo takes the typing back in one step (the file keeps the saved
        # text until saved again).
        self.desktop.press(x_window, "ctrl+z")
        wait_until(lambda: (self.header(window, self.left) or "").startswith("\u25cf "),
                   "the side edited again after undo",
                   describe=lambda: str(self.header(window, self.left)))
        self.desktop.press(x_window, "ctrl+s")
        original = "".join(f"line {i}\r\n" for i in range(30)).encode("utf-8")
        wait_until(lambda: read(self.left) == original, "the file back as it was",
                   describe=lambda: repr(read(self.left)[:80]))
        app.check_alive()

    def test_closing_with_unsaved_edits_asks_and_can_discard(self):
        app, window, x_window = self.open_pair()
        before = read(self.left)
        self.desktop.press(x_window, "q")
        wait_until(lambda: (self.header(window, self.left) or "").startswith("\u25cf "),
                   "the left header marked as edited")
        self.desktop.press(x_window, "ctrl+w")
        root = app.accessible()

        def button(title):
            found = find_all(root, lambda a: role_name(a) == "push button" and name_of(a) == title,
                             max_depth=16)
            return found[0] if found else None

        def question_shown():
            return find_all(root, lambda a: name_of(a) == "要保存对文件所做的修改吗？", max_depth=16)

        wait_until(question_shown, "the question about unsaved edits",
                   describe=lambda: harness.describe_tree(root))
        self.assertTrue(find_all(root, lambda a: name_of(a) == "左侧：left.txt", max_depth=16),
                        harness.describe_tree(root))
        # Cancel keeps the window with its edits.
        activate(wait_until(lambda: button("取消"), "the cancel button"))
        wait_until(lambda: not question_shown(), "the question gone")
        time.sleep(0.3)
        self.assertTrue(self.comparison_windows(app), "the window stays open")

        self.desktop.press(x_window, "ctrl+w")
        activate(wait_until(lambda: button("不保存"), "the discard button",
                            describe=lambda: harness.describe_tree(root)))
        wait_until(lambda: not self.comparison_windows(app), "the window closed",
                   describe=lambda: str([name_of(w) for w in app.windows()]))
        self.assertEqual(read(self.left), before, "nothing was written")


    def test_a_key_typed_after_saving_is_unsaved_and_closing_asks(self):
        app, window, x_window = self.open_pair()
        edited = lambda: (self.header(window, self.left) or "").startswith("\u25cf ")
        self.desktop.press(x_window, "a", "b", "c")
        wait_until(edited, "the left header marked as edited")
        self.desktop.press(x_window, "ctrl+s")
        wait_until(lambda: b"abcline 5" in read(self.left), "the first keys saved",
                   describe=lambda: repr(read(self.left)[:80]))
        wait_until(lambda: not edited(), "the edited mark gone after saving",
                   describe=lambda: str(self.header(window, self.left)))

        self.desktop.press(x_window, "d")
        wait_until(edited, "the key after the save marked as unsaved",
                   describe=lambda: str(self.header(window, self.left)))
        self.desktop.press(x_window, "ctrl+w")
        root = app.accessible()

        def question_shown():
            return find_all(root, lambda a: name_of(a) == "要保存对文件所做的修改吗？", max_depth=16)

        wait_until(question_shown, "the question about the key typed after the save",
                   describe=lambda: harness.describe_tree(root))
        save = wait_until(lambda: find_all(root, lambda a: role_name(a) == "push button"
                                           and name_of(a) == "保存", max_depth=16),
                          "the save button")
        activate(save[0])
        wait_until(lambda: not self.comparison_windows(app), "the window closed",
                   describe=lambda: str([name_of(w) for w in app.windows()]))
        self.assertIn(b"abcdline 5", read(self.left), "the last key reached the file")

    def pink_in_pane(self, window, path):
        """How many sampled pixels of the top of the pane under `path`'s
        header (its first lines, the pair's line 6 among them) are drawn in
        a changed row's reddish fill."""
        header = find_all(window, lambda a: path in name_of(a) and "  ·  " in name_of(a))[0]
        top = extents(header)
        shot = self.desktop.screenshot()
        count = 0
        for y in range(top.y + top.height, top.y + top.height + 300, 2):
            for x in range(top.x, top.x + top.width, 4):
                r, g, b = shot.pixel(x, y)
                count += r >= 200 and r - g >= 12 and r - b >= 12
        return count

    def test_a_difference_copied_by_its_gutter_arrow_leaves_both_panes_plain_and_saves(self):
        app, window, x_window = self.open_pair()
        # A key and its undo sent at once: Undo is enabled by the time
        # Ctrl+Z is read.
        self.desktop.press(x_window, "x", "ctrl+z")
        wait_until(lambda: self.status(window).endswith("行 6，列 1"), "the key undone",
                   describe=lambda: self.status(window))
        wait_until(lambda: self.pink_in_pane(window, self.left) > 0,
                   "the changed row drawn on the left")
        arrows = find_all(window, lambda a: role_name(a) == "push button"
                          and name_of(a) == "复制此差异块到右侧")
        self.assertEqual(len(arrows), 1, harness.describe_tree(window))
        activate(arrows[0])
        wait_until(lambda: self.status(window).startswith("内容相同"), "the sides equal",
                   describe=lambda: self.status(window))
        # The pane that was not edited loses the row's colours too.
        wait_until(lambda: self.pink_in_pane(window, self.left) == 0,
                   "the left pane drawn without the changed row",
                   describe=lambda: str(self.pink_in_pane(window, self.left)))
        wait_until(lambda: self.pink_in_pane(window, self.right) == 0,
                   "the right pane drawn without the changed row")
        wait_until(lambda: not harness.find_showing(
            window, lambda a: role_name(a) == "push button" and name_of(a).startswith("复制此差异块")),
                   "no arrow shown")
        # Shift+Tab to the right pane, whose copy Ctrl+S saves.
        self.desktop.press(x_window, "shift+Tab", "ctrl+s")
        wait_until(lambda: read(self.right) == read(self.left), "the right file equal to the left",
                   describe=lambda: repr(read(self.right).split(b"\r\n")[5]))
        self.desktop.press(x_window, "ctrl+q")
        self.assertEqual(app.wait_exit(), 0)

    def test_the_last_line_cut_leaves_its_line_break_in_the_pane_and_the_file(self):
        self.remove_the_last_line("ctrl+x")

    def test_the_last_line_deleted_leaves_what_a_cut_leaves(self):
        for remove in ("Delete", "BackSpace"):
            with self.subTest(remove):
                with open(self.left, "wb") as f:
                    f.write("".join(f"line {i}\r\n" for i in range(30)).encode("utf-8"))
                self.remove_the_last_line(remove)

    def remove_the_last_line(self, remove):
        app, window, x_window = self.open_pair()
        # The last line selected from its start to the end, removed, saved;
        # each step once the window shows the one before it.
        self.desktop.press(x_window, "ctrl+End", "Home")
        wait_until(lambda: self.status(window).endswith("行 30，列 1"), "the caret on line 30",
                   describe=lambda: self.status(window))
        self.desktop.press(x_window, "shift+ctrl+End", remove)
        wait_until(lambda: (self.header(window, self.left) or "").startswith("\u25cf "),
                   "the left header marked as edited",
                   describe=lambda: str(self.header(window, self.left)))
        self.desktop.press(x_window, "ctrl+s")
        # What was selected goes, and only that: the last line's break,
        # which the selection did not hold, stays, ending an empty line.
        expected = "".join(f"line {i}\r\n" for i in range(29)).encode("utf-8") + b"\r\n"
        wait_until(lambda: read(self.left) == expected, "the last line's text gone from the file",
                   describe=lambda: repr(read(self.left)[-40:]))
        # The pane shows what the file reads back as: the empty last line
        # paired with the right's last line.
        counts = lambda: name_of((find_all(window, lambda a: "处差异（" in name_of(a)) or [window])[0])
        wait_until(lambda: "变更 2 行" in counts() and "右独有 0 行" in counts(),
                   "the emptied last line changed against the right's", describe=counts)
        self.desktop.press(x_window, "ctrl+q")
        self.assertEqual(app.wait_exit(), 0)

    def open_large_left(self, lines):
        """The pair with `lines` lines of CRLF text on the left, once compared:
        the left's bytes, the application, the window and its X window."""
        original = "".join(f"line {i} 中文\r\n" for i in range(lines)).encode("utf-8")
        with open(self.left, "wb") as f:
            f.write(original)
        app = self.launch(self.left, self.right)
        window = app.window(TITLE)
        only = f"左独有 {lines - 30} 行"
        wait_until(lambda: only in self.status(window), "the pair compared",
                   describe=lambda: self.status(window))
        return original, app, window, app.x_window(TITLE)

    def test_a_whole_large_side_cut_saved_and_pasted_back_is_saved_byte_exact(self):
        # Big enough for the cut and the paste to be made in the background.
        original, app, window, x_window = self.open_large_left(100_000)
        self.desktop.press(x_window, "ctrl+a", "ctrl+x")
        wait_until(lambda: "左独有 99970 行" not in self.status(window)
                   and self.status(window).endswith("行 1，列 1"), "the side emptied",
                   describe=lambda: self.status(window))
        self.desktop.press(x_window, "ctrl+s")
        wait_until(lambda: read(self.left) == b"", "the emptied side saved",
                   describe=lambda: f"{len(read(self.left))} bytes")
        self.desktop.press(x_window, "ctrl+v")
        # The caret goes after the text's final line break, where typing
        # goes on after it; the break is the last line's ending, as the
        # save below shows.
        wait_until(lambda: self.status(window).endswith("行 100001，列 1"),
                   "the text pasted back, the caret after its last break",
                   describe=lambda: self.status(window))
        self.desktop.press(x_window, "ctrl+s")
        wait_until(lambda: read(self.left) == original, "the pasted text saved as it was read",
                   describe=lambda: f"{len(read(self.left))} bytes of {len(original)}")
        self.desktop.press(x_window, "ctrl+q")
        self.assertEqual(app.wait_exit(), 0)

    def test_a_large_copy_across_is_saved_byte_exact_and_undone_whole(self):
        # Enough lines for the copy to be planned and made in the background.
        before = read(self.right)
        original, app, window, x_window = self.open_large_left(60_000)
        # Everything selected on the left, copied to the right with Alt+Right.
        self.desktop.press(x_window, "ctrl+a", "alt+Right")
        wait_until(lambda: self.status(window).startswith("内容相同"), "the sides equal",
                   describe=lambda: self.status(window))
        # Shift+Tab to the right pane, whose copy Ctrl+S saves.
        self.desktop.press(x_window, "shift+Tab", "ctrl+s")
        wait_until(lambda: read(self.right) == original, "the copy saved as the left reads",
                   describe=lambda: f"{len(read(self.right))} bytes of {len(original)}")
        # One step undoes the whole copy.
        self.desktop.press(x_window, "ctrl+z")
        wait_until(lambda: "左独有 59970 行" in self.status(window), "the copy undone",
                   describe=lambda: self.status(window))
        self.desktop.press(x_window, "ctrl+s")
        wait_until(lambda: read(self.right) == before, "the right file as it was",
                   describe=lambda: f"{len(read(self.right))} bytes of {len(before)}")
        self.desktop.press(x_window, "ctrl+q")
        self.assertEqual(app.wait_exit(), 0)

    def test_a_quit_while_a_large_edit_is_made_asks_and_saves_it(self):
        # Big enough for the copy, the paste and the deletion to be made in
        # the background.
        cases = (
            # Typed first, then pasted at the end of the last line, before
            # its break: the paste waits for the copy, and the quit for the
            # paste.
            ("typed, then pasted", ("ctrl+a", "ctrl+c", "ctrl+Home", "q"),
             ("ctrl+End", "ctrl+v", "ctrl+q"),
             lambda original: b"q" + original[:-2] + original + b"\r\n"),
            # Nothing edited before: the side emptied, and the quit at once.
            ("deleted whole", (), ("ctrl+a", "Delete", "ctrl+q"), lambda original: b""),
        )
        for name, before, keys, expected in cases:
            with self.subTest(name):
                original, app, window, x_window = self.open_large_left(100_000)
                if before:
                    self.desktop.press(x_window, *before)
                    wait_until(lambda: (self.header(window, self.left) or "").startswith("\u25cf "),
                               "the left header marked as edited",
                               describe=lambda: str(self.header(window, self.left)))
                self.desktop.press(x_window, *keys)
                root = app.accessible()

                def questions():
                    return find_all(root, lambda a: role_name(a) == "alert"
                                    and name_of(a) == "要保存对文件所做的修改吗？", max_depth=16)

                wait_until(questions, "the question about unsaved edits",
                           describe=lambda: harness.describe_tree(root))
                self.assertEqual(len(questions()), 1, harness.describe_tree(root))
                save = wait_until(lambda: find_all(root, lambda a: role_name(a) == "push button"
                                                   and name_of(a) == "保存", max_depth=16),
                                  "the save button")
                activate(save[0])
                self.assertEqual(app.wait_exit(), 0)
                written = read(self.left)
                wanted = expected(original)
                self.assertTrue(written == wanted,
                                f"the file holds {len(written)} bytes of {len(wanted)}")

    def test_keys_typed_while_return_over_a_million_lines_is_made_are_all_saved(self):
        # Return over every line is made in the background; the keys that
        # follow it at 50 ms each arrive while it is, and wait for it.
        def rows(changed):
            return b"".join((b"ROW %d\n" if i == changed else b"row %d\n") % i
                            for i in range(1, 1_000_001))

        for path, changed in ((self.left, 0), (self.right, 5)):
            with open(path, "wb") as f:
                f.write(rows(changed))
        app = self.launch(self.left, self.right)
        window = app.window(TITLE)
        wait_until(lambda: self.status(window).endswith("行 5，列 1"),
                   "the pair compared, the caret on the difference",
                   describe=lambda: self.status(window))
        x_window = app.x_window(TITLE)
        self.desktop.xdotool("windowactivate", "--sync", str(x_window))
        self.desktop.xdotool("key", "--clearmodifiers", "--delay", "50", "ctrl+a", "Return",
                             "a", "b", "c", "d", "e", "f", "ctrl+s")
        wait_until(lambda: read(self.left) == b"\nabcdef", "every key saved after the break",
                   describe=lambda: f"{len(read(self.left))} bytes: {read(self.left)[:40]!r}")
        # Compared again with every key in, the caret after the last.
        wait_until(lambda: self.status(window).endswith("右独有 999998 行  ·  行 2，列 7"),
                   "the sides compared again, the caret after the keys",
                   describe=lambda: self.status(window))
        self.desktop.press(x_window, "ctrl+q")
        self.assertEqual(app.wait_exit(), 0)

    def type_wide_characters_and_save(self, app, window, x_window):
        typed = self.desktop.type_stepping_over(x_window, window, harness.WIDE_CHARACTERS)
        self.desktop.xdotool("key", "--clearmodifiers", "ctrl+s")
        expected = "".join((typed + "line 5" if i == 5 else f"line {i}") + "\r\n"
                           for i in range(30)).encode("utf-8")
        wait_until(lambda: read(self.left) == expected, "the typed characters in the file on disk",
                   describe=lambda: repr(read(self.left).split(b"\r\n")[5].decode("utf-8", "replace")))
        app.check_alive()

    def test_a_paste_the_files_japanese_encoding_cannot_hold_is_not_saved(self):
        # Saved, "¥‾−" would be read back as "\\~－".
        for encoding, codec in harness.JAPANESE_ENCODINGS.items():
            with self.subTest(encoding=encoding):
                folder = self.temp_folder()
                left, right = os.path.join(folder, "ja.txt"), os.path.join(folder, "r.txt")
                original = (harness.JAPANESE_TEXT + "\n").encode(codec) * 20
                with open(left, "wb") as f:
                    f.write(original)
                with open(right, "wb") as f:
                    f.write(b"x\n")
                app = self.launch(left, right)
                window = app.window("ja.txt ↔ r.txt")
                x_window = app.x_window("ja.txt ↔ r.txt")
                wait_until(lambda: f"  ·  {encoding}  ·  " in (self.header(window, left) or ""),
                           f"the left side read as {encoding}",
                           describe=lambda: str(self.header(window, left)))
                self.paste_look_alikes(window, x_window, "ctrl+Home")
                self.desktop.press(x_window, "ctrl+s")
                cancel_refused_save(self, app, "ja.txt", encoding)
                self.assertEqual(read(left), original, "the file is untouched")
                self.assertTrue(self.header(window, left).startswith("\u25cf "),
                                "the edit is still unsaved")
                app.kill()

    def test_characters_of_several_code_units_are_typed_whole_and_saved_byte_exact(self):
        self.type_wide_characters_and_save(*self.open_pair())

    def test_characters_beyond_the_keyboard_map_are_typed_whole_when_the_application_lags(self):
        # A busy machine may run the application well after the keys went
        # out. Here it stands still while each xdotool call sends its keys
        # and goes on only once the call has returned, so it reads the
        # keyboard map only after whatever the call did to the map.
        app, window, x_window = self.open_pair()
        send = self.desktop.xdotool

        def send_while_stopped(*args, **kwargs):
            if args[0] not in ("type", "key"):
                return send(*args, **kwargs)
            os.kill(app.pid, signal.SIGSTOP)
            try:
                return send(*args, **kwargs)
            finally:
                os.kill(app.pid, signal.SIGCONT)

        with mock.patch.object(self.desktop, "xdotool", send_while_stopped):
            self.type_wide_characters_and_save(app, window, x_window)


if __name__ == "__main__":
    unittest.main()
