import os
import shutil
import tempfile
import unittest
from pathlib import Path

from release import staged

ROOT = Path(__file__).resolve().parents[3]


def tree_with(root, **kinds):
    """A tree whose cmake/files.cmake is the real one with the further
    kinds {kind: "NAME=SOURCE ..."} set before it, so that its own reader
    reads them."""
    root = Path(root)
    (root / "cmake").mkdir(parents=True, exist_ok=True)
    sets = "".join(f"set(MATICE_FILES_{kind} {entries})\n" for kind, entries in kinds.items())
    (root / "cmake/files.cmake").write_text(sets + (ROOT / "cmake/files.cmake").read_text())
    return root


@unittest.skipUnless(shutil.which("cmake"), "needs cmake, which reads the lists")
class Lists(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_entries_in_the_lists_order(self):
        tree = tree_with(self.tmp, box="b.txt=+tools/b z/a=build/a a=README.md")
        self.assertEqual(staged.entries(tree, "box"),
                         (("b.txt", "+tools/b"), ("z/a", "build/a"), ("a", "README.md")))
        self.assertEqual(staged.declared(tree, "box"), ("b.txt", "z/a", "a"))
        with self.assertRaisesRegex(ValueError, "no kind of archive is called 'floppy'"):
            staged.entries(tree, "floppy")
        tree = tree_with(self.tmp / "bad", box="a=README.md b")
        with self.assertRaisesRegex(ValueError, "box: b is no NAME=SOURCE"):
            staged.entries(tree, "box")

    def test_every_kind_of_the_tree_reads(self):
        for kind in ("static", "windows", "npm", "deb", "web"):
            with self.subTest(kind):
                names = staged.declared(ROOT, kind)
                self.assertTrue(names)
                self.assertEqual(len(set(names)), len(names))

    def test_stage(self):
        """Each file from the tree or the build, with the entry's mode alone."""
        tree = tree_with(self.tmp / "tree", page="index.html=web/index.html run.sh=+web/run "
                                                 "doc/x.js=build/x.js")
        (tree / "web").mkdir()
        (tree / "web/index.html").write_text("<p>")
        (tree / "web/run").write_text("#!/bin/sh\n")
        (tree / "web/index.html").chmod(0o600)
        built = self.tmp / "built"
        built.mkdir()
        (built / "x.js").write_text("x()")
        (built / "y.js").write_text("not listed")
        out = self.tmp / "out"
        staged.stage(tree, "page", built, out)
        found = {p.relative_to(out).as_posix(): (p.read_text(), p.stat().st_mode & 0o777)
                 for p in out.rglob("*") if p.is_file()}
        self.assertEqual(found, {"index.html": ("<p>", 0o644), "run.sh": ("#!/bin/sh\n", 0o755),
                                 "doc/x.js": ("x()", 0o644)})
        (built / "x.js").unlink()
        with self.assertRaises(OSError):
            staged.stage(tree, "page", built, self.tmp / "again")
        # The program is CMake's to build and install.
        tree = tree_with(self.tmp / "other", page="matice=program index.html=web/index.html")
        with self.assertRaisesRegex(ValueError, "^page: matice=program is CMake's to install$"):
            staged.stage(tree, "page", built, self.tmp / "again")


class Held(unittest.TestCase):
    def test_unlisted(self):
        for found, listed, said in (
                (["a", "b"], ["b", "a"], None),
                ([], [], None),
                (["a"], ["a", "FAQ.md"], "misses FAQ.md"),
                (["b", "a", "c"], ["a"], "holds b c, which its list does not name"),
                (["x"], ["a"], "misses a; holds x, which its list does not name")):
            with self.subTest(found=found, listed=listed):
                self.assertEqual(staged.unlisted(found, listed), said)

    def test_below(self):
        self.assertEqual(staged.below(["./usr/bin/matice", "usr/share/x", "./etc/y", "usrz/a"], "usr"),
                         ["bin/matice", "share/x", "etc/y", "usrz/a"])

    def test_regular_files(self):
        """The files that a package must hold: regular ones, links and
        folders aside."""
        with tempfile.TemporaryDirectory() as d:
            Path(d, "usr/bin").mkdir(parents=True)
            Path(d, "usr/share/man").mkdir(parents=True)
            Path(d, "usr/bin/matice").touch()
            os.symlink("matice", Path(d, "usr/bin/link"))
            self.assertEqual(staged.regular_files(d), ["usr/bin/matice"])

    def test_listing(self):
        with tempfile.TemporaryDirectory() as d:
            Path(d, "b/c").mkdir(parents=True)
            Path(d, "b/c/x").touch()
            Path(d, "B").touch()
            Path(d, ".hidden").touch()
            self.assertEqual(staged.listing(d), ". ./.hidden ./B ./b ./b/c ./b/c/x ")
            self.assertEqual(staged.listing(Path(d, "none")), "")

    def test_listing_of(self):
        """The listing of a folder that holds the paths, as the check of an
        unpacked one sees it."""
        with tempfile.TemporaryDirectory() as d:
            paths = ["top/b/x", "top/a", "top/B"]
            for path in paths:
                Path(d, path).parent.mkdir(parents=True, exist_ok=True)
                Path(d, path).touch()
            self.assertEqual(staged.listing_of(paths), staged.listing(d))
            self.assertEqual(staged.listing_of([]), ". ")


if __name__ == "__main__":
    unittest.main()
