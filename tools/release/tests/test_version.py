import subprocess
import sys
import unittest
from pathlib import Path

from release import version

SCRIPT = Path(version.__file__)


class Rule(unittest.TestCase):
    def test_formats(self):
        for given, npm, later in (("1.0", "1.0.0", "1.0.1"), ("1.0.1", "1.0.1", "1.0.2"),
                                  ("2.10.9", "2.10.9", "2.10.10"), ("0.1", "0.1.0", "0.1.1")):
            with self.subTest(given):
                self.assertEqual(version.npm(given), npm)
                self.assertEqual(version.later(given), later)
                self.assertEqual(version.msi(given), given)

    def test_bounds(self):
        """Windows Installer orders major and minor up to 255, the build up
        to 65535: at the bound a version is taken, above it refused."""
        for given in ("255.255", "255.255.65535", "0.0", "0.0.0"):
            with self.subTest(given):
                self.assertEqual(version.msi(given), given)
        for given in ("256.255", "255.256", "255.255.65536"):
            with self.subTest(given), self.assertRaises(ValueError):
                version.msi(given)

    def test_refused(self):
        # A fourth number is what Windows Installer ignores: 1.0.1.1 would
        # install beside 1.0.1 instead of over it.
        for given in ("1", "1.0.1.1", "01.0", "1.a", "1..0", "256.0", "1.256", "1.0.65536", "", "1.0-rc1"):
            with self.subTest(given), self.assertRaises(ValueError):
                version.npm(given)

    def test_later_stays_within_the_rule(self):
        with self.assertRaises(ValueError):
            version.later("1.0.65535")

    def test_of_text(self):
        self.assertEqual(version.of_text("cmake_minimum_required(VERSION 3.25)\n"
                                         "project(matice VERSION 1.2.3 LANGUAGES CXX)\n"), "1.2.3")
        self.assertEqual(version.of_text("project(matice VERSION 1.0)\n"), "1.0")
        for text, why in (("project(other VERSION 1.0)\n", "^CMakeLists.txt gives no project"),
                          ("project(matice VERSION 1.0.0.0 LANGUAGES CXX)\n", "has 4 numbers")):
            with self.subTest(text), self.assertRaisesRegex(ValueError, why):
                version.of_text(text)


class CommandLine(unittest.TestCase):
    """As CMake and CI run it: the module as a script, its output, its
    errors and its status."""

    def run_script(self, *argv):
        done = subprocess.run([sys.executable, "-P", "-B", SCRIPT, *argv], capture_output=True, text=True)
        return done.returncode, done.stdout, done.stderr

    def test_given(self):
        for argv, out in ((("npm", "1.0"), "1.0.0\n"), (("npm", "2.3.4"), "2.3.4\n"),
                          (("later", "1.0"), "1.0.1\n"), (("check", "255.255.65535"), "255.255.65535\n")):
            with self.subTest(argv):
                self.assertEqual(self.run_script(*argv), (0, out, ""))

    def test_refused(self):
        for argv in (("npm", "1.0.0.0"), ("check", "256.0"), ("check", "1.0.65536"),
                     ("later", "1.0.65535"), ("npm", "v1.0")):
            with self.subTest(argv):
                status, out, err = self.run_script(*argv)
                self.assertEqual((status, out), (1, ""))
                self.assertRegex(err, r"^version: version \S+.*\n$")

    def test_usage(self):
        for argv in (("npm", "1.0", "1.1"), ("msi",), ("1.0",)):
            with self.subTest(argv):
                status, out, err = self.run_script(*argv)
                self.assertEqual((status, out), (2, ""))
                self.assertTrue(err.startswith("usage: version"))

    def test_tree(self):
        """Without a version, the tree's."""
        tree = version.of_tree(SCRIPT.parents[2])
        self.assertEqual(self.run_script(), (0, f"{tree}\n", ""))
        self.assertEqual(self.run_script("npm"), (0, f"{version.npm(tree)}\n", ""))


if __name__ == "__main__":
    unittest.main()
