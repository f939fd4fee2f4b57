import unittest

from release import files
from release.tests.test_checking import PLATFORMS, Checked, fake_release


class Names(unittest.TestCase):
    def test_a_release(self):
        names = [name for _, _, name in files.entries("1.0", PLATFORMS)]
        self.assertEqual(len(names), 32)
        self.assertEqual(names[:2], ["matice-1.0.tar.gz", "matice_1.0_amd64.deb"])
        self.assertIn("matice-1.0-1.x86_64.rpm", names)
        self.assertIn("matice-1.0-armv5tel-linux.tar.gz", names)
        # Each Windows machine's three come together.
        at = names.index("matice-1.0-win64.zip")
        self.assertEqual(names[at:at + 4], ["matice-1.0-win64.zip", "matice-1.0-win64-setup.exe",
                                            "matice-1.0-win64.msi", "matice-1.0-win32.zip"])
        self.assertEqual(names[-6:], ["matice-1.0-wasm32-wasi.wasm", "matice-1.0.0.tgz",
                                      "matice-1.0-web.zip", "matice-1.0.buildinfo",
                                      "matice-1.0.cdx.json", "SHA256SUMS"])
        self.assertEqual(files.entries("1.0", PLATFORMS, signed=True)[-1][2], "SHA256SUMS.minisig")

    def test_npm_version(self):
        for version, npm in (("1.0", "matice-1.0.0.tgz"), ("1.0.1", "matice-1.0.1.tgz"),
                             ("2.10", "matice-2.10.0.tgz")):
            with self.subTest(version):
                self.assertEqual(files.names(version, PLATFORMS)["npm"], [npm])
        with self.assertRaises(ValueError):
            files.name_of("npm", "1.0.0.1")


class Check(Checked):
    def test_whole(self):
        fake_release(self.folder)
        release = self.release()
        files.check(release)
        self.assertEqual((self.lines(release), release.faults), ([], 0))

    def test_faults(self):
        """A missing file and one of no release are faults; a user's own
        files are named and left alone, as is a signature that no key is
        given to check."""
        fake_release(self.folder)
        (self.folder / "matice-1.0-win32.zip").unlink()
        (self.folder / "matice_1.0_i386.deb").unlink()
        (self.folder / "matice_1.0_i386.deb").mkdir()
        for name in ("matice-1.0-notes.txt", "notes.txt", "matice.pub", "SHA256SUMS.minisig"):
            (self.folder / name).write_text("notes\n")
        release = self.release()
        files.check(release)
        self.assertEqual(self.lines(release), [
            "matice_1.0_i386.deb: missing",
            "matice-1.0-win32.zip: missing",
            "matice-1.0-notes.txt: is no file of a release",
            "matice.pub: no part of the release, left alone",
            "notes.txt: no part of the release, left alone"])
        self.assertEqual(release.faults, 3)

    def test_signature_with_a_key(self):
        fake_release(self.folder)
        release = self.release(minisign_key=self.folder / "matice.pub")
        files.check(release)
        self.assertEqual(self.lines(release), ["SHA256SUMS.minisig: missing"])

    def test_another_version(self):
        """The record's version names the files: those of another are no
        release's."""
        fake_release(self.folder, "1.0.1")
        (self.folder / "matice-1.0.tar.gz").write_text("old\n")
        release = self.release()
        files.check(release)
        self.assertEqual(self.lines(release), ["matice-1.0.tar.gz: is no file of a release"])
