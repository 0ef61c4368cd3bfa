"""What the end-to-end harness needs of the machine, and the Debian package
that brings each.

scripts/setup.sh installs every package of third_party/apt-packages.txt. On
a machine set up some other way, a missing program, library or Python module
is named here with its package before any test starts, instead of surfacing
as a traceback in the middle of one.

    python3 requirements.py   # prints what is missing; exit status 2 if anything is
"""

import ctypes
import ctypes.util
import importlib.util
import os
import shutil
import sys

# Programs the harness and the tests start, by the name they are started with.
PROGRAMS = {
    "Xvfb": "xvfb",
    "xauth": "xauth",
    "openbox": "openbox",
    "dbus-daemon": "dbus-daemon",
    "dbus-send": "dbus-bin",
    "/usr/libexec/at-spi-bus-launcher": "at-spi2-core",
    "xdotool": "xdotool",
    "wmctrl": "wmctrl",
    "xmodmap": "x11-xserver-utils",
    "import": "imagemagick",
    "convert": "imagemagick",
    "compare": "imagemagick",
    "desktop-file-validate": "desktop-file-utils",
    "git": "git",
    "rsync": "rsync",
    "trash-list": "trash-cli",
    "diff": "diffutils",
    "mount": "mount",
}

# Libraries loaded by name through ctypes (frames.py): name, soname, package.
LIBRARIES = {
    "X11": ("libX11.so.6", "libx11-6"),
    "Xtst": ("libXtst.so.6", "libxtst6"),
    "Xdamage": ("libXdamage.so.1", "libxdamage1"),
}

# Python modules and GObject introspection namespaces the harness imports.
MODULES = {"gi": "python3-gi", "pyatspi": "python3-pyatspi"}
TYPELIBS = {"GLib": ("2.0", "gir1.2-glib-2.0"), "Atspi": ("2.0", "gir1.2-atspi-2.0")}

INSTALL_HINT = "bash scripts/setup.sh installs every package the tests need"


class MissingPackage(Exception):
    """Something the harness needs is not installed; the message names its package."""


def _program_found(program):
    if os.path.isabs(program):
        return os.access(program, os.X_OK)
    return shutil.which(program) is not None


def _library_found(name, soname):
    try:
        ctypes.CDLL(ctypes.util.find_library(name) or soname)
    except OSError:
        return False
    return True


def _module_found(module):
    # Found, not imported: pyatspi connects to the accessibility bus when
    # imported, and there is none yet.
    return importlib.util.find_spec(module) is not None


def _typelib_found(namespace, version):
    try:
        import gi

        gi.require_version(namespace, version)
    except (ImportError, ValueError):
        return False
    return True


def missing(programs=PROGRAMS, libraries=LIBRARIES, modules=MODULES, typelibs=TYPELIBS):
    """Each missing thing as (what, package), in the order of the tables."""
    found = []
    for program, package in programs.items():
        if not _program_found(program):
            found.append((f"the program {program}", package))
    for name, (soname, package) in libraries.items():
        if not _library_found(name, soname):
            found.append((f"the library {soname}", package))
    for module, package in modules.items():
        if not _module_found(module):
            found.append((f"the Python module {module}", package))
    for namespace, (version, package) in typelibs.items():
        if not _typelib_found(namespace, version):
            found.append((f"the introspection data {namespace}-{version}", package))
    return found


def describe(found):
    """The message for what `missing` found: one line each, then the packages to install."""
    packages = sorted({package for _, package in found})
    lines = [f"{what} is missing: it comes with the Debian package {package}"
             for what, package in found]
    lines.append(f"install: apt-get install {' '.join(packages)} ({INSTALL_HINT})")
    return "\n".join(lines)


def load_library(name):
    """ctypes.CDLL of one library of LIBRARIES, or MissingPackage naming its package."""
    soname, package = LIBRARIES[name]
    try:
        return ctypes.CDLL(ctypes.util.find_library(name) or soname)
    except OSError as error:
        raise MissingPackage(describe([(f"the library {soname}", package)])) from error


def main():
    found = missing()
    if found:
        print("end-to-end tests cannot run:\n" + describe(found), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
