import tempfile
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

    def test_differences(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("matice", "doc/README.md", "notes.txt"):
                path = Path(folder, name)
                path.parent.mkdir(exist_ok=True)
                path.write_text("x")
            found = staged.present(folder)
            self.assertEqual(found, ["doc/README.md", "matice", "notes.txt"])
            self.assertEqual(staged.differences(found, ["matice", "doc/README.md", "LICENSE"]),
                             ["lacks LICENSE", "holds notes.txt, which is no file of its kind"])


if __name__ == "__main__":
    unittest.main()
