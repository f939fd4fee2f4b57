import unittest
from pathlib import Path

from release import staged

ROOT = Path(__file__).resolve().parents[3]


class Staged(unittest.TestCase):
    def test_declared(self):
        self.assertEqual(staged.declared(ROOT, "windows"),
                         ["matice.exe", "README.md", "LICENSE", "THIRD-PARTY-NOTICES.txt",
                          "matice.txt", "matice.cs.txt"])
        self.assertIn("share/doc/matice/copyright", staged.declared(ROOT, "deb"))
        with self.assertRaises(ValueError):
            staged.declared(ROOT, "floppy")


if __name__ == "__main__":
    unittest.main()
