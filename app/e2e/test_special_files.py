"""A compared file that another program replaces by a FIFO: the window's
automatic refresh refuses to read it, says so and keeps what it showed, and
Ctrl+Q still ends the application within seconds (a read of the FIFO would
wait for a writer that never comes). The command-line tool keeps reading
pipes as Unix tools do."""

import os
import subprocess
import unittest

import harness
from harness import DesktopTestCase, find_all, name_of, wait_until

# A change is read again 0.5 s after it settles; the watch and the reload
# add their own time, generously so under sanitizers on a busy machine.
REFRESH_TIMEOUT = 2.0 + 8.0
# Quitting must not wait on a blocked read; this only bounds a failing run.
QUIT_TIMEOUT = 20
REFUSED = "不是普通文件或文件夹"


class SpecialFilesTest(DesktopTestCase, unittest.TestCase):
    def setUp(self):
        self.folder = self.temp_folder()

    def path(self, name):
        return os.path.join(self.folder, name)

    def shown(self, window, *texts):
        return find_all(window, lambda a: all(text in name_of(a) for text in texts))

    def refused_then_quit(self, left, right, first_counts, fifo, *refused_texts, kept=None):
        """Opens the pair, replaces `fifo` (one of them) by a FIFO, waits for
        the refusal, finds `kept` still shown, and quits."""
        app = self.launch(left, right)
        title = f"{os.path.basename(left)} ↔ {os.path.basename(right)}"
        window = app.window(title)
        wait_until(lambda: self.shown(window, first_counts), "the first counts",
                   describe=lambda: harness.describe_tree(window))
        os.unlink(fifo)
        os.mkfifo(fifo)
        wait_until(lambda: self.shown(window, *refused_texts), "the refusal of the FIFO",
                   timeout=REFRESH_TIMEOUT, describe=lambda: harness.describe_tree(window))
        if kept:
            self.assertTrue(self.shown(window, kept), harness.describe_tree(window))
        self.desktop.press(app.x_window(title), "ctrl+q")
        self.assertEqual(app.wait_exit(timeout=QUIT_TIMEOUT), 0, app.log())

    def test_text_window_refuses_a_fifo_and_quits(self):
        left = self.path("left.txt")
        right = self.path("right.txt")
        harness.write_text(left, "one\ntwo\n")
        harness.write_text(right, "one\nTWO\n")
        # The notice names the side; the last counts stay in the status line.
        self.refused_then_quit(left, right, "1 处差异", right,
                               "无法载入“right.txt”。", REFUSED, kept="1 处差异")

    def test_hex_window_refuses_a_fifo_and_quits(self):
        left = self.path("old.bin")
        right = self.path("new.bin")
        with open(left, "wb") as f:
            f.write(b"\0\1\2\3" * 100)
        with open(right, "wb") as f:
            f.write(b"\0\1\2\4" * 100)
        # The status line tells the failure in place of the counts; the last
        # result stays in the grid.
        self.refused_then_quit(left, right, "不同字节", left, "无法刷新，保留上次结果：", REFUSED)

    def test_the_command_line_tool_still_reads_pipes(self):
        trv = os.path.join(self.desktop.bin_dir, "trv")
        result = subprocess.run(["bash", "-c", f'"{trv}" --report <(seq 3) <(seq 4)'],
                                capture_output=True, text=True, timeout=harness.TIMEOUT)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("right_only=1", result.stdout)


if __name__ == "__main__":
    unittest.main()
