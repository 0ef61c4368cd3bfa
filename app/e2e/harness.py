"""A private desktop for end-to-end tests of TarvelCompare.

A Desktop starts its own X display (Xvfb), a window manager (openbox), a
session bus and the accessibility bus, all in a private temporary folder
that also holds HOME and XDG_RUNTIME_DIR. Tests launch the real binaries in
it, find windows, menus and items in the accessibility tree by their names,
press keys with xdotool and read pixels from screenshots.

libatspi keeps the first accessibility bus it finds for the life of the
process, so a process has one Desktop, shared by its tests (shared_desktop();
DesktopTestCase uses it). Tests keep apart through profiles: each launch gets
its own settings file and sockets unless it asks to share another's. CTest
runs each test file in its own process, hence on its own display.

Everything started here is stopped by Desktop.close() (at the latest when the
process exits), including processes that daemonised themselves (this process
becomes their subreaper); the direct children also get SIGTERM should this
process die without cleaning up.

Only Debian's python3 and python3-pyatspi are needed.
"""

import atexit
import contextlib
import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import warnings

# Generous: the binaries under test are built with sanitizers and CTest runs
# many tests at once. Counted in machine time (see Deadline).
TIMEOUT = float(os.environ.get("TARVEL_E2E_TIMEOUT", "40"))

# Characters that are more than one UTF-16 unit or more than one code point
# and shown as one: an emoji, a joined emoji sequence, a flag, a CJK
# Extension B character, a letter with two combining marks.
WIDE_CHARACTERS = ["\U0001F600", "\U0001F469\u200D\U0001F4BB", "\U0001F1E8\U0001F1F3",
                   "\U00020000", "e\u0301\u0323"]

# The Japanese encodings a file is read in, with Python's codec for each,
# and characters they have no bytes for but only for look-alikes (\ ~ －),
# which a save that wrote them would put in their place.
JAPANESE_ENCODINGS = {"Shift_JIS": "shift_jis", "EUC-JP": "euc_jp"}
JAPANESE_TEXT = "日本語のテキストです"
LOOK_ALIKES = "\u00A5\u203E\u2212"

APP_NAME = "TarvelCompare"
MENU_ROLES = ("menu item", "check menu item", "radio menu item", "menu")
# Top-level objects of an application that are not windows a user switches to.
NOT_WINDOW_ROLES = ("popup menu", "menu", "tool tip")


class HarnessError(AssertionError):
    """A failed lookup or wait; the message carries what was seen instead."""


