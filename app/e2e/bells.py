"""The bells of the test's X display, counted as the X server rings them.

The application beeps through QApplication::beep(), which on xcb rings the
display's bell; the X keyboard extension (XKB) tells every client that asked
for it of each ring with an XkbBellNotify event. A Bells object asks for
them on a connection of its own, through ctypes and libX11 (no other
package).

Absence is shown the same way presence is, by an event: ring_sentinel()
rings a bell of our own, named by an atom the application never uses, and
waits until the server reports it. The server handles requests in the order
they reach it and reports each ring as it handles it, so every bell the
application rang before the sentinel left this process has been reported
by then.
"""

import ctypes
import select
import time

import harness
import requirements

# From X11/XKB.h and X11/XKBlib.h.
XKB_USE_CORE_KBD = 0x0100
XKB_BELL_NOTIFY = 8
XKB_BELL_NOTIFY_MASK = 1 << 8
XKB_MAJOR_VERSION = 1
XKB_MINOR_VERSION = 0

SENTINEL_NAME = b"TARVEL_E2E_SENTINEL_BELL"


class XkbBellNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("time", ctypes.c_ulong), ("xkb_type", ctypes.c_int),
                ("device", ctypes.c_int), ("percent", ctypes.c_int),
                ("pitch", ctypes.c_int), ("duration", ctypes.c_int),
                ("bell_class", ctypes.c_int), ("bell_id", ctypes.c_int),
                ("name", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("event_only", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("bell", XkbBellNotifyEvent),
                ("pad", ctypes.c_long * 24)]


class Bells:
    """Counts the display's bells from the moment it is made.

    `count` is the number of bells rung by anyone but this object (the
    application's); `rings` their times (time.monotonic() when read).
    """

    def __init__(self, display_name):
        x11 = self.x11 = requirements.load_library("X11")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XkbQueryExtension.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_int)] * 5
        x11.XkbSelectEvents.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_ulong,
                                        ctypes.c_ulong]
        x11.XkbBell.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        self.dpy = x11.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise harness.HarnessError(f"cannot open display {display_name}")
        opcode, event_base, error_base = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        major, minor = ctypes.c_int(XKB_MAJOR_VERSION), ctypes.c_int(XKB_MINOR_VERSION)
        # Also makes Xlib translate the extension's events on this connection.
        if not x11.XkbQueryExtension(self.dpy, ctypes.byref(opcode), ctypes.byref(event_base),
                                     ctypes.byref(error_base), ctypes.byref(major),
                                     ctypes.byref(minor)):
            x11.XCloseDisplay(self.dpy)
            raise harness.HarnessError("the X server has no keyboard extension (XKB)")
        self.xkb_event = event_base.value
        if not x11.XkbSelectEvents(self.dpy, XKB_USE_CORE_KBD, XKB_BELL_NOTIFY_MASK,
                                   XKB_BELL_NOTIFY_MASK):
            x11.XCloseDisplay(self.dpy)
            raise harness.HarnessError("XkbSelectEvents refused the bell events")
        self.sentinel_atom = x11.XInternAtom(self.dpy, SENTINEL_NAME, 0)
        self.fd = x11.XConnectionNumber(self.dpy)
        # Nothing rung before the selection reached the server counts.
        x11.XSync(self.dpy, 0)
        self.rings = []
        self._sentinels_rung = 0
        self._sentinels_heard = 0

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def count(self):
        """The application's bells reported so far."""
        self._read()
        return len(self.rings)

    def _read(self):
        event = XEvent()
        while self.x11.XPending(self.dpy):
            self.x11.XNextEvent(self.dpy, ctypes.byref(event))
            if event.type != self.xkb_event or event.bell.xkb_type != XKB_BELL_NOTIFY:
                continue
            if event.bell.name == self.sentinel_atom:
                self._sentinels_heard += 1
            else:
                self.rings.append(time.monotonic())

    def _wait(self, predicate, what, timeout):
        deadline = harness.Deadline(timeout)
        while True:
            self._read()
            if predicate():
                return
            if deadline.passed():
                raise harness.HarnessError(f"timed out after {timeout:g} s waiting for {what}")
            select.select([self.fd], [], [], deadline.left())

    def wait_for(self, count, timeout=harness.TIMEOUT):
        """Waits until the application has rung `count` bells in all."""
        self._wait(lambda: len(self.rings) >= count, f"{count} bells (heard {len(self.rings)})",
                   timeout)
        return len(self.rings)

    def ring_sentinel(self, timeout=harness.TIMEOUT):
        """Rings a bell of our own and waits until the server reports it;
        returns the application's bells counted by then."""
        self._sentinels_rung += 1
        wanted = self._sentinels_rung
        self.x11.XkbBell(self.dpy, 0, 0, self.sentinel_atom)
        self.x11.XFlush(self.dpy)
        self._wait(lambda: self._sentinels_heard >= wanted, "the sentinel bell", timeout)
        return len(self.rings)
