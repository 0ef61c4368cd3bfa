"""Frames of an application window as the X server sees them.

Keys go in through XTest and the window's changed pixels come back as
events of the X DAMAGE extension (no screenshots, no polling), both through
ctypes, so nothing beyond the X libraries the application itself loads is
needed. The frame benchmark (bench/app/frames_e2e.py) times keys with it;
end-to-end tests use it to see that each key was answered with a paint.
"""

import ctypes
import select
import time

import harness
import requirements

# Damage smaller than this in either direction is the caret blinking, not a
# frame that answers the key.
MIN_SIDE = 8


# ---------------------------------------------------------------------------
# X through ctypes


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int),
                ("timestamp", ctypes.c_ulong), ("area", XRectangle),
                ("geometry", XRectangle)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", XDamageNotifyEvent),
                ("pad", ctypes.c_long * 24)]


DAMAGE_REPORT_RAW_RECTANGLES = 0
DAMAGE_NOTIFY = 0


class X:
    def __init__(self, display_name):
        self.x11 = requirements.load_library("X11")
        self.xtst = requirements.load_library("Xtst")
        self.xdamage = requirements.load_library("Xdamage")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XPending.argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        self.x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.xdamage.XDamageQueryExtension.argtypes = [
            ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        self.xdamage.XDamageCreate.restype = ctypes.c_ulong
        self.xdamage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.xdamage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                                 ctypes.c_ulong]
        self.xdamage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]

        self.dpy = self.x11.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise harness.HarnessError(f"cannot open display {display_name}")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.xdamage.XDamageQueryExtension(self.dpy, ctypes.byref(event_base),
                                                  ctypes.byref(error_base)):
            raise harness.HarnessError("the X server has no DAMAGE extension")
        self.damage_event = event_base.value + DAMAGE_NOTIFY
        self.fd = self.x11.XConnectionNumber(self.dpy)
        self.damage = None

    def close(self):
        if self.damage:
            self.xdamage.XDamageDestroy(self.dpy, self.damage)
        self.x11.XCloseDisplay(self.dpy)

    def keycode(self, keysym_name):
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(keysym_name.encode()))
        if not code:
            raise harness.HarnessError(f"no key code for {keysym_name}")
        return code

    def watch(self, window):
        if self.damage:
            self.xdamage.XDamageDestroy(self.dpy, self.damage)
        self.damage = self.xdamage.XDamageCreate(self.dpy, window, DAMAGE_REPORT_RAW_RECTANGLES)
        self.x11.XSync(self.dpy, 0)
        self.drain()

    def drain(self):
        """Forgets damage reported so far."""
        self.x11.XSync(self.dpy, 0)
        event = XEvent()
        while self.x11.XPending(self.dpy):
            self.x11.XNextEvent(self.dpy, ctypes.byref(event))

    def press(self, code, shift=False):
        shift_code = self.keycode("Shift_L") if shift else None
        if shift_code:
            self.xtst.XTestFakeKeyEvent(self.dpy, shift_code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        if shift_code:
            self.xtst.XTestFakeKeyEvent(self.dpy, shift_code, 0, 0)
        self.x11.XFlush(self.dpy)

    def wait_frame(self, timeout):
        """Seconds until the window's pixels change by more than a caret, or None."""
        event = XEvent()
        deadline = harness.Deadline(timeout)
        while True:
            while self.x11.XPending(self.dpy):
                self.x11.XNextEvent(self.dpy, ctypes.byref(event))
                if event.type == self.damage_event:
                    area = event.damage.area
                    if area.width >= MIN_SIDE and area.height >= MIN_SIDE:
                        return time.monotonic()
            if deadline.passed():
                return None
            select.select([self.fd], [], [], deadline.left())


def unpainted_key(desktop, app, x_window, keys, timeout):
    """Sends each key (a keysym name) to the window once the one before it
    was painted; returns (index, key) of the first key not painted within
    `timeout` seconds, or None when every key was."""
    desktop.xdotool("windowactivate", "--sync", str(x_window))
    x = X(desktop.env["DISPLAY"])
    try:
        x.watch(x_window)
        for i, key in enumerate(keys):
            x.drain()
            x.press(x.keycode(key))
            shown = x.wait_frame(timeout)
            app.check_alive()
            if shown is None:
                return i, key
        return None
    finally:
        x.close()