def write_text(path, text):
    """Writes UTF-8 text to a file, making the folders on the way."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def busy_factor():
    """How many times more runnable tasks than cores the machine has now, at
    least 1 (the load average of the last minute over the cores this process
    may use)."""
    try:
        cores = len(os.sched_getaffinity(0)) or 1
        return max(1.0, os.getloadavg()[0] / cores)
    except OSError:
        return 1.0


class Deadline:
    """A limit on a wait, counted in machine time: a second of wall time
    while the machine runs N times as many tasks as it has cores counts as
    1/N s. The limits only end a hung run; a state that comes late on a
    crowded machine (CTest runs three times as many tests as cores, beside
    other work) is still a state that came."""

    def __init__(self, seconds):
        self.seconds = seconds
        self._used = 0.0
        self._last = time.monotonic()

    def _advance(self):
        now = time.monotonic()
        self._used += (now - self._last) / busy_factor()
        self._last = now

    def used(self):
        """Machine seconds since the deadline was set."""
        self._advance()
        return self._used

    def left(self):
        """Wall seconds to wait at most before asking again (0 when passed):
        the machine seconds left at today's load, and never more than a
        quarter of a second, so a change of load is seen."""
        left = self.seconds - self.used()
        return 0.0 if left <= 0 else min(left * busy_factor(), 0.25)

    def passed(self):
        return self.used() >= self.seconds


def wait_until(predicate, what, timeout=TIMEOUT, describe=None):
    """Polls predicate until it returns a true value, which is returned.

    On timeout (machine time, see Deadline) raises HarnessError naming
    `what`, followed by describe()'s text (for instance the accessibility
    tree) when given.
    """
    deadline = Deadline(timeout)
    interval = 0.02
    while True:
        value = predicate()
        if value:
            return value
        if deadline.passed():
            message = f"timed out after {timeout:g} s waiting for {what}"
            if describe is not None:
                try:
                    message += "\n" + describe()
                except Exception as error:  # the report must not hide the timeout
                    message += f"\n(no description: {error!r})"
            raise HarnessError(message)
        time.sleep(interval)
        interval = min(interval * 1.5, 0.25)


# ---------------------------------------------------------------------------
# Processes


_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36
_libc = ctypes.CDLL(None, use_errno=True)


def _become_subreaper():
    # Daemons started by the buses (the accessibility registry, the
    # accessibility bus itself) detach from their parents; as subreaper this
    # process inherits them and can end them.
    _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def _end_with_parent():
    # Runs in the child before exec: a harness killed outright (a CTest
    # timeout) still takes its display and buses with it.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def _descendants(root):
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: fields follow the last ")".
        fields = stat[stat.rfind(b")") + 2:].split()
        parents.setdefault(int(fields[1]), []).append(int(entry))
    found, queue = [], [root]
    while queue:
        for child in parents.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def _reap_orphans():
    """Reaps exited orphans handed to this process (Popen children are waited already)."""
    for pid in _descendants(os.getpid()):
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass


def _stop(proc, grace):
    if proc.poll() is not None:
        return
    try:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    except ProcessLookupError:
        proc.wait()


def _read_line(fd, timeout, what):
    """Reads one line from a pipe, waiting at most `timeout` seconds."""
    data = b""
    deadline = Deadline(timeout)
    while not data.endswith(b"\n"):
        if not select.select([fd], [], [], deadline.left())[0]:
            if deadline.passed():
                raise HarnessError(f"timed out after {timeout:g} s waiting for {what}")
            continue
        chunk = os.read(fd, 256)
        if not chunk:
            raise HarnessError(f"{what}: the process ended without answering")
        data += chunk
    return data.decode().strip()


# ---------------------------------------------------------------------------
# Accessibility tree


def _pyatspi():
    # Imported only once the buses exist: libatspi finds its bus when first used.
    # (Its GObject importer predates Python 3.4's module protocol and warns.)
    warnings.filterwarnings("ignore", category=ImportWarning)
    # pyatspi calls libatspi functions that newer releases deprecate.
    warnings.filterwarnings("ignore", category=DeprecationWarning, module=r"pyatspi\b")
    import pyatspi
    from gi.repository import Atspi

    # libatspi gives an application 800 ms to answer once it has run for 15 s;
    # a sanitized build on a busy machine can take longer, and a call that
    # timed out (an action above all) may still be carried out later.
    milliseconds = int(TIMEOUT * 1000)
    Atspi.set_timeout(milliseconds, milliseconds)
    return pyatspi


def _refresh(accessible):
    """Drops libatspi's cached names, states and children below `accessible`.

    Nothing here runs libatspi's main loop, so the change events that would
    update its cache are never read; every lookup asks the application again.
    """
    from gi.repository import GLib

    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)
    try:
        accessible.clear_cache()
    except Exception:
        pass


def _safe(call, default=None):
    # Objects vanish while they are read (a menu closing, a window going away).
    try:
        return call()
    except Exception:
        return default


def role_name(accessible):
    return _safe(accessible.getRoleName, "?")


def name_of(accessible):
    return _safe(lambda: accessible.name, "") or ""


def states_of(accessible):
    pyatspi = _pyatspi()
    state_set = _safe(accessible.getState)
    if state_set is None:
        return set()
    return {pyatspi.stateToString(s) for s in state_set.getStates()}


def children_of(accessible):
    count = _safe(lambda: accessible.childCount, 0) or 0
    result = []
    for index in range(count):
        child = _safe(lambda: accessible.getChildAtIndex(index))
        if child is not None:
            result.append(child)
    return result


def folder_rows(outline, columns=7):
    """The rows a folder window's outline shows, each as its cells' names:
    left name, size and date, the status, right name, size and date."""
    if outline is None:
        return []
    cells = [name_of(c) for c in children_of(outline) if role_name(c) == "table cell"]
    return [cells[i:i + columns] for i in range(0, len(cells) - columns + 1, columns)]


def is_enabled(accessible):
    return "enabled" in states_of(accessible)


def is_showing(accessible):
    states = states_of(accessible)
    return "showing" in states and "visible" in states


def describe_tree(accessible, depth=0, max_depth=12, lines=None):
    """The subtree as indented lines: role, name, states."""
    if lines is None:
        lines = []
    states = ",".join(sorted(states_of(accessible) & {
        "enabled", "showing", "visible", "active", "focused", "checked", "modal"}))
    lines.append(f"{'  ' * depth}[{role_name(accessible)}] {name_of(accessible)!r} {{{states}}}")
    if depth < max_depth:
        for child in children_of(accessible):
            describe_tree(child, depth + 1, max_depth, lines)
    return "\n".join(lines)


def find_all(root, match, max_depth=12):
    """Descendants of root (not root itself) for which match(accessible) holds."""
    found = []

    def walk(node, depth):
        if depth > max_depth:
            return
        for child in children_of(node):
            if match(child):
                found.append(child)
            walk(child, depth + 1)

    walk(root, 1)
    return found


def find_showing(root, match, max_depth=16):
    """Like find_all, over what is on screen only.

    Hidden subtrees (closed menus, pages of a stack) are not entered, so a
    poll costs a few calls instead of one per menu item: a short-lived status
    message is not missed while the machine is busy.
    """
    found = []

    def walk(node, depth):
        if depth > max_depth:
            return
        for child in children_of(node):
            if not is_showing(child):
                continue
            if match(child):
                found.append(child)
            walk(child, depth + 1)

    walk(root, 1)
    return found


def shown_popup(window, name):
    """The popup `name` shown in `window`'s tree, once it is there (not the
    button or the heading of the same name); its controls are below it."""
    return wait_until(lambda: next(iter(find_showing(
        window, lambda a: name_of(a) == name and role_name(a) not in ("push button", "label"))),
        None), f"the popup {name!r} in the window's tree", describe=lambda: describe_tree(window))


def folder_outline(window):
    """The folder window's outline (its tree of rows), or None while it has
    none."""
    found = find_all(window, lambda a: role_name(a) == "tree" and name_of(a) == "文件夹对比")
    return found[0] if found else None


def selected_rows(window):
    """The count of selected rows in the folder window's status line, as
    shown, or None while it shows none."""
    found = find_showing(window, lambda a: name_of(a).startswith("已选 "), max_depth=16)
    return name_of(found[0]).split(" ")[1] if found else None


def status_caret(window):
    """(line, column) of the caret as the window's status line shows it
    ("行 N，列 M"), or None while it shows none."""
    pattern = re.compile(r"行 (\d+)，列 (\d+)")
    found = find_showing(window, lambda a: pattern.search(name_of(a)) is not None)
    if not found:
        return None
    match = pattern.search(name_of(found[0]))
    return int(match[1]), int(match[2])


def activate(accessible):
    """Runs the accessible's default action (press, click, activate)."""
    action = _safe(accessible.queryAction)
    if action is None or action.nActions == 0:
        raise HarnessError(f"{role_name(accessible)} {name_of(accessible)!r} has no action")
    names = [action.getName(i).lower() for i in range(action.nActions)]
    for wanted in ("press", "click", "activate", "toggle"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    action.doAction(0)


# ---------------------------------------------------------------------------
# Screenshots


class Heard:
    """The accessibility events of the given types heard while it is open, as
    a screen reader hears them: (type, role of the source, name of the
    source, detail1) each. heard() first lets libatspi deliver what has
    arrived; close() stops listening."""

    def __init__(self, *types):
        self._pyatspi = _pyatspi()
        self._types = types
        self.events = []
        self._pyatspi.Registry.registerEventListener(self._hear, *types)

    def _hear(self, event):
        self.events.append((event.type, role_name(event.source), name_of(event.source),
                            event.detail1))

    def heard(self):
        from gi.repository import GLib

        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        return list(self.events)

    def close(self):
        self._pyatspi.Registry.deregisterEventListener(self._hear, *self._types)


class Image:
    """An RGB picture read from a binary PPM."""

    def __init__(self, ppm):
        # P6 header: magic, width, height, maxval, each separated by whitespace
        # (comments do not occur in ImageMagick's output).
        fields, pos = [], 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not ppm[pos:pos + 1].isspace():
                pos += 1
            fields.append(ppm[start:pos])
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise HarnessError(f"unexpected picture header {fields!r}")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[pos + 1:]

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return tuple(self.pixels[at:at + 3])

    def median_luma(self, x, y, width, height, step=4):
        """Median brightness (0-255) of a rectangle, sampled on a grid."""
        values = []
        for py in range(max(y, 0), min(y + height, self.height), step):
            for px in range(max(x, 0), min(x + width, self.width), step):
                r, g, b = self.pixel(px, py)
                values.append((299 * r + 587 * g + 114 * b) // 1000)
        if not values:
            raise HarnessError(f"rectangle {x},{y} {width}x{height} lies outside the screen")
        values.sort()
        return values[len(values) // 2]


# ---------------------------------------------------------------------------
# The desktop


class Profile:
    """The files one application instance reads: settings and sockets.

    Launches sharing a profile talk to each other (single instance); each
    new profile gets a fresh instance.
    """

    def __init__(self, folder, settings=None):
        self.folder = folder
        os.makedirs(folder, mode=0o700)
        self.settings_file = os.path.join(folder, "settings.json")
        self.instance_socket = os.path.join(folder, "instance.sock")
        self.engine_socket = os.path.join(folder, "trv.sock")
        if settings is not None:
            with open(self.settings_file, "w", encoding="utf-8") as f:
                json.dump(settings, f)

    def env(self):
        return {
            "TARVEL_SETTINGS_FILE": self.settings_file,
            "TARVEL_INSTANCE_SOCKET": self.instance_socket,
            "TARVEL_SOCKET": self.engine_socket,
        }

    def instance_listening(self):
        """True once an instance accepts connections on the instance socket."""
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(self.instance_socket)
            return True
        except OSError:
            return False
        finally:
            probe.close()


class App:
    """One launched process of the application (or of trv)."""

    def __init__(self, desktop, proc, profile, log_path, argv):
        self.desktop = desktop
        self.proc = proc
        self.profile = profile
        self.log_path = log_path
        self.argv = argv

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def log(self, tail=60):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except OSError:
            return ""
        return "\n".join(lines[-tail:])

    def wait_exit(self, timeout=TIMEOUT):
        deadline = Deadline(timeout)
        while True:
            try:
                return self.proc.wait(timeout=max(deadline.left(), 0.01))
            except subprocess.TimeoutExpired:
                if deadline.passed():
                    raise HarnessError(f"{self.argv} still running after {timeout:g} s\n"
                                       f"--- its output:\n{self.log()}") from None

    def kill(self):
        _stop(self.proc, grace=5)

    # -- accessibility

    def accessible(self, timeout=TIMEOUT):
        """The application object in the accessibility tree (matched by process id)."""
        desktop = _pyatspi().Registry.getDesktop(0)

        def lookup():
            self.check_alive()
            _refresh(desktop)
            for candidate in children_of(desktop):
                if _safe(candidate.get_process_id) == self.pid:
                    return candidate
            return None

        return wait_until(lookup, f"process {self.pid} in the accessibility tree", timeout,
                          describe=lambda: "applications seen: " + ", ".join(
                              f"{name_of(a)!r}" for a in children_of(desktop)))

    def tree(self):
        app = self.accessible(timeout=5)
        _refresh(app)
        return describe_tree(app)

    def windows(self, name=None, showing=True):
        app = self.accessible()
        _refresh(app)
        # Every child of the application is a top-level window, whatever its
        # role (frame, dialog, alert; a plain widget shown as a window is a
        # "filler").
        return [w for w in children_of(app)
                if role_name(w) not in NOT_WINDOW_ROLES
                and (name is None or name_of(w) == name)
                and (not showing or is_showing(w))]

    def window(self, name, timeout=TIMEOUT):
        """The shown top-level window with this accessible name (its title)."""
        found = wait_until(lambda: self.check_alive() or self.windows(name),
                           f"a shown window named {name!r}", timeout, describe=self.report)
        return found[0]

    def menu_bar(self, window):
        bars = find_all(window, lambda a: role_name(a) == "menu bar", max_depth=4)
        if not bars:
            raise HarnessError(
                f"no menu bar in window {name_of(window)!r}\n{describe_tree(window)}")
        return bars[0]

    def menus(self, window):
        """Names of the menu bar's menus, in order."""
        bar = self.menu_bar(window)
        _refresh(bar)
        return [name_of(m) for m in children_of(bar)]

    def menu(self, window, title):
        bar = self.menu_bar(window)
        _refresh(bar)
        for candidate in children_of(bar):
            if name_of(candidate) == title:
                return candidate
        raise HarnessError(f"no menu {title!r} in the menu bar\n{describe_tree(bar, max_depth=1)}")

    def menu_item(self, window, menu_title, item_title):
        """The item named item_title anywhere below the menu menu_title."""
        menu = self.menu(window, menu_title)
        _refresh(menu)
        items = find_all(menu, lambda a: role_name(a) in MENU_ROLES and name_of(a) == item_title,
                         max_depth=3)
        if not items:
            raise HarnessError(
                f"no item {item_title!r} in menu {menu_title!r}\n"
                + describe_tree(menu, max_depth=3))
        return items[0]

    def open_menu(self, window, title):
        """Opens a menu of the menu bar, as a click would; returns its shown popup."""
        menu = self.menu(window, title)
        activate(menu)

        def shown_popup():
            _refresh(menu)
            popups = [c for c in children_of(menu) if role_name(c) == "popup menu"]
            return next((p for p in popups if is_showing(p)), None)

        return wait_until(shown_popup, f"menu {title!r} to open",
                          describe=lambda: describe_tree(menu, max_depth=2))

    def shown_popups(self, window):
        bar = self.menu_bar(window)
        _refresh(bar)
        return [p for p in find_all(bar, lambda a: role_name(a) == "popup menu", max_depth=4)
                if is_showing(p)]

    def close_menus(self, window):
        """Closes open menus with Escape, one level per key."""
        for _ in range(5):
            shown = len(self.shown_popups(window))
            if not shown:
                return
            self.desktop.xdotool("key", "Escape")
            wait_until(lambda: len(self.shown_popups(window)) < shown, "a menu to close",
                       describe=lambda: describe_tree(self.menu_bar(window), max_depth=2))
        raise HarnessError("menus stay open after five Escape keys\n"
                           + describe_tree(self.menu_bar(window), max_depth=2))

    def activate_item(self, window, menu_title, item_title):
        """Opens the menu and activates the item, which must be enabled."""
        self.open_menu(window, menu_title)
        item = self.menu_item(window, menu_title, item_title)
        if not is_enabled(item):
            self.close_menus(window)
            raise HarnessError(f"item {item_title!r} of menu {menu_title!r} is disabled\n"
                               + describe_tree(self.menu(window, menu_title), max_depth=2))
        activate(item)

    def save_through_panel(self, title, button, path):
        """Types `path` into the name field of the save panel titled `title`
        over what it proposes, then Return once the whole path stands in the
        field and the accept button named `button` is enabled (any button
        state when `button` is None: the panel's own reading of the field
        sets it, and a name it reads otherwise may leave it off).

        The keys wait until the application itself has given the field focus:
        typed before that, the panel keeps a folder the path passes through
        selected in its list, and its button then opens that folder instead.
        Also serves the open panels; returns the field.
        """
        panel = self.x_window(title)
        tree = self.window(title)
        self.desktop.xdotool("windowactivate", "--sync", str(panel))
        field = wait_until(
            lambda: next(iter(find_all(tree, lambda a: role_name(a) == "text"
                                       and "focused" in states_of(a))), None),
            "the panel's name field with the keys", describe=lambda: describe_tree(tree))
        self.desktop.xdotool("key", "--clearmodifiers", "ctrl+a")
        self.desktop.xdotool("type", "--delay", "20", path)

        def ready():
            if field.queryText().getText(0, -1) != path:
                return False
            if button is None:
                return True
            buttons = find_all(tree, lambda a: role_name(a) == "push button"
                               and name_of(a) == button)
            return bool(buttons) and is_enabled(buttons[0])

        wait_until(ready, f"the whole path typed and the {button} button",
                   describe=lambda: repr(field.queryText().getText(0, -1)) + "\n"
                   + describe_tree(tree))
        self.desktop.xdotool("key", "--clearmodifiers", "Return")
        return field

    def check_alive(self):
        if not self.running():
            raise HarnessError(f"{self.argv} ended with status {self.proc.returncode}\n"
                               f"--- its output:\n{self.log()}")
        return None

    def report(self):
        parts = []
        try:
            parts.append(self.tree())
        except HarnessError as error:
            parts.append(str(error))
        parts.append(f"--- output of process {self.pid}:\n{self.log()}")
        return "\n".join(parts)

    # -- X windows

    def x_windows(self, name=None):
        """X ids of this process's viewable top-level windows."""
        # Anchored: xdotool matches names as POSIX extended regular expressions.
        pattern = "^" + re.sub(r"([][.^$*+?(){}|\\])", r"\\\1", name) + "$" if name else ""
        args = ["search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name", pattern]
        out = self.desktop.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def x_window(self, name, timeout=TIMEOUT):
        found = wait_until(lambda: self.check_alive() or self.x_windows(name),
                           f"a viewable X window named {name!r}", timeout, describe=self.report)
        return found[0]


class Desktop:
    """A private X display, window manager, session and accessibility buses."""

    _started = False

    def __init__(self, bin_dir=None, width=1280, height=1024):
        self.bin_dir = bin_dir or os.environ.get("TARVEL_BIN")
        if not self.bin_dir:
            raise HarnessError("TARVEL_BIN must name the folder holding TarvelCompare and trv")
        self.width, self.height = width, height
        self.procs = []
        self.apps = []
        self.root = None
        self.env = None
        self._profiles = 0

    # -- life cycle

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self):
        if Desktop._started:
            raise HarnessError("one Desktop per process (libatspi keeps its first bus): "
                               "use shared_desktop()")
        Desktop._started = True
        _become_subreaper()
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        # Short path: socket paths must stay under 108 bytes.
        self.root = tempfile.mkdtemp(prefix="tarvel-e2e-", dir="/tmp")
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "runtime")
        for folder in (home, runtime):
            os.mkdir(folder, 0o700)
        env = {k: v for k, v in os.environ.items() if k not in (
            "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
            "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM",
            "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR",
            "TARVEL_SETTINGS_FILE", "TARVEL_INSTANCE_SOCKET", "TARVEL_SOCKET")}
        env.update({
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XAUTHORITY": os.path.join(self.root, "Xauthority"),
            "LANG": "C.UTF-8",
        })
        self.env = env

        # X display: the server trusts the cookie whatever display number it
        # ends up with; clients get the entry for that number afterwards.
        cookie = os.urandom(16).hex()
        self._run(["xauth", "-q", "-f", env["XAUTHORITY"], "add", ":0", ".", cookie])
        read_fd, write_fd = os.pipe()
        try:
            self._spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                         f"{self.width}x{self.height}x24", "-nolisten", "tcp",
                         "-auth", env["XAUTHORITY"], "-noreset"], "Xvfb", pass_fds=(write_fd,))
            os.close(write_fd)
            write_fd = None
            number = _read_line(read_fd, TIMEOUT, "Xvfb's display number")
        finally:
            os.close(read_fd)
            if write_fd is not None:
                os.close(write_fd)
        env["DISPLAY"] = f":{number}"
        self._run(["xauth", "-q", "-f", env["XAUTHORITY"], "add", env["DISPLAY"], ".", cookie])

        # Session bus; activated services inherit its environment (the display).
        read_fd, write_fd = os.pipe()
        try:
            self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                         f"--print-address={write_fd}"], "dbus", pass_fds=(write_fd,))
            os.close(write_fd)
            write_fd = None
            env["DBUS_SESSION_BUS_ADDRESS"] = _read_line(read_fd, TIMEOUT,
                                                         "the session bus address")
        finally:
            os.close(read_fd)
            if write_fd is not None:
                os.close(write_fd)

        wm = self._spawn(["openbox", "--sm-disable"], "openbox")
        wait_until(lambda: self._wm_running(wm), "openbox to manage the display")

        # The accessibility bus. Its launcher is kept away from the display:
        # given one, it also publishes the bus address on the root window, and
        # Qt 6.4 then connects during its own start-up, before it listens for
        # the "enabled" change, and never registers the application. Without
        # it Qt asks the session bus for the address and registers.
        launcher_env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "XAUTHORITY")}
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], "at-spi",
                    env=launcher_env)
        # Waits for the name without activating it, which would start a second launcher.
        wait_until(self._a11y_launcher_running, "the accessibility bus launcher")
        # Not for the launched programs: Qt 6.4 has the same fault with an
        # address from the environment as with one from the display.
        self.a11y_address = wait_until(self._a11y_address, "the accessibility bus")

        # This process reads the tree through the same buses.
        for key in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            os.environ[key] = env[key]
        os.environ["AT_SPI_BUS_ADDRESS"] = self.a11y_address

    def close(self):
        for app in reversed(self.apps):
            _stop(app.proc, grace=5)
        for proc in reversed(self.procs):
            _stop(proc, grace=3)
        # Whatever detached itself and came back to us as orphans.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            left = [pid for pid in _descendants(os.getpid()) if _alive(pid)]
            if not left:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.05)
            _reap_orphans()
        _reap_orphans()
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None
        self.procs, self.apps = [], []

    # -- processes

    def _log(self, label):
        # Each process gets its own log, kept until the desktop closes.
        fd, path = tempfile.mkstemp(prefix=f"{label}-", suffix=".log", dir=self.root)
        return fd, path

    def _spawn(self, argv, label, env=None, **kwargs):
        fd, path = self._log(label)
        try:
            proc = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL,
                                    stdout=fd, stderr=fd, preexec_fn=_end_with_parent,
                                    **kwargs)
        finally:
            os.close(fd)
        proc.log_path = path
        self.procs.append(proc)
        return proc

    def _run(self, argv, check=True, timeout=TIMEOUT):
        result = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True,
                                timeout=timeout * busy_factor())
        if check and result.returncode != 0:
            raise HarnessError(f"{argv} failed ({result.returncode}): {result.stderr.strip()}")
        return result

    def profile(self, settings=None):
        """A fresh set of settings and socket files for one instance."""
        self._profiles += 1
        return Profile(os.path.join(self.root, f"profile-{self._profiles}"), settings)

    def launch(self, *args, profile=None, program=APP_NAME, bin_dir=None, accessibility=True,
               extra_env=None):
        """Starts <bin_dir>/<program> with args; returns its App.

        accessibility=False leaves the accessibility bridge off, as on a
        desktop without assistive technology (for timing start-up).
        """
        if profile is None:
            profile = self.profile()
        env = dict(self.env)
        env.update(profile.env())
        env["QT_QPA_PLATFORM"] = "xcb"
        if accessibility:
            env.update({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})
        if extra_env:
            env.update(extra_env)
        argv = [os.path.join(os.path.abspath(bin_dir or self.bin_dir), program), *args]
        fd, path = self._log(program)
        try:
            proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=fd,
                                    stderr=fd, cwd=self.root, preexec_fn=_end_with_parent)
        finally:
            os.close(fd)
        app = App(self, proc, profile, path, argv)
        self.apps.append(app)
        return app

    # -- X

    def xdotool(self, *args, check=True):
        return self._run(["xdotool", *args], check=check).stdout

    def _wm_running(self, wm):
        if wm.poll() is not None:
            raise HarnessError(f"openbox ended with status {wm.returncode}")
        # The window manager sets _NET_NUMBER_OF_DESKTOPS on the root window
        # once it manages the display.
        return self._run(["xdotool", "get_num_desktops"], check=False).returncode == 0

    def _a11y_launcher_running(self):
        result = self._run(["dbus-send", "--session", "--dest=org.freedesktop.DBus",
                            "--print-reply=literal", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                           check=False)
        return result.stdout.split()[-1:] == ["true"]

    def _a11y_address(self):
        result = self._run(["dbus-send", "--session", "--dest=org.a11y.Bus",
                            "--print-reply=literal", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                           check=False)
        address = result.stdout.strip()
        return address if result.returncode == 0 and address else None

    def press(self, window_id, *keys):
        """Activates the X window, then types keys (xdotool names, e.g. ctrl+q)."""
        self.xdotool("windowactivate", "--sync", str(window_id))
        self.xdotool("key", "--clearmodifiers", *keys)

    def close_window(self, window_id):
        """Asks the window manager to close an X window, as its title bar's
        close button does (the window is sent WM_DELETE_WINDOW)."""
        self._run(["wmctrl", "-i", "-c", hex(window_id)])

    def type_stepping_over(self, window_id, window, characters):
        """Types each character between "[" and "]", steps back over "]" and
        the character (one key each, so each must be one step for the caret)
        and types "|" before it, then steps on past both. Returns the text
        this leaves, "[|" + character + "]" for each.

        `window` is the accessible window whose status line shows the caret
        ("行 N，列 M", in UTF-16 units); the caret must stand still when this
        is called. Each step waits until the status line shows the caret
        where its keys put it, so the keys bound for the characters are freed
        only once the application has taken them.
        """
        self.xdotool("windowactivate", "--sync", str(window_id))
        with self.keys_bound("".join(characters)):
            def caret():
                return status_caret(window)

            line, column = wait_until(caret, "the caret in the status line",
                                      describe=lambda: describe_tree(window))
            for character in characters:
                width = len(character.encode("utf-16-le")) // 2
                for keys, step in ((["type", "[" + character + "]"], width + 2),
                                   (["key", "--clearmodifiers", "Left", "Left"], -width - 1),
                                   (["type", "|"], 1),
                                   (["key", "--clearmodifiers", "Right", "Right"], width + 1)):
                    self.xdotool(*keys)
                    column += step
                    wait_until(lambda: caret() == (line, column),
                               f"the caret at line {line}, column {column} after "
                               f"{keys[1:]!r} for {character!r}",
                               describe=lambda: f"the caret shows {caret()}")
        return "".join("[|" + c + "]" for c in characters)

    @contextlib.contextmanager
    def keys_bound(self, text):
        """Binds each code point of text beyond ASCII to a spare key of its own
        for the duration of the block, then frees those keys again.

        Left to itself xdotool binds such a code point to a spare key for one
        key press and restores the map right after it; the application reads
        the map when told it changed, which on a busy machine can be after the
        restore, and then types something else. Bound here, every map the
        application can read holds the keys until the block ends, which the
        caller lets happen only once the application shows what was typed.
        """
        wanted = sorted({ord(c) for c in text if ord(c) > 0x7E})
        if not wanted:
            yield
            return
        spare = []
        for entry in self._run(["xmodmap", "-pke"]).stdout.splitlines():
            keycode, _, keysyms = entry.partition("=")
            if entry.startswith("keycode") and not keysyms.split():
                spare.append(int(keycode.split()[1]))
        if len(spare) < len(wanted):
            raise HarnessError(f"{len(wanted)} code points to bind but only {len(spare)} "
                               "keys without keysyms in the keyboard map")
        keycodes = spare[:len(wanted)]
        try:
            # Both shift levels, so a held Shift types the same.
            self._xmodmap(f"keycode {k} = U{c:04X} U{c:04X}" for k, c in zip(keycodes, wanted))
            yield
        finally:
            self._xmodmap(f"keycode {k} =" for k in keycodes)

    def _xmodmap(self, expressions):
        argv = ["xmodmap"]
        for expression in expressions:
            argv += ["-e", expression]
        self._run(argv)

    @contextlib.contextmanager
    def clipboard(self, text):
        """Another program holds `text` on the clipboard for the duration of
        the block, as when the user copied it in some other application
        (tarvel_x_clipboard_owner, built beside the application)."""
        fd, path = tempfile.mkstemp(prefix="clipboard-", suffix=".txt", dir=self.root)
        with os.fdopen(fd, "wb") as f:
            f.write(text.encode("utf-8"))
        owner = subprocess.Popen(
            [os.path.join(os.path.abspath(self.bin_dir), "tarvel_x_clipboard_owner"), path],
            env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, preexec_fn=_end_with_parent)
        try:
            answer = _read_line(owner.stdout.fileno(), TIMEOUT, "the clipboard's owner")
            if answer != "ready":
                raise HarnessError(f"the clipboard's owner said {answer!r}")
            yield
        finally:
            # It ends when its input closes.
            owner.stdin.close()
            _stop(owner, grace=5)
            owner.stdout.close()

    def geometry(self, window_id):
        """(x, y, width, height) of an X window, in root coordinates."""
        out = self.xdotool("getwindowgeometry", "--shell", str(window_id))
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def screenshot(self, path=None):
        """The whole screen as an Image; also written to path (PNG) when given."""
        ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                             capture_output=True, timeout=TIMEOUT, check=True).stdout
        if path:
            subprocess.run(["import", "-window", "root", path], env=self.env,
                           capture_output=True, timeout=TIMEOUT)
        return Image(ppm)


def _alive(pid):
    """True while pid exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(b")") + 2:stat.rfind(b")") + 3] != b"Z"


# ---------------------------------------------------------------------------
# unittest glue


def output_folder():
    """Where failing tests leave screenshots (TARVEL_E2E_OUT), or None."""
    folder = os.environ.get("TARVEL_E2E_OUT")
    if folder:
        os.makedirs(folder, exist_ok=True)
    return folder


_shared = None


def shared_desktop():
    """The process's Desktop, started on first use and closed at exit."""
    global _shared
    if _shared is None:
        _shared = Desktop()
        atexit.register(_shared.close)
        _shared.start()
    if _shared.root is None:
        raise HarnessError("the shared desktop could not start (see the first error)")
    return _shared


class DesktopTestCase:
    """Mixin for unittest.TestCase classes that drive the shared Desktop.

    Stops the applications a test launched, and on failure prints their
    output and saves a screenshot.
    """

    desktop = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.desktop = shared_desktop()

    def temp_folder(self):
        """A fresh folder, removed after the test."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        return folder.name

    def launch(self, *args, **kwargs):
        app = self.desktop.launch(*args, **kwargs)
        self.addCleanup(self._finish, app)
        return app

    def paste_look_alikes(self, window, x_window, *keys):
        """Gives x_window `keys`, then pastes LOOK_ALIKES, and waits until the
        caret stands after them at the start of the first line."""
        with self.desktop.clipboard(LOOK_ALIKES):
            self.desktop.press(x_window, *keys, "ctrl+v")
            wait_until(lambda: status_caret(window) == (1, 4),
                       "the caret after the pasted characters",
                       describe=lambda: str(status_caret(window)))

    def screenshot(self):
        """The screen now, as an Image and the path of the PNG kept for a
        person to look at (output_folder(), else the test's own folder),
        named after the test."""
        self._shots = getattr(self, "_shots", 0) + 1
        folder = output_folder() or self.temp_folder()
        path = os.path.join(folder, f"{self.id()}-{self._shots}.png")
        return self.desktop.screenshot(path), path

    def shown_alert(self, app, message):
        """The alert whose message is `message`, once it is shown and drawn
        whole: on the screen, each of its texts and buttons inside it and
        inked (nothing cut off, nothing left blank). The screenshot checked
        is kept (see screenshot()); its path is in the failures' messages."""
        root = app.accessible()
        alert = wait_until(
            lambda: next(iter(find_all(root, lambda a: role_name(a) == "alert"
                                       and name_of(a) == message, max_depth=2)), None),
            f"the alert {message!r}", describe=lambda: describe_tree(root))

        def box(accessible):
            extents = accessible.queryComponent().getExtents(0)  # screen coordinates
            return extents.x, extents.y, extents.width, extents.height

        def inside(inner, outer):
            return (inner[0] >= outer[0] and inner[1] >= outer[1]
                    and inner[0] + inner[2] <= outer[0] + outer[2]
                    and inner[1] + inner[3] <= outer[1] + outer[3])

        def parts(*roles):
            return [a for a in find_all(alert, lambda a: role_name(a) in roles and name_of(a))
                    if is_showing(a)]

        def laid_out():
            frame, shown = box(alert), parts("label", "push button")
            return frame if shown and all(inside(box(a), frame) for a in shown) else None

        frame = wait_until(laid_out, "every text and button of the alert inside it",
                           describe=lambda: "\n".join(f"{role_name(a)} {name_of(a)!r} {box(a)}"
                                                      for a in [alert, *parts("label",
                                                                              "push button")]))
        screen = (0, 0, self.desktop.width, self.desktop.height)
        self.assertTrue(inside(frame, screen), f"the alert {frame} reaches past the screen")
        shot, path = self.screenshot()
        # A label's first pixel is the alert's background; its text is ink.
        for part in parts("label"):
            x, y, width, height = box(part)
            background = sum(shot.pixel(x + 1, y + 1))
            inked = [px for px in range(x, x + width)
                     if any(abs(background - sum(shot.pixel(px, py))) > 90
                            for py in range(y, y + height, 2))]
            self.assertTrue(inked, f"{role_name(part)} {name_of(part)!r} is blank ({path})")
        return alert

    def answer_alert(self, app, alert, button):
        """Presses the alert's `button` and waits until the alert is gone."""
        message = name_of(alert)
        found = find_all(alert, lambda a: role_name(a) == "push button" and name_of(a) == button)
        self.assertTrue(found, describe_tree(alert))
        activate(found[0])
        wait_until(lambda: not [w for w in app.windows() if role_name(w) == "alert"
                                and name_of(w) == message],
                   f"the alert {message!r} gone after {button}", describe=app.report)

    def _failed(self):
        # unittest resets its own success flag around each cleanup; the
        # result's lists tell whether this test (or one of its subtests) failed.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        recorded = getattr(result, "failures", []) + getattr(result, "errors", [])
        return any(test is self or getattr(test, "test_case", None) is self
                   for test, _ in recorded)

    def _finish(self, app):
        if self._failed():
            sys.stderr.write(f"\n--- output of {app.argv} (pid {app.pid}):\n{app.log()}\n")
            folder = output_folder()
            if folder:
                path = os.path.join(folder, f"{self.id()}.png")
                try:
                    self.desktop.screenshot(path)
                    sys.stderr.write(f"--- screenshot: {path}\n")
                except Exception as error:
                    sys.stderr.write(f"--- no screenshot: {error!r}\n")
        app.kill()
