import contextlib
import io
import unittest

from release import files, platforms
from release.tests.test_checking import PLATFORMS, ROOT, Checked, fake_release


def small_list():
    """A machine of each way of getting files: packages, a static program
    alone, two Windows machines and the WebAssembly one."""
    def entry(name, system, artifacts, **more):
        return {"name": name, "system": system, "machine": more.pop("machine", name),
                "triple": f"{name}-x", "artifacts": artifacts, **more}
    return platforms.parse([
        entry("x86_64", "linux", ["static", "deb", "rpm"], debian="amd64"),
        entry("armv5tel", "linux", ["static"]),
        entry("win64", "windows", ["zip", "installer", "msi"]),
        entry("win32", "windows", ["zip", "installer", "msi"]),
        entry("wasm32", "wasi", ["module", "npm", "web"])])


class Names(unittest.TestCase):
    def test_a_release(self):
        """Every file of each kind, the kinds in the order of the checks,
        a Windows machine's three together."""
        self.assertEqual([name for _, _, name in files.entries("1.0", small_list())], [
            "matice-1.0.tar.gz", "matice_1.0_amd64.deb", "matice-1.0-1.x86_64.rpm",
            "matice-1.0-x86_64-linux.tar.gz", "matice-1.0-armv5tel-linux.tar.gz",
            "matice-1.0-win64.zip", "matice-1.0-win64-setup.exe", "matice-1.0-win64.msi",
            "matice-1.0-win32.zip", "matice-1.0-win32-setup.exe", "matice-1.0-win32.msi",
            "matice-1.0-wasm32-wasi.wasm", "matice-1.0.0.tgz", "matice-1.0-web.zip",
            "matice-1.0-winget.tar.gz", "matice.json", "matice-1.0-aur.tar.gz",
            "matice-1.0.buildinfo", "matice-1.0.cdx.json", "SHA256SUMS"])
        self.assertEqual(files.entries("1.0", small_list(), signed=True)[-1][2], "SHA256SUMS.minisig")
        names = files.names("1.0", small_list())
        self.assertEqual((names["source"], names["signature"], names["static"]),
                         (["matice-1.0.tar.gz"], ["SHA256SUMS.minisig"],
                          ["matice-1.0-x86_64-linux.tar.gz", "matice-1.0-armv5tel-linux.tar.gz"]))

    def test_each_artifact_once(self):
        """The tree's list: one file for each artifact of each machine,
        the source, the three package managers' manifests, the record, the
        bill and the list."""
        listed = platforms.load(ROOT)
        names = [name for _, _, name in files.entries("1.0", listed)]
        self.assertEqual(len(names), len(set(names)))
        self.assertEqual(len(names), sum(len(p.artifacts) for p in listed) + 7)

    def test_command_line(self):
        """What the documents' test reads: kind, machine or -, name, for
        each file of the tree's list, the signature's too."""
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            self.assertEqual(files.main(["2.3"]), 0)
        expected = [f"{kind} {p.machine if p else '-'} {name}"
                    for kind, p, name in files.entries("2.3", platforms.load(ROOT), signed=True)]
        self.assertEqual((out.getvalue().splitlines(), err.getvalue()), (expected, ""))
        self.assertIn("static x86_64 matice-2.3-x86_64-linux.tar.gz", expected)
        self.assertEqual(expected[-1], "signature - SHA256SUMS.minisig")
        for argv, status, said in (([], 2, "usage: files VERSION\n"),
                                   (["1.0.0.1"], 1, "files: version 1.0.0.1 has 4 numbers")):
            with self.subTest(argv), contextlib.redirect_stdout(io.StringIO()) as out, \
                    contextlib.redirect_stderr(io.StringIO()) as err:
                self.assertEqual(files.main(argv), status)
            self.assertEqual(out.getvalue(), "")
            self.assertTrue(err.getvalue().startswith(said))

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
