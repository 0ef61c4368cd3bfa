"""The harness names a missing program, library or module by its Debian
package, and every such package is one that scripts/setup.sh installs."""

import os
import subprocess
import unittest
from unittest import mock

import requirements

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_LIST = os.path.join(HERE, "..", "..", "third_party", "apt-packages.txt")


def listed_packages():
    with open(PACKAGE_LIST, encoding="utf-8") as f:
        return {line.strip() for line in f if line.strip() and not line.startswith("#")}


class RequirementsTest(unittest.TestCase):
    def test_every_package_the_harness_names_is_installed_by_the_setup(self):
        named = set(requirements.PROGRAMS.values())
        named |= {package for _, package in requirements.LIBRARIES.values()}
        named |= set(requirements.MODULES.values())
        named |= {package for _, package in requirements.TYPELIBS.values()}
        self.assertEqual(named - listed_packages(), set())

    def test_missing_things_are_named_with_their_packages(self):
        found = requirements.missing(
            programs={"sh": "dash", "tarvel-no-such-program": "tarvel-program-package"},
            libraries={"c": ("libc.so.6", "libc6"),
                       "tarvelnosuch": ("libtarvelnosuch.so.7", "libtarvelnosuch7")},
            modules={"json": "python3", "tarvel_no_such_module": "python3-tarvel-module"},
            typelibs={"GLib": ("2.0", "gir1.2-glib-2.0"),
                      "TarvelNoSuch": ("1.0", "gir1.2-tarvelnosuch-1.0")})
        self.assertEqual(found, [
            ("the program tarvel-no-such-program", "tarvel-program-package"),
            ("the library libtarvelnosuch.so.7", "libtarvelnosuch7"),
            ("the Python module tarvel_no_such_module", "python3-tarvel-module"),
            ("the introspection data TarvelNoSuch-1.0", "gir1.2-tarvelnosuch-1.0"),
        ])
        message = requirements.describe(found)
        self.assertIn("the library libtarvelnosuch.so.7 is missing: it comes with the Debian "
                      "package libtarvelnosuch7", message)
        self.assertIn("apt-get install gir1.2-tarvelnosuch-1.0 libtarvelnosuch7 "
                      "python3-tarvel-module tarvel-program-package", message)

    def test_a_library_loaded_by_name_that_is_missing_names_its_package(self):
        with mock.patch.dict(requirements.LIBRARIES,
                             {"tarvelnosuch": ("libtarvelnosuch.so.7", "libtarvelnosuch7")}):
            with self.assertRaises(requirements.MissingPackage) as raised:
                requirements.load_library("tarvelnosuch")
        self.assertIn("Debian package libtarvelnosuch7", str(raised.exception))

    def test_the_check_reports_missing_programs_without_a_traceback(self):
        # No program on PATH: each one the harness starts by name is missing.
        result = subprocess.run(
            ["/usr/bin/python3", "-B", os.path.join(HERE, "requirements.py")],
            env={"PATH": "/tarvel-nowhere"}, capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        for package in ("xvfb", "openbox", "xdotool", "dbus-daemon", "imagemagick"):
            self.assertIn(f"Debian package {package}\n", result.stderr)
        self.assertNotIn("at-spi2-core", result.stderr)  # started by its full path


if __name__ == "__main__":
    unittest.main()
