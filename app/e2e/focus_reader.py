"""An assistive client that follows the focus, as a braille display or a
magnifier does: it runs libatspi's event loop (so libatspi keeps what it has
read of each object and updates it from the change events applications send)
and listens for focus changes only. It never asks for name changes itself;
what it reads of the focused control is what libatspi holds for it.

Run as a program (FocusReader starts it) it appends a line "role<TAB>name"
to the file given as its argument each time what it reads of the focused
control changes, and ends when its standard input closes.

The harness's own reads ask the application again every time (they clear
libatspi's copy first), so they cannot see a name that such a client keeps.
"""

import os
import subprocess
import sys

import harness


class FocusReader:
    """A focus_reader.py process on the desktop's accessibility bus, started
    before the window it is to follow gets the focus."""

    def __init__(self, test_case):
        self._log = os.path.join(test_case.temp_folder(), "read.txt")
        with open(self._log, "w", encoding="utf-8"):
            pass
        self._proc = subprocess.Popen(
            ["/usr/bin/python3", "-B", os.path.abspath(__file__), self._log],
            stdin=subprocess.PIPE, cwd=os.path.dirname(os.path.abspath(__file__)))
        test_case.addCleanup(self._stop)
        harness.wait_until(lambda: self._proc.poll() is not None or self._read(),
                           "the focus reader to start")
        if self._proc.poll() is not None:
            raise harness.HarnessError(f"the focus reader ended with {self._proc.returncode}")

    def _read(self):
        with open(self._log, encoding="utf-8") as f:
            return f.read().splitlines()

    def lines(self):
        """What it has read so far, oldest first: (role, name) each (its
        first line only says that it listens)."""
        return [tuple(line.split("\t", 1)) for line in self._read()[1:]]

    def _stop(self):
        self._proc.stdin.close()
        try:
            self._proc.wait(timeout=harness.TIMEOUT)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait()


def _run(log_path):
    pyatspi = harness._pyatspi()
    from gi.repository import Atspi, GLib

    focused = [None]
    last = [None]

    def write(line):
        with open(log_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def on_focus(event):
        if event.detail1:
            focused[0] = event.source

    def look():
        if focused[0] is not None:
            # The role and name libatspi holds, read from the application
            # only when it holds none.
            read = (harness.role_name(focused[0]), harness.name_of(focused[0]))
            if read != last[0]:
                last[0] = read
                write("\t".join(read))
        return True

    def stdin_closed(*_):
        Atspi.event_quit()
        return False

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    GLib.timeout_add(10, look)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, stdin_closed)
    write("listening")
    Atspi.event_main()


if __name__ == "__main__":
    _run(sys.argv[1])
