"""Folder operations on real trees through the window's menus: copy and move
in both directions (with and without the confirmation sheet), move to the
Trash (seen by trash-list with the original path, and restorable), compare
contents (then `diff -r` finds the trees equal), synchronisation through its
preview (update equal to rsync -ru, mirror leaving nothing for diff -r and
rsync -n), rename, new folder, touch and exclude. Stopping operations is in
test_folder_operations_stop.py."""

import os
import shutil
import subprocess
import time
import unittest

import harness
from harness import (DesktopTestCase, activate, find_all, folder_outline, name_of, read_text,
                     role_name, wait_until, write_text)

TITLE = "L ↔ R"
COLUMNS = 7


def files_under(root):
    """Every file below a folder, by path."""
    found = []
    for folder, _, names in os.walk(root):
        found.extend(os.path.join(folder, n) for n in names)
    return found


class FolderWindowSteps(DesktopTestCase):
    """Two small trees and the steps that drive a folder window over them."""

    def setUp(self):
        folder = self.temp_folder()
        self.left = os.path.join(folder, "L")
        self.right = os.path.join(folder, "R")
        write_text(os.path.join(self.left, "same.txt"), "same\n")
        write_text(os.path.join(self.right, "same.txt"), "same\n")
        write_text(os.path.join(self.left, "changed.txt"), "left version\n")
        write_text(os.path.join(self.right, "changed.txt"), "right\n")
        write_text(os.path.join(self.left, "new.txt"), "ab")
        write_text(os.path.join(self.right, "right-only.txt"), "r\n")
        write_text(os.path.join(self.left, "tree", "a.txt"), "a\n")
        write_text(os.path.join(self.left, "tree", "inner", "b.txt"), "bb\n")
        write_text(os.path.join(self.right, "folder", "x.txt"), "x\n")
        write_text(os.path.join(self.right, "folder", "y.txt"), "y\n")

    # -- the window

    def open(self):
        # The operations' own rescans are what these tests watch; a refresh
        # set off by the test's own file changes (trash-restore, rsync) would
        # rebuild the rows under a click.
        profile = self.desktop.profile(settings={"autoRefresh": False})
        app = self.launch(self.left, self.right, profile=profile)
        window = app.window(TITLE)
        self.app, self.window, self.x_window = app, window, app.x_window(TITLE)
        wait_until(lambda: self.rows(), "the outline's rows",
                   describe=lambda: harness.describe_tree(window))
        return app

    def outline(self):
        return folder_outline(self.window)

    def cells(self):
        outline = self.outline()
        if outline is None:
            return []
        return [c for c in harness.children_of(outline) if role_name(c) == "table cell"]

    def rows(self):
        """The top-level rows as (left name, status, right name)."""
        return [(row[0], row[3], row[4]) for row in harness.folder_rows(self.outline(), COLUMNS)]

    def click(self, accessible, modifier=None):
        extents = accessible.queryComponent().getExtents(0)  # screen coordinates
        x = extents.x + extents.width // 2
        y = extents.y + extents.height // 2
        self.desktop.xdotool("mousemove", "--sync", str(x), str(y))
        if modifier:
            self.desktop.xdotool("keydown", modifier)
        self.desktop.xdotool("click", "1")
        if modifier:
            self.desktop.xdotool("keyup", modifier)

    def select(self, name, side="left"):
        """Selects the row of `name` with a click in the name column of a side,
        which makes that side active."""
        def cell():
            cells = self.cells()
            names = [name_of(c) for c in cells]
            for i in range(0, len(names) - 6, COLUMNS):
                if name in (names[i], names[i + 4]):
                    return cells[i + (0 if side == "left" else 4)]
            return None

        self.click(wait_until(cell, f"the row {name}", describe=lambda: str(self.rows())))
        time.sleep(0.2)

    def select_all(self):
        cells = self.cells()
        self.click(cells[0])
        self.click(cells[len(cells) - COLUMNS], "shift")
        time.sleep(0.2)

    KEYS = {"复制到右侧": "alt+Right", "复制到左侧": "alt+Left", "移动到右侧": "alt+End",
            "移动到左侧": "alt+Home", "比较内容": "ctrl+alt+k"}

    def act(self, item):
        """Runs an operation by its key."""
        self.desktop.press(self.x_window, self.KEYS[item])

    def context_item(self, name, side, downs):
        """Right-clicks the row of `name` on a side and picks the menu's
        enabled item number `downs` (1 is the first) with the keyboard: the
        context menu is a popup the accessibility tree does not list."""
        index = next(i for i, r in enumerate(self.rows()) if name in (r[0], r[2]))
        cell = self.cells()[index * COLUMNS + (0 if side == "left" else 4)]
        extents = cell.queryComponent().getExtents(0)
        self.desktop.xdotool("mousemove", "--sync", str(extents.x + extents.width // 2),
                             str(extents.y + extents.height // 2))
        self.desktop.xdotool("click", "3")
        time.sleep(1.0)  # the popup is not in the accessibility tree to wait for
        self.desktop.xdotool("key", "--delay", "80", *(["Down"] * downs), "Return")

    def press_in_sheet(self, keys):
        """Types keys into the window's sheet, the window in front."""
        def sheet():
            return [w for w in self.app.x_windows() if w != self.x_window]

        self.desktop.press(wait_until(sheet, "the sheet's window")[-1], keys)

    def button(self, title, timeout=harness.TIMEOUT):
        root = self.app.accessible()

        def lookup():
            found = harness.find_showing(root, lambda a: role_name(a) == "push button" and name_of(a) == title, max_depth=16)
            return found[0] if found else None

        return wait_until(lookup, f"the button {title!r}", timeout=timeout,
                          describe=lambda: harness.describe_tree(root))

    def shown(self, text):
        root = self.app.accessible()
        return harness.find_showing(root, lambda a: name_of(a) == text, max_depth=16)

    def status_starting(self, prefix):
        root = self.app.accessible()
        wait_until(lambda: harness.find_showing(root, lambda a: name_of(a).startswith(prefix), max_depth=16),
                   f"a status starting {prefix!r}", describe=lambda: harness.describe_tree(root))

    def status(self, text):
        wait_until(lambda: self.shown(text), f"the status {text!r}",
                   describe=lambda: harness.describe_tree(self.window))

    def trash_list(self):
        result = subprocess.run(["trash-list"], env=self.desktop.env, capture_output=True,
                                text=True, timeout=harness.TIMEOUT)
        return result.stdout

    def diff(self):
        return subprocess.run(["diff", "-r", self.left, self.right], capture_output=True,
                              text=True, timeout=harness.TIMEOUT)

    def open_preview(self):
        """Opens the synchronisation preview."""
        # The command waits for the scan to end: asked while one runs it only
        # beeps, so ask again until the preview shows.
        def preview():
            self.desktop.press(self.x_window, "ctrl+alt+y")
            try:
                return wait_until(lambda: self.shown("同步文件夹"), "the preview", timeout=5)
            except harness.HarnessError:
                return None

        wait_until(preview, "the synchronisation preview")

    def synchronise(self, mode, dismiss=True):
        """Synchronises through the preview in a mode (its radio title); the
        result sheet is closed unless `dismiss` is false."""
        self.open_preview()
        root = self.app.accessible()
        radio = wait_until(lambda: find_all(root, lambda a: role_name(a) == "radio button"
                                            and name_of(a) == mode, max_depth=16), mode)[0]
        activate(radio)

        def ready():
            return harness.find_showing(root, lambda a: name_of(a).startswith("已选 ") and " / " in name_of(a), max_depth=16)

        wait_until(ready, "the preview's summary", describe=lambda: harness.describe_tree(root))
        button = self.button("同步")
        wait_until(lambda: harness.is_enabled(button), "the sync button enabled",
                   describe=lambda: harness.describe_tree(root))
        activate(button)
        wait_until(lambda: self.shown("同步完成"), "the result sheet",
                   describe=lambda: harness.describe_tree(root))
        if not dismiss:
            return
        activate(self.button("好"))
        wait_until(lambda: not self.shown("同步完成"), "the result sheet gone")


class FolderOperationsTest(FolderWindowSteps, unittest.TestCase):
    def test_copy_move_trash_and_compare_on_real_trees(self):
        self.open()
        # One new file is copied without a question.
        self.select("new.txt")
        self.act("复制到右侧")
        wait_until(lambda: os.path.exists(os.path.join(self.right, "new.txt")), "new.txt copied")
        self.status("已复制到右侧：1 个文件，共 2 字节")
        self.assertEqual(read_text(os.path.join(self.right, "new.txt")), "ab")

        # An overwrite is confirmed first.
        self.select("changed.txt")
        self.act("复制到右侧")
        wait_until(lambda: self.shown("要复制到右侧吗？"), "the copy question")
        activate(self.button("复制"))
        wait_until(lambda: read_text(os.path.join(self.right, "changed.txt")) == "left version\n",
                   "changed.txt overwritten")
        self.status_starting("已复制到右侧：1 个文件，共 13 字节")

        # A folder of two files moves to the left; its source goes to the Trash.
        # Through the context menu this time.
        self.context_item("folder", "right", 2)  # 复制到左侧, 移动到左侧
        wait_until(lambda: self.shown("要移动到左侧吗？"), "the move question")
        activate(self.button("移动"))
        wait_until(lambda: not os.path.exists(os.path.join(self.right, "folder")), "folder moved")
        self.status_starting("已移动到左侧：")
        self.assertEqual(read_text(os.path.join(self.left, "folder", "y.txt")), "y\n")
        self.assertIn(os.path.join(self.right, "folder"), self.trash_list())

        # The right side's only file to the Trash, then restored from it.
        # 打开对比, 复制到左侧, 移动到左侧, 移到废纸篓（右侧）
        self.context_item("right-only.txt", "right", 4)
        wait_until(lambda: self.shown("要将“right-only.txt”移到废纸篓（右侧）吗？"),
                   "the Trash question")
        activate(self.button("移到废纸篓"))
        gone = os.path.join(self.right, "right-only.txt")
        wait_until(lambda: not os.path.exists(gone), "right-only.txt in the Trash")
        self.status("已将 1 项移到废纸篓（右侧）")
        self.assertIn(gone, self.trash_list())
        restored = subprocess.run(["trash-restore", gone], env=self.desktop.env, input="0\n",
                                  capture_output=True, text=True, timeout=harness.TIMEOUT)
        self.assertEqual(read_text(gone), "r\n", restored.stdout + restored.stderr)

        # Compare contents of the pair that is the same.
        self.select("same.txt")
        self.act("比较内容")
        self.status("内容比较完成")

        # Everything to the right, then everything to the left: equal trees.
        self.desktop.press(self.x_window, "ctrl+r")
        wait_until(lambda: any("right-only.txt" == r[2] for r in self.rows()), "the rescan")
        for item, question, verb in (("复制到右侧", "要复制到右侧吗？", "复制"),
                                     ("复制到左侧", "要复制到左侧吗？", "复制")):
            self.select_all()
            self.act(item)
            wait_until(lambda: self.shown(question), question)
            activate(self.button(verb))
            wait_until(lambda: not self.shown(question), "the sheet gone")
            time.sleep(0.5)
        wait_until(lambda: self.diff().returncode == 0, "diff -r finds the trees equal",
                   describe=lambda: self.diff().stdout)

    def test_mirror_and_update_through_the_preview(self):
        # Update left to right gives what rsync -ru gives on copies of the trees.
        old = time.time() - 3600
        os.utime(os.path.join(self.right, "changed.txt"), (old, old))
        copies = self.temp_folder()
        left2 = os.path.join(copies, "L")
        right2 = os.path.join(copies, "R")
        shutil.copytree(self.left, left2)
        shutil.copytree(self.right, right2)
        subprocess.run(["rsync", "-ru", left2 + "/", right2 + "/"], check=True,
                       timeout=harness.TIMEOUT)
        self.open()
        self.synchronise("更新：左 → 右")
        compared = subprocess.run(["diff", "-r", self.right, right2], capture_output=True,
                                  text=True, timeout=harness.TIMEOUT)
        self.assertEqual(compared.returncode, 0, compared.stdout)

        # Mirroring makes the right side equal to the left.
        self.synchronise("镜像：左 → 右")
        self.assertEqual(self.diff().returncode, 0, self.diff().stdout)
        listed = subprocess.run(["rsync", "-rc", "--delete", "-n", "--out-format=%n",
                                 self.left + "/", self.right + "/"], capture_output=True,
                                text=True, timeout=harness.TIMEOUT)
        self.assertEqual(listed.stdout.strip(), "", listed.stdout)

    def test_rename_new_folder_touch_and_exclude(self):
        self.open()
        # changed.txt's menu on the left, enabled items: 打开对比, 比较内容, 复制到右侧,
        # 复制到左侧, 移动到右侧, 移动到左侧, 移到废纸篓, 重命名, 新建文件夹,
        # 修改时间戳, 排除, 在文件管理器中显示.
        self.context_item("changed.txt", "left", 8)
        wait_until(lambda: self.shown("重命名（左侧）"), "the rename sheet")
        time.sleep(0.3)
        # The stem is selected: typing replaces it and keeps ".txt".
        self.desktop.xdotool("type", "--delay", "50", "renamed")
        self.desktop.xdotool("key", "Return")
        wait_until(lambda: os.path.exists(os.path.join(self.left, "renamed.txt")), "the rename")
        self.status("已重命名为“renamed.txt”（左侧）")

        # A new folder beside a selected top-level file, with the default name.
        self.select("same.txt")
        self.desktop.press(self.x_window, "ctrl+shift+n")
        wait_until(lambda: self.shown("新建文件夹（左侧）"), "the new-folder sheet")
        activate(self.button("新建"))
        wait_until(lambda: os.path.isdir(os.path.join(self.left, "未命名文件夹")), "the new folder")
        # Its row comes with the reload that ends the operation; a reload key
        # pressed before that would be refused.
        wait_until(lambda: any(row[0] == "未命名文件夹" for row in self.rows()),
                   "the new folder's row", describe=lambda: str(self.rows()))

        # same.txt's left time set to the right one's.
        old = time.time() - 7200
        os.utime(os.path.join(self.right, "same.txt"), (old, old))
        self.desktop.press(self.x_window, "ctrl+r")
        wait_until(lambda: ("same.txt", "不同", "same.txt") in self.rows(), "the rescan",
                   describe=lambda: str(self.rows()))
        self.context_item("same.txt", "left", 10)
        wait_until(lambda: self.shown("修改时间戳（左侧）"), "the touch sheet")
        root = self.app.accessible()
        activate(wait_until(lambda: find_all(root, lambda a: role_name(a) == "radio button"
                                             and name_of(a) == "与另一侧（右侧）一致",
                                             max_depth=16), "the match button")[0])
        activate(self.button("修改"))
        self.status("已修改 1 项的时间戳（左侧）")
        self.assertEqual(os.stat(os.path.join(self.left, "same.txt")).st_mtime_ns,
                         os.stat(os.path.join(self.right, "same.txt")).st_mtime_ns)

        # new.txt excluded by its name: gone from the outline after the rescan.
        # Its menu: 打开对比, 复制到右侧, 移动到右侧, 移到废纸篓, 重命名, 新建文件夹,
        # 修改时间戳, 排除.
        self.context_item("new.txt", "left", 8)
        wait_until(lambda: self.shown("排除"), "the exclude sheet")
        activate(self.button("排除并重新扫描"))
        self.status("已排除：new.txt")
        wait_until(lambda: not any("new.txt" in (r[0], r[2]) for r in self.rows()),
                   "new.txt gone from the outline", describe=lambda: str(self.rows()))

    def test_exclude_hides_the_chosen_name_whatever_white_space_ends_it(self):
        # Each name beside its namesake without the white space, both pairs
        # different; the pattern the sheet offers (the name's own, or its
        # extension's) must keep the white space the filter would trim.
        cases = [
            # chosen name, as the outline shows it, its namesake, pattern chosen
            (" notes.txt", '" notes.txt"', "notes.txt", "[ ]notes.txt"),
            ("draft.docx\u3000", "draft.docx<U+3000>", "draft.docx", "*.docx[\u3000]"),
            ("\u00a0memo.md", "<U+00A0>memo.md", "memo.md", "[\u00a0]memo.md"),
        ]
        for chosen, _, namesake, _ in cases:
            for name in (chosen, namesake):
                write_text(os.path.join(self.left, name), f"left {name}\n")
                write_text(os.path.join(self.right, name), "right\n")
        self.open()
        root = self.app.accessible()
        for chosen, shown, namesake, pattern in cases:
            with self.subTest(chosen=chosen):
                self.select(shown)
                self.app.activate_item(self.window, "操作", "排除…")
                box = wait_until(lambda: harness.find_showing(
                    root, lambda a: role_name(a) == "combo box" and name_of(a).endswith(
                        "的文件或文件夹")), "the exclude sheet's patterns",
                    describe=lambda: harness.describe_tree(root))[0]
                if not name_of(box).startswith(pattern + "    "):
                    self.click(box)
                    self.click(wait_until(lambda: next(iter(harness.find_showing(
                        root, lambda a: name_of(a).startswith(pattern + "    ")
                        and role_name(a) != "combo box")), None), f"the offer of {pattern!r}",
                        describe=lambda: harness.describe_tree(root)))
                wait_until(lambda: name_of(box).startswith(pattern + "    "),
                           f"{pattern!r} chosen", describe=lambda: name_of(box))
                activate(self.button("排除并重新扫描"))
                wait_until(lambda: self.rows() and shown not in (r[0] for r in self.rows()),
                           f"{shown} gone from the outline", describe=lambda: str(self.rows()))
                self.assertIn((namesake, "不同", namesake), self.rows())
        # Nothing else went.
        self.assertEqual({r[0] or r[2] for r in self.rows()},
                         {"changed.txt", "folder", "new.txt", "right-only.txt", "same.txt",
                          "tree", "notes.txt", "draft.docx", "memo.md"})

class VolumeTrashTest(FolderWindowSteps, unittest.TestCase):
    """The right folder is the top of a volume of its own (a small tmpfs, as a
    USB stick would be): its Trash is no part of the comparison, and a full
    volume makes the Trash step fail with its reason."""

    def setUp(self):
        folder = self.temp_folder()
        right = os.path.join(folder, "R")
        os.makedirs(right)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", right],
                                 capture_output=True, text=True, timeout=harness.TIMEOUT)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", right], timeout=harness.TIMEOUT)
        # The usual pair, its right side moved onto the volume.
        super().setUp()
        shutil.copytree(self.left, os.path.join(folder, "L"))
        shutil.copytree(self.right, right, dirs_exist_ok=True)
        self.left, self.right = os.path.join(folder, "L"), right

    def rescan_until(self, name):
        self.desktop.press(self.x_window, "ctrl+r")
        wait_until(lambda: any(name == r[2] for r in self.rows()), f"the row {name}",
                   describe=lambda: str(self.rows()))

    def test_volume_trash_is_left_out_and_a_full_volume_fails(self):
        self.open()
        # 打开对比, 复制到左侧, 移动到左侧, 移到废纸篓（右侧）
        self.context_item("right-only.txt", "right", 4)
        wait_until(lambda: self.shown("要将“right-only.txt”移到废纸篓（右侧）吗？"),
                   "the Trash question")
        activate(self.button("移到废纸篓"))
        self.status("已将 1 项移到废纸篓（右侧）")
        trash = os.path.join(self.right, f".Trash-{os.getuid()}")
        self.assertEqual(read_text(os.path.join(trash, "files", "right-only.txt")), "r\n")
        write_text(os.path.join(self.right, "marker.txt"), "m")
        self.rescan_until("marker.txt")
        self.assertFalse([r for r in self.rows() if r[2].startswith(".Trash")], self.rows())

        # The volume full: the step fails, nothing is offered for deletion.
        filler = os.open(os.path.join(self.right, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while True:
                os.write(filler, b"x" * 4096)
        except OSError:
            pass
        finally:
            os.close(filler)
        self.rescan_until("filler")
        self.context_item("marker.txt", "right", 4)
        wait_until(lambda: self.shown("要将“marker.txt”移到废纸篓（右侧）吗？"),
                   "the Trash question")
        activate(self.button("移到废纸篓"))
        wait_until(lambda: self.shown("无法移到废纸篓"), "the failure's result",
                   describe=lambda: harness.describe_tree(self.app.accessible()))
        self.assertFalse(self.shown("右侧的以下 1 项无法移到废纸篓（例如网络卷）。要永久删除吗？"))
        self.assertEqual(read_text(os.path.join(self.right, "marker.txt")), "m")



class AutomaticRefreshTest(FolderWindowSteps, unittest.TestCase):
    """With automatic refresh on: a pair compared by content keeps its 相同
    through the rescans made after the window's own copy and after another
    program's change, while neither of its files changed; the HTML report is
    the tree as it stood when it was asked for."""

    def setUp(self):
        folder = self.temp_folder()
        self.left = os.path.join(folder, "L")
        self.right = os.path.join(folder, "R")
        for side, seconds in ((self.left, 0), (self.right, 10)):
            path = os.path.join(side, "p.txt")
            write_text(path, "same\n")
            os.utime(path, (1_577_836_800 + seconds, 1_577_836_800 + seconds))
        write_text(os.path.join(self.left, "x.txt"), "x\n")

    def status_of(self, name):
        return next((r[1] for r in self.rows() if name in (r[0], r[2])), None)

    def test_a_content_result_outlives_the_windows_rescans(self):
        profile = self.desktop.profile(settings={"autoRefresh": True})
        app = self.launch(self.left, self.right, profile=profile)
        self.app, self.window, self.x_window = app, app.window(TITLE), app.x_window(TITLE)
        # The times differ: the quick comparison calls the pair different.
        wait_until(lambda: self.status_of("p.txt") == "不同", "p.txt different by its times",
                   describe=lambda: str(self.rows()))
        self.select("p.txt")
        self.act("比较内容")
        wait_until(lambda: self.status_of("p.txt") == "相同", "p.txt equal by content",
                   describe=lambda: str(self.rows()))

        self.select("x.txt")
        self.act("复制到右侧")
        wait_until(lambda: os.path.exists(os.path.join(self.right, "x.txt")), "x.txt copied")
        self.status("已复制到右侧：1 个文件，共 2 字节")
        # Another program adds a file; the row it brings shows that the
        # window rescanned, after the rescan the copy's writes set off.
        write_text(os.path.join(self.left, "new.txt"), "n\n")
        wait_until(lambda: self.status_of("new.txt") is not None, "the rescan showing new.txt",
                   describe=lambda: str(self.rows()))
        self.assertEqual(self.status_of("p.txt"), "相同", str(self.rows()))

        # A file rewritten with a new time is compared afresh.
        path = os.path.join(self.right, "p.txt")
        write_text(path, "other\n")
        wait_until(lambda: self.status_of("p.txt") == "不同", "p.txt different again",
                   describe=lambda: str(self.rows()))

    def test_the_html_report_is_the_tree_as_it_stood_at_the_command(self):
        profile = self.desktop.profile(settings={"autoRefresh": True})
        app = self.launch(self.left, self.right, profile=profile)
        self.app, self.window, self.x_window = app, app.window(TITLE), app.x_window(TITLE)
        wait_until(lambda: self.status_of("x.txt") is not None, "the rows",
                   describe=lambda: str(self.rows()))
        app.activate_item(self.window, "文件", "导出 HTML 报告…")
        # A file added while the panel is up is not in the report; the
        # window shows it once the panel is gone.
        write_text(os.path.join(self.left, "later.txt"), "l\n")
        target = os.path.join(os.path.dirname(self.left), "report.html")
        app.save_through_panel("导出 HTML 报告…", "导出", target)
        self.status("HTML 报告已导出")
        html = read_text(target)
        self.assertIn("<html", html)
        self.assertIn("x.txt", html)
        self.assertIn("p.txt", html)
        self.assertNotIn("later.txt", html)
        wait_until(lambda: self.status_of("later.txt") is not None, "the rescan showing later.txt",
                   describe=lambda: str(self.rows()))

if __name__ == "__main__":
    unittest.main()
