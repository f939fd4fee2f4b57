import tempfile
import unittest
from pathlib import Path

from release import archives

MIB = 1 << 20


class SameBytes(unittest.TestCase):
    def test_same_bytes(self):
        """Files compared past the first read of a MiB, and to its end."""
        big = bytes(range(256)) * (MIB // 128)
        with tempfile.TemporaryDirectory() as d:
            a = Path(d, "a")
            a.write_bytes(big)
            for other, same in ((big, True), (big[:-1] + b"x", False), (big + b"\0", False),
                                (big[:MIB], False), (b"", False)):
                with self.subTest(size=len(other), same=same):
                    Path(d, "b").write_bytes(other)
                    self.assertIs(archives.same_bytes(a, Path(d, "b")), same)
                    self.assertIs(archives.same_bytes(Path(d, "b"), a), same)
            self.assertFalse(archives.same_bytes(a, Path(d, "none")))
            Path(d, "e").write_bytes(b"")
            self.assertFalse(archives.same_bytes(Path(d, "e"), Path(d, "none")))


if __name__ == "__main__":
    unittest.main()
