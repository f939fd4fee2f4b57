import unittest

from release import version


class Rule(unittest.TestCase):
    def test_formats(self):
        for given, npm, later in (("1.0", "1.0.0", "1.0.1"), ("1.0.1", "1.0.1", "1.0.2"),
                                  ("2.10.9", "2.10.9", "2.10.10"), ("0.1", "0.1.0", "0.1.1")):
            with self.subTest(given):
                self.assertEqual(version.npm(given), npm)
                self.assertEqual(version.later(given), later)
                self.assertEqual(version.msi(given), given)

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
        for text in ("project(other VERSION 1.0)\n", "project(matice VERSION 1.0.0.0 LANGUAGES CXX)\n"):
            with self.subTest(text), self.assertRaises(ValueError):
                version.of_text(text)


if __name__ == "__main__":
    unittest.main()
