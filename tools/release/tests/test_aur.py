import subprocess
import unittest
import unittest.mock

from release import aur, manifests
from release.tests.test_checking import Checked
from release.tests.test_winget import DATA, DOWNLOAD, release


class Packages(unittest.TestCase):
    def test_srcinfo(self):
        """.SRCINFO as makepkg --printsrcinfo wrote it of each PKGBUILD of a
        small release: its fields' order, the machines' own sources and
        sums, its blank lines."""
        found = aur.texts(release(self))
        self.assertEqual(sorted(found), ["matice-bin/.SRCINFO", "matice-bin/PKGBUILD",
                                         "matice/.SRCINFO", "matice/PKGBUILD"])
        for name in "matice-bin", "matice":
            with self.subTest(name=name):
                self.assertEqual(found[f"{name}/.SRCINFO"],
                                 (DATA / f"{name}.SRCINFO").read_text(encoding="utf-8"))

    def test_machines(self):
        """Each of Arch Linux's machines unpacks the static program of its
        own: armv7h is the release's armv7l."""
        text = aur.texts(release(self))["matice-bin/PKGBUILD"]
        self.assertIn('\tarmv7h) cd "matice-1.0-armv7l-linux" ;;\n', text)
        self.assertIn("source_armv7h=('https://novakova.example/matice/1.0/"
                      "matice-1.0-armv7l-linux.tar.gz')\n", text)

    def test_quoted(self):
        """A value is one word of the shell, whatever quotes it holds."""
        for value in ("Jana's matice", "a b", "$HOME `x`", "'", ""):
            with self.subTest(value=value):
                said = subprocess.run(["bash", "-c", f"printf %s {aur.quoted(value)}"],
                                      capture_output=True, text=True, check=True).stdout
                self.assertEqual(said, value)


class Check(Checked):
    def made(self):
        """The fake release in self.folder with its AUR tarball."""
        facts = release(self)
        for path in facts.folder.iterdir():
            (self.folder / path.name).write_bytes(path.read_bytes())
        return aur.write(manifests.of_record(self.folder, facts.platforms,
                                             {"MATICE_DOWNLOAD_URL": DOWNLOAD}), self.folder)

    def test_check(self):
        """The packages of the release's own files pass; a static tarball
        changed after them is named by its sum."""
        self.made()
        with unittest.mock.patch.dict("os.environ", {"MATICE_DOWNLOAD_URL": DOWNLOAD}):
            checked = self.release()
            aur.check(checked)
            self.assertEqual(self.faults(checked), [])
            (self.folder / "matice-1.0-i686-linux.tar.gz").write_text("other\n")
            checked = self.release()
            aur.check(checked)
        faults = self.faults(checked)
        self.assertEqual(len(faults), 2)
        self.assertRegex(faults[0], r"^matice-1\.0-aur\.tar\.gz: its matice-bin/PKGBUILD says at "
                                    r"line 15 sha256sums_i686=\('[0-9a-f]{64}'\), not sha256sums_i686=")
        self.assertRegex(faults[1], r"^matice-1\.0-aur\.tar\.gz: its matice-bin/\.SRCINFO says at "
                                    r"line 18 sha256sums_i686 = [0-9a-f]{64}, not sha256sums_i686 = ")

    def test_no_tarball(self):
        """A file that does not unpack is named as such."""
        self.made()
        (self.folder / "matice-1.0-aur.tar.gz").write_text("no tarball\n")
        checked = self.release()
        aur.check(checked)
        self.assertEqual(len(self.faults(checked)), 1)
        self.assertIn("matice-1.0-aur.tar.gz: does not unpack", self.faults(checked)[0])


if __name__ == "__main__":
    unittest.main()
