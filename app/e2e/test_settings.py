"""The settings window: opened with its key from the Home window, a setting
toggled by keyboard and one through the accessibility tree, each change read
back from settings.json; the command-line page chosen through the tree shows
the git commands as they are to be pasted, and its copy button, pressed, is
read as it reads on screen by a client that follows the focus."""

import json
import os
import subprocess
import time
import unittest

import harness
from focus_reader import FocusReader
from harness import (DesktopTestCase, activate, find_all, name_of, role_name, states_of,
                     wait_until)
from trv_support import comparison_windows, git, write

TABLES = "CSV / TSV 文件用表格对比打开"


class SettingsTest(DesktopTestCase, unittest.TestCase):
    def stored(self, app):
        path = app.profile.settings_file
        if not os.path.exists(path):
            return {}
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def test_a_setting_toggled_by_keyboard_lands_in_settings_json(self):
        app = self.launch()
        home = app.x_window("主页")
        self.desktop.press(home, "ctrl+comma")
        window = app.window("通用")
        checkbox = wait_until(
            lambda: next(iter(find_all(window, lambda a: name_of(a) == TABLES
                                       and role_name(a) == "check box")), None),
            "the table checkbox", describe=lambda: harness.describe_tree(window))
        self.assertIn("checked", states_of(checkbox))

        # Tab along the page until the checkbox has the focus, then Space.
        x_window = app.x_window("通用")
        for _ in range(8):
            if "focused" in states_of(checkbox):
                break
            self.desktop.press(x_window, "Tab")
            time.sleep(0.3)
        self.assertIn("focused", states_of(checkbox), harness.describe_tree(window))
        self.desktop.press(x_window, "space")
        wait_until(lambda: self.stored(app).get("openTablesAsTables") is False,
                   "openTablesAsTables false in settings.json",
                   describe=lambda: json.dumps(self.stored(app)))
        wait_until(lambda: "checked" not in states_of(checkbox), "the checkbox to clear")

        # And back on: the stored value follows.
        self.desktop.press(x_window, "space")
        wait_until(lambda: self.stored(app).get("openTablesAsTables") is True,
                   "openTablesAsTables true in settings.json",
                   describe=lambda: json.dumps(self.stored(app)))

    def control(self, window, roles, name):
        return wait_until(
            lambda: next(iter(harness.find_showing(window, lambda a: name_of(a) == name
                                       and role_name(a) in roles,
                                       max_depth=18)), None),
            f"the control {name!r}", describe=lambda: harness.describe_tree(window))

    def test_a_switch_and_a_page_toggled_through_the_accessibility_tree(self):
        app = self.launch()
        self.desktop.press(app.x_window("主页"), "ctrl+comma")
        window = app.window("通用")
        checkbox = self.control(window, ("check box",), TABLES)
        self.assertIn("checked", states_of(checkbox))
        activate(checkbox)  # the check box's toggle, as a screen reader does it
        wait_until(lambda: self.stored(app).get("openTablesAsTables") is False,
                   "openTablesAsTables false in settings.json",
                   describe=lambda: json.dumps(self.stored(app)))
        wait_until(lambda: "checked" not in states_of(checkbox), "the checkbox to clear")

        # The page button's toggle shows the command-line page.
        activate(self.control(window, ("push button", "toggle button", "check box"), "命令行"))
        drawn = self.drawn_snippets(app.window("命令行"))
        diff = next(t for t in drawn.values() if "difftool.tarvel.cmd" in t)
        self.assertIn('"$LOCAL" "$REMOTE"', diff)
        for snippet, text in drawn.items():
            self.assertEqual(text, snippet)
            self.assertNotIn("&quot;", text)
            self.assertNotIn("\u200b", text)

    def drawn_snippets(self, window):
        """The git commands of the command-line page: accessible name -> drawn text."""
        snippets = wait_until(
            lambda: [a for a in find_all(window, lambda a: role_name(a) == "text"
                                         and "git config" in (name_of(a) or ""), max_depth=18)]
            or None, "the git snippets", describe=lambda: harness.describe_tree(window))
        return {name_of(a): a.queryText().getText(0, -1).replace("\u2029", "\n")
                for a in snippets}

    def test_the_git_commands_shown_open_a_name_that_begins_with_a_dash(self):
        # git names the working-tree file as the repository does, "-dash.txt",
        # after the temporary copy of the committed one.
        app = self.launch()
        folder = self.temp_folder()
        env = dict(self.desktop.env)
        env.update({"GIT_CONFIG_GLOBAL": os.path.join(folder, "gitconfig"),
                    "GIT_CONFIG_NOSYSTEM": "1", "GIT_TERMINAL_PROMPT": "0",
                    "PATH": os.path.abspath(self.desktop.bin_dir) + os.pathsep + env["PATH"]})
        # Pasted into a shell as they are shown.
        self.desktop.press(app.x_window("主页"), "ctrl+comma")
        activate(self.control(app.window("通用"), ("push button", "toggle button", "check box"),
                              "命令行"))
        for snippet in self.drawn_snippets(app.window("命令行")).values():
            subprocess.run(["sh", "-e", "-c", snippet], env=env, check=True,
                           timeout=harness.TIMEOUT)
        repo = os.path.join(folder, "repo")
        os.mkdir(repo)
        git(repo, "init", "-q", "-b", "main", env=env)
        git(repo, "config", "user.name", "Tester", env=env)
        git(repo, "config", "user.email", "tester@example.invalid", env=env)
        write(os.path.join(repo, "-dash.txt"), b"one\ntwo\n")
        git(repo, "add", "--", "-dash.txt", env=env)
        git(repo, "commit", "-q", "-m", "base", env=env)
        write(os.path.join(repo, "-dash.txt"), b"one\nTWO\n")

        difftool = self.launch("-C", repo, "difftool", program="git", bin_dir="/usr/bin",
                               profile=app.profile,
                               extra_env={k: env[k] for k in ("GIT_CONFIG_GLOBAL",
                                                              "GIT_CONFIG_NOSYSTEM",
                                                              "GIT_TERMINAL_PROMPT", "PATH")})
        # git stops at once when trv refuses the name; it waits while the window is open.
        shown = wait_until(
            lambda: difftool.check_alive() or comparison_windows(app, "-dash.txt", "↔"),
            "the comparison of -dash.txt", describe=app.report)
        self.desktop.press(app.x_window(name_of(shown[0])), "ctrl+w")
        wait_until(lambda: not comparison_windows(app, "-dash.txt", "↔"),
                   "the window of -dash.txt to close", describe=app.report)
        self.assertEqual(difftool.wait_exit(), 0, difftool.log())

    def click(self, accessible):
        extents = accessible.queryComponent().getExtents(0)  # screen coordinates
        self.desktop.xdotool("mousemove", "--sync", str(extents.x + extents.width // 2),
                             str(extents.y + extents.height // 2))
        self.desktop.xdotool("click", "1")

    def test_the_copy_button_is_read_as_it_reads_on_screen(self):
        # A client that follows the focus and keeps what it has read, as
        # braille displays and magnifiers do; it asks for no name changes.
        reader = FocusReader(self)
        app = self.launch()
        app.activate_item(app.window("主页"), "Tarvel Compare", "设置…")
        self.click(self.control(app.window("通用"),
                                ("push button", "toggle button", "check box"), "命令行"))
        window = app.window("命令行")
        copies = wait_until(lambda: harness.find_showing(
            window, lambda a: role_name(a) == "push button" and name_of(a) == "复制",
            max_depth=18) or None, "the copy buttons", describe=lambda: harness.describe_tree(window))
        self.assertEqual(len(copies), 2, harness.describe_tree(window))

        # Tab along the page until a copy button has the focus: the reader
        # has read it as "复制" then. Neighbours in the focus chain differ,
        # so each Tab gives the reader a line.
        x_window = app.x_window("命令行")
        for _ in range(15):
            if reader.lines()[-1:] == [("push button", "复制")]:
                break
            count = len(reader.lines())
            self.desktop.press(x_window, "Tab")
            wait_until(lambda: len(reader.lines()) > count, "the reader to follow the focus",
                       describe=lambda: f"it read {reader.lines()!r}")
        self.assertEqual(reader.lines()[-1], ("push button", "复制"), reader.lines())
        pressed = [b for b in copies if "focused" in states_of(b)]
        self.assertEqual(len(pressed), 1, harness.describe_tree(window))

        # Space presses it: for 1.5 s it reads "已复制" on screen, then
        # "复制" again, and the reader reads each as it comes.
        before = len(reader.lines())
        self.desktop.press(x_window, "space")
        wait_until(lambda: reader.lines()[before:] == [("push button", "已复制"),
                                                       ("push button", "复制")],
                   "the reader to read the pressed button as 已复制, then as 复制 again",
                   describe=lambda: f"it read {reader.lines()!r}")
        harness._refresh(window)
        self.assertEqual([name_of(b) for b in copies], ["复制", "复制"])
        # The application sends the change itself and asks the registry for
        # nothing: a request of its own would make its bridge route every
        # key through the registry and back. Only the reader's request is
        # listed.
        listed = self.desktop._run(
            ["dbus-send", f"--bus={self.desktop.a11y_address}", "--print-reply",
             "--dest=org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
             "org.a11y.atspi.Registry.GetRegisteredEvents"]).stdout
        self.assertIn("Object:StateChanged:Focused", listed)
        self.assertEqual(listed.count("struct {"), 1, listed)


if __name__ == "__main__":
    unittest.main()
