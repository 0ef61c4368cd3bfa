"""Runs a benchmark program of this folder with the accessibility bridge on,
as a user with a screen reader has it: on a private X display with the
session and accessibility buses started as app/e2e/harness.py starts them,
the xcb platform instead of offscreen (which has no bridge) and
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1. With --off, the same display without
the bridge, for figures to set beside them.

    accessibility.py [--off] [--listen] PROGRAM [ARGS...]

--listen also keeps a listener for every object event on the accessibility
bus, as a screen reader does, so that the application sends each event it
has (without one, the bridge leaves out the events nobody asked for).
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "e2e"))
import harness  # noqa: E402

# Counts the events it hears; started beside the program with --listen.
LISTENER = """
import pyatspi
heard = 0
def hear(event):
    global heard
    heard += 1
pyatspi.Registry.registerEventListener(hear, "object:")
pyatspi.Registry.start()
"""


def main():
    args = sys.argv[1:]
    on = "--off" not in args
    listen = "--listen" in args
    args = [a for a in args if a not in ("--off", "--listen")]
    if not args:
        sys.exit(__doc__)
    program = os.path.abspath(args[0])
    desktop = harness.Desktop(bin_dir=os.path.dirname(program))
    desktop.start()
    listener = None
    try:
        env = dict(desktop.env)
        env["QT_QPA_PLATFORM"] = "xcb"
        if on:
            env.update({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})
        if listen:
            listener = subprocess.Popen(["/usr/bin/python3", "-B", "-c", LISTENER],
                                        env=dict(os.environ), stdin=subprocess.DEVNULL)
        print(f"== accessibility bridge {'on' if on else 'off'}"
              f"{', a listener for every object event' if listen else ''}", flush=True)
        status = subprocess.run([program, *args[1:]], env=env).returncode
    finally:
        if listener is not None:
            listener.kill()
            listener.wait()
        desktop.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
