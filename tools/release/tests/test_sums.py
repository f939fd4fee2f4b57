from release import files, sums
from release.tests.test_checking import Checked, fake_release, write_sums


class Check(Checked):
    def check(self):
        release = self.release()
        sums.check(release)
        return self.faults(release)

    def test_true(self):
        fake_release(self.folder)
        self.assertEqual(self.check(), [])

    def test_changed_and_missing(self):
        fake_release(self.folder)
        with open(self.folder / "matice-1.0-win64.zip", "a") as f:
            f.write("changed\n")
        (self.folder / "matice_1.0_armhf.deb").unlink()
        (self.folder / "matice.pub").write_text("key\n")
        listed = sums.words(n for n in sums.listed((self.folder / "SHA256SUMS").read_text()))
        held = listed.replace("matice_1.0_armhf.deb ", "")
        self.assertEqual(self.check(), [
            "matice-1.0-win64.zip: does not match SHA256SUMS",
            "matice_1.0_armhf.deb: does not match SHA256SUMS",
            f"SHA256SUMS: lists {listed}; the folder holds {held}"])

    def test_unlisted(self):
        """A file of the release that the list leaves out is named by the
        list's fault."""
        fake_release(self.folder)
        (self.folder / "matice-1.0-notes.txt").write_text("notes\n")
        faults = self.check()
        self.assertEqual(len(faults), 1)
        self.assertTrue(faults[0].startswith("SHA256SUMS: lists matice-1.0-1.x86_64.rpm "))
        self.assertIn("; the folder holds matice-1.0-1.x86_64.rpm ", faults[0])
        self.assertIn(" matice-1.0-notes.txt ", faults[0].split(";")[1])
        write_sums(self.folder)
        self.assertEqual(self.check(), [])

    def test_no_list(self):
        """Without SHA256SUMS, or with a folder in its place, nothing is
        checked against it: the list's check names it missing, once."""
        fake_release(self.folder)
        (self.folder / "SHA256SUMS").unlink()
        self.assertEqual(self.check(), [])
        (self.folder / "SHA256SUMS").mkdir()
        self.assertEqual(self.check(), [])
        release = self.release()
        files.check(release)
        self.assertEqual(self.lines(release), ["SHA256SUMS: missing"])
        release = self.release()
        sums.check(release)
        self.assertEqual(self.lines(release), ["== SHA256SUMS"])

    def test_lines(self):
        text = ("a" * 64 + "  one\n" + "B" * 64 + " *two\n" + "not a sum\n")
        self.assertEqual(sums.sums_of(text), [("a" * 64, "one"), ("b" * 64, "two")])
        self.assertEqual(sums.listed(text), ["one", "B" * 64 + " *two", "not a sum"])
        # A last line without its newline is a line all the same.
        self.assertEqual(sums.listed("a" * 64 + "  one\ntwo"), ["one", "two"])
