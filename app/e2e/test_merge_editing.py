"""Editing a merge's output by hand: trv hands a three-way merge of CRLF
files to the running application, keys typed into the output's conflict
resolve it by hand, Ctrl+Z and Ctrl+Shift+Z take the typing back and
forth with the conflict's state, Ctrl+S saves the output byte for byte in
the inputs' CRLF endings, and closing the window gives trv exit code 0.
Characters beyond a single UTF-16 unit or code point are typed whole into
the output, stepped over as one, and saved byte for byte. A large cut of
everything, undone, redone and undone again, saves the merge as it was
made, its conflict unresolved again. Save As asks before it replaces a
file, the merge's own inputs included."""

import os
import re
import unittest

import harness
from harness import DesktopTestCase, activate, find_all, name_of, role_name, wait_until
from test_text_editing import cancel_refused_save
from trv_support import read, run_trv, window_with, write


class MergeEditingTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()

    def path(self, name, data):
        path = os.path.join(self.folder, name)
        write(path, data)
        return path

    def summary(self, window):
        """The conflict summary at the start of the status line."""
        found = find_all(window, lambda a: re.match(r"\d+ 处冲突", name_of(a)) is not None,
                         max_depth=16)
        return name_of(found[0]) if found else ""

    def wait_summary(self, window, text):
        wait_until(lambda: self.summary(window).startswith(text), f"the summary {text!r}",
                   describe=lambda: self.summary(window))

    def start_merge(self, head=b"same\r\n", output_bytes=None):
        """trv hands a merge with one conflict, after the lines `head`, to
        the application, into an output that holds `output_bytes` (none: no
        file yet); the application, the waiting trv, the window, its X
        window and the output's path."""
        left = self.path("left.txt", head + b"left\r\nend\r\n")
        base = self.path("base.txt", head + b"base\r\nend\r\n")
        right = self.path("right.txt", head + b"right\r\nend\r\n")
        output = os.path.join(self.folder, "out.txt")
        if output_bytes is not None:
            write(output, output_bytes)
        app = self.launch("-TarvelLaunchedByCLI", "YES")
        wait_until(lambda: app.check_alive() or os.path.exists(app.profile.engine_socket),
                   "the application's socket", describe=app.report)
        merge = run_trv(self, app.profile, left, right, base, output)
        window = window_with(app, "⇄", "→ out.txt")
        x_window = app.x_window(name_of(window))
        self.wait_summary(window, "1 处冲突未解决")
        return app, merge, window, x_window, output

    def test_typing_resolves_the_conflict_undo_redo_and_save_byte_for_byte(self):
        app, merge, window, x_window, output = self.start_merge()

        # The output has the focus with the caret at its start; line 2 is
        # the conflict (the base's line until resolved).
        self.desktop.press(x_window, "Down", "x", "y")
        self.wait_summary(window, "1 处冲突已全部解决")
        self.desktop.press(x_window, "ctrl+z")
        self.wait_summary(window, "1 处冲突未解决")
        self.desktop.press(x_window, "ctrl+shift+z")
        self.wait_summary(window, "1 处冲突已全部解决")
        self.desktop.press(x_window, "ctrl+s")
        expected = b"same\r\nxybase\r\nend\r\n"
        wait_until(lambda: os.path.exists(output) and read(output) == expected,
                   "the hand-edited output on disk",
                   describe=lambda: repr(read(output)) if os.path.exists(output) else "none")

        # Saved with every conflict resolved: no question, exit code 0.
        self.desktop.press(x_window, "ctrl+w")
        self.assertEqual(merge.wait_exit(), 0, merge.log())
        self.assertEqual(read(output), expected)
        app.check_alive()


    def test_closing_after_another_program_changed_the_saved_output_says_so(self):
        app, merge, window, x_window, output = self.start_merge()
        self.desktop.press(x_window, "Down", "x")
        self.wait_summary(window, "1 处冲突已全部解决")
        self.desktop.press(x_window, "ctrl+s")
        expected = b"same\r\nxbase\r\nend\r\n"
        wait_until(lambda: os.path.exists(output) and read(output) == expected,
                   "the resolved output on disk")
        with open(output, "ab") as f:
            f.write(b"added by another program\r\n")

        self.desktop.press(x_window, "ctrl+w")
        message = "保存的合并结果“out.txt”已在磁盘上被其他程序修改。"
        root = app.accessible()
        wait_until(lambda: find_all(root, lambda a: name_of(a) == message, max_depth=16),
                   "the question about the changed output",
                   describe=lambda: harness.describe_tree(root))
        self.assertFalse(find_all(root, lambda a: "另存到了" in name_of(a), max_depth=16),
                         "nothing was saved elsewhere")
        close = wait_until(lambda: find_all(root, lambda a: role_name(a) == "push button"
                                            and name_of(a) == "仍然关闭", max_depth=16),
                           "the close button")
        activate(close[0])
        self.assertEqual(merge.wait_exit(), 1, merge.log())
        self.assertTrue(read(output).endswith(b"added by another program\r\n"),
                        "the other program's change stays")
        app.check_alive()

    def test_save_as_asks_before_replacing_an_input_or_another_file(self):
        app, merge, window, x_window, output = self.start_merge()
        self.desktop.press(x_window, "Down", "x")
        self.wait_summary(window, "1 处冲突已全部解决")
        expected = b"same\r\nxbase\r\nend\r\n"
        base = os.path.join(self.folder, "base.txt")
        victim = self.path("victim.txt", b"the user's own file\r\n")
        root = app.accessible()

        def answer(question, button):
            wait_until(lambda: find_all(root, lambda a: name_of(a) == question, max_depth=16),
                       f"the question {question!r}", describe=lambda: harness.describe_tree(root))
            found = wait_until(lambda: find_all(root, lambda a: role_name(a) == "push button"
                                                and name_of(a) == button, max_depth=16),
                               f"the {button} button")
            activate(found[0])

        # Onto the merge's own base: asked, and kept on 取消.
        self.desktop.press(x_window, "ctrl+shift+s")
        app.save_through_panel("保存合并结果", "保存", base)
        answer(f"“{base}”已经存在。要替换它吗？", "取消")
        wait_until(lambda: not find_all(root, lambda a: "已经存在" in name_of(a), max_depth=16),
                   "the question gone", describe=lambda: harness.describe_tree(root))
        self.assertEqual(read(base), b"same\r\nbase\r\nend\r\n")
        # Onto another file: asked, and written on 替换.
        self.desktop.press(x_window, "ctrl+shift+s")
        app.save_through_panel("保存合并结果", "保存", victim)
        answer(f"“{victim}”已经存在。要替换它吗？", "替换")
        wait_until(lambda: read(victim) == expected, "the output in the replaced file",
                   describe=lambda: repr(read(victim)))
        self.assertEqual(read(base), b"same\r\nbase\r\nend\r\n")
        self.assertFalse(os.path.exists(output), "nothing written to the requested output")
        app.check_alive()

    def test_a_paste_the_outputs_japanese_encoding_cannot_hold_is_not_saved(self):
        # The output takes the left side's encoding; "¥‾−" saved in it would
        # be read back as "\\~－".
        for encoding, codec in harness.JAPANESE_ENCODINGS.items():
            with self.subTest(encoding=encoding):
                self.folder = self.temp_folder()
                head = (harness.JAPANESE_TEXT + "\r\n").encode(codec) * 20
                on_disk = head + b"<<<<<<< ours\r\nleft\r\n=======\r\nright\r\n>>>>>>> theirs\r\n"
                app, merge, window, x_window, output = self.start_merge(head, on_disk)
                header = f"{output}  ·  {encoding}  ·  "
                wait_until(lambda: find_all(window, lambda a: role_name(a) == "label"
                                            and header in name_of(a), max_depth=16),
                           f"the output in {encoding}",
                           describe=lambda: harness.describe_tree(window))
                # The output has the focus, the caret at its start.
                self.paste_look_alikes(window, x_window)
                self.desktop.press(x_window, "ctrl+s")
                cancel_refused_save(self, app, "out.txt", encoding)
                self.assertEqual(read(output), on_disk, "the file is untouched")
                self.assertTrue(merge.running(), "trv waits for the window")
                app.kill()

    def test_characters_of_several_code_units_are_typed_whole_and_saved_byte_exact(self):
        app, merge, window, x_window, output = self.start_merge()
        self.desktop.press(x_window, "Down")
        wait_until(lambda: harness.status_caret(window) == (2, 1), "the caret on the conflict",
                   describe=lambda: str(harness.status_caret(window)))
        typed = self.desktop.type_stepping_over(x_window, window, harness.WIDE_CHARACTERS)
        self.wait_summary(window, "1 处冲突已全部解决")
        self.desktop.press(x_window, "ctrl+s")
        expected = ("same\r\n" + typed + "base\r\nend\r\n").encode("utf-8")
        wait_until(lambda: os.path.exists(output) and read(output) == expected,
                   "the typed characters in the output on disk",
                   describe=lambda: repr(read(output).decode("utf-8", "replace"))
                   if os.path.exists(output) else "none")
        app.check_alive()

    def test_a_large_cut_undone_and_redone_saves_the_merge_as_it_was(self):
        # Enough text for putting it back to be prepared in the background.
        head = b"".join(b"line %d\r\n" % i for i in range(30_000))
        app, merge, window, x_window, output = self.start_merge(head)
        self.desktop.press(x_window, "ctrl+a", "ctrl+x")
        wait_until(lambda: not self.summary(window).startswith("1 处冲突未解决"),
                   "the conflict cut with the rest", describe=lambda: self.summary(window))
        cut = self.summary(window)
        self.desktop.press(x_window, "ctrl+z")
        self.wait_summary(window, "1 处冲突未解决")
        self.desktop.press(x_window, "ctrl+shift+z")
        wait_until(lambda: self.summary(window) == cut, "the cut made again",
                   describe=lambda: self.summary(window))
        self.desktop.press(x_window, "ctrl+z")
        self.wait_summary(window, "1 处冲突未解决")
        self.desktop.press(x_window, "ctrl+s")
        expected = head + b"base\r\nend\r\n"
        wait_until(lambda: os.path.exists(output) and read(output) == expected,
                   "the output as the merge made it, on disk",
                   describe=lambda: f"{len(read(output))} bytes of {len(expected)}"
                   if os.path.exists(output) else "none")
        app.check_alive()


if __name__ == "__main__":
    unittest.main()
