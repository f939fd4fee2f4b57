import unittest

from release import buildrecord, version
from release.tests.test_checking import ROOT, Checked, fake_release


class BuiltWith(unittest.TestCase):
    def test_foreign_c_libraries_and_the_linker_of_the_clang_named(self):
        fixed = list(buildrecord.BUILT_WITH)
        for packages, debian, own, more in (
                ({"clang-14"}, ["amd64", "arm64", "i386"], "amd64", ["libc6:arm64", "libc6:i386", "lld-14"]),
                ({"clang-16", "clang-15"}, ["arm64"], "arm64", ["lld-16"]),
                ({"clang", "libclang-14-dev"}, [], "amd64", ["clang"])):
            with self.subTest(packages=packages, own=own):
                self.assertEqual(buildrecord.built_with(packages, debian, own), fixed + more)


class Check(Checked):
    def check(self):
        release = self.release()
        buildrecord.check(release)
        return self.faults(release)

    def edit(self, old, new):
        path = self.folder / "matice-1.0.buildinfo"
        text = path.read_text()
        self.assertIn(old, text)
        path.write_text(text.replace(old, new))

    def test_true(self):
        fake_release(self.folder)
        self.assertEqual(self.check(), [])

    def test_placeholders(self):
        """The publisher of the release's own sources' placeholders: a
        warning of each, which fails nothing."""
        fake_release(self.folder, homepage="https://example.org/matice")
        release = self.release()
        buildrecord.check(release)
        self.assertEqual(self.faults(release), [
            "warning: matice-1.0.buildinfo: MATICE_HOMEPAGE is the placeholder, "
            "https://example.org/matice: set it for tools/dist before a real publication"])
        self.assertEqual(release.faults, 0)

    def test_checksums(self):
        """A file changed after the record is named, as diff shows the
        lines."""
        fake_release(self.folder)
        old = [line for line in (self.folder / "matice-1.0.buildinfo").read_text().splitlines()
               if line.endswith(" matice-1.0-web.zip")][0].strip()
        (self.folder / "matice-1.0-web.zip").write_text("another page\n")
        new = [f"{s} {n} {f}" for s, n, f in __import__("release.checksums").checksums.sums(self.folder)
               if f == "matice-1.0-web.zip"][0]
        self.assertEqual(self.check(), [
            f"matice-1.0.buildinfo: does not give the checksums of the folder: < {old} > {new} "])

    def test_fields(self):
        fake_release(self.folder)
        self.edit("Environment:\n", "Build-Date: today\nOther:\n")
        self.edit(" fakeroot (= 1),\n", "")
        self.assertEqual(self.check(), [
            "matice-1.0.buildinfo: has no Environment",
            "matice-1.0.buildinfo: names a Build-Date",
            "matice-1.0.buildinfo: names no publisher (MATICE_MAINTAINER, MATICE_HOMEPAGE)",
            "matice-1.0.buildinfo: does not name fakeroot, which the build uses"])

    def test_volatile(self):
        for name in buildrecord.VOLATILE:
            with self.subTest(name):
                fake_release(self.folder)
                self.edit("Environment:\n", f"{name}: x\nEnvironment:\n")
                self.assertEqual(self.check(), [f"matice-1.0.buildinfo: names a {name}"])

    def test_missing_or_not_utf8(self):
        """A record missing is the list check's fault alone; one that is
        not UTF-8 is still checked."""
        fake_release(self.folder)
        path = self.folder / "matice-1.0.buildinfo"
        path.write_bytes(path.read_bytes().replace(b"Format: 1.0\n", b"Format: 1.0\nComment: \xe1\n")
                         .replace(b" fakeroot (= 1),\n", b""))
        self.assertEqual(self.check(), [
            "matice-1.0.buildinfo: does not name fakeroot, which the build uses"])
        path.unlink()
        release = self.release()
        buildrecord.check(release)
        # Without a record, the release is of the tree's version.
        self.assertEqual((self.lines(release), release.faults),
                         ([f"== matice-{version.of_tree(ROOT)}.buildinfo"], 0))

    def test_unparsed(self):
        """A record that does not parse names no version: the release's is
        the tree's."""
        tree = version.of_tree(ROOT)
        fake_release(self.folder, tree)
        path = self.folder / f"matice-{tree}.buildinfo"
        path.write_text(path.read_text().replace("Format: 1.0\n", "Format: 1.0\nno field here\n"))
        faults = self.check()
        self.assertEqual(len(faults), 1)
        self.assertTrue(faults[0].startswith(f"matice-{tree}.buildinfo: does not parse: line 2: "), faults)

class Differences(unittest.TestCase):
    def test_as_diff(self):
        cases = [(["a", "b", "c"], ["a", "b", "c"], []),
                 (["a", "b", "c"], ["a", "x", "c"], ["< b", "> x"]),
                 (["a", "b"], ["a", "b", "c"], ["> c"]),
                 (["a", "b", "c"], ["b", "c", "d"], ["< a", "> d"]),
                 ([], ["a"], ["> a"])]
        for old, new, lines in cases:
            with self.subTest(old=old, new=new):
                self.assertEqual(buildrecord.differences(old, new), lines)

    def test_placeholder(self):
        packaging = 'set(MATICE_HOMEPAGE "https://example.org/matice" CACHE STRING "its home")\n'
        self.assertEqual(buildrecord.placeholder(packaging, "MATICE_HOMEPAGE"),
                         "https://example.org/matice")
        self.assertEqual(buildrecord.placeholder(packaging, "MATICE_MAINTAINER"), "")
