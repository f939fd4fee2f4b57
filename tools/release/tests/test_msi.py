import contextlib
import io
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock
from pathlib import Path

from release import msi, staged, windowsfiles
from release.tests.test_windows import DATA, TREE

SIX = windowsfiles.staged_names(DATA / "staged")
# The order of the zip's files in the packages of 1.0.
ORDER = ["matice.exe", "README.md", "LICENSE", "THIRD-PARTY-NOTICES.txt", "matice.txt", "matice.cs.txt"]


class Rows(unittest.TestCase):
    def test_rows_of_a_staged_folder(self):
        self.assertEqual(msi.rows(windowsfiles.staged_names(DATA / "staged", ORDER)),
                         (DATA / "files.wxi").read_text())

    def test_file_id(self):
        for name, id in (("THIRD-PARTY-NOTICES.txt", "THIRD_PARTY_NOTICES.txt"),
                         ("matice.cs.txt", "matice.cs.txt"), ("1.txt", "_1.txt"),
                         (".hidden", "_.hidden"), ("čti mě.txt", "_ti_m_.txt")):
            with self.subTest(name):
                self.assertEqual(msi.file_id(name), id)

    def test_refused(self):
        with self.assertRaisesRegex(ValueError, "one identifier"):
            msi.rows(["matice.exe", "a-b", "a_b"])
        with self.assertRaisesRegex(ValueError, "key path"):
            msi.rows(["README.md"])

    def test_names_are_quoted(self):
        self.assertIn('Name="a&amp;b.txt"', msi.rows(["matice.exe", "a&b.txt"]))


class Codes(unittest.TestCase):
    def test_product_code(self):
        # The ProductCode of the released 1.0 packages: new for each
        # version and platform, the same at every build.
        self.assertEqual(msi.product_code(msi.ARCHES["win64"], "1.0", "win64"),
                         "3359828E-5E79-5121-9C39-87E0EB55D5A7")
        self.assertNotEqual(msi.product_code(msi.ARCHES["win64"], "1.0.1", "win64"),
                            msi.product_code(msi.ARCHES["win64"], "1.0", "win64"))

    def test_component_guid(self):
        win64, win32 = msi.ARCHES["win64"], msi.ARCHES["win32"]
        guid = msi.component_guid(win64, SIX)
        # Changed, the GUID would make every later package another
        # component of the same files.
        self.assertEqual(guid, "FAD42C45-B3D7-5ECE-B9C0-4385E474847D")
        self.assertEqual(msi.component_guid(win64, list(reversed(SIX))), guid)
        others = {"a file added": SIX + ["FAQ.txt"], "a file taken out": SIX[1:],
                  "a file renamed": ["LICENCE"] + SIX[1:]}
        for what, names in others.items():
            with self.subTest(what):
                self.assertNotEqual(msi.component_guid(win64, names), guid)
        self.assertNotEqual(msi.component_guid(win32, SIX), guid)

    def test_component_guid_of_other_bytes(self):
        # A later version of the same files is the same component: the
        # package's folder is named, not hashed.
        with tempfile.TemporaryDirectory() as folder:
            changed = Path(folder) / "staged"
            shutil.copytree(DATA / "staged", changed)
            (changed / "matice.exe").write_text("MZ: another program\n")
            self.assertEqual(msi.component_guid(msi.ARCHES["win64"], windowsfiles.staged_names(changed)),
                             msi.component_guid(msi.ARCHES["win64"], SIX))


class Output(unittest.TestCase):
    def test_product_version(self):
        self.assertEqual(msi.product_version((DATA / "msi-property.idt").read_text()), "1.0")
        self.assertIsNone(msi.product_version("Property\tValue\r\nProductName\tmatice\r\n"))

    def test_products(self):
        listed = (DATA / "uninstaller-list-both.txt").read_text().replace("\r", "").split("\n")
        self.assertEqual(msi.products(listed), ["{3359828E-5E79-5121-9C39-87E0EB55D5A7}"])
        self.assertEqual(msi.products(["matice|||matice", "{0-A}|||maticex", ""]), [])


def fake_run(asked, seen, fails=()):
    """A stand-in for subprocess.run for package(): what wixl is given is
    kept in seen, and a tool of fails fails, as run fails with check."""
    def run(argv, cwd=None, check=False):
        argv = [str(a) for a in argv]
        asked.append(argv)
        if argv[0] == "wixl":
            work = Path(cwd)
            seen["rows"] = (work / "files.wxi").read_text()
            seen["source"] = (work / "matice.wxs").read_text()
            seen["times"] = {os.stat(work / n).st_mtime for n in SIX}
            (work / "out.msi").write_bytes(b"msi")
        status = 1 if argv[0] in fails else 0
        if check and status:
            raise subprocess.CalledProcessError(status, argv)
        return subprocess.CompletedProcess(argv, status)
    return run


class Package(unittest.TestCase):
    def test_package(self):
        # Each platform's machine, folder and Win64, which wixl's -a alone
        # would not set.
        for name, machine, upgrade, folder, win64 in (
                ("win32", "x86", "EADE39D1-3D36-4C7B-A526-95ACD0F0E14F", "ProgramFilesFolder", "no"),
                ("win64", "x64", "4A4111B5-F960-4708-BAD9-3B02434814CA", "ProgramFiles64Folder", "yes")):
            with self.subTest(name):
                self.package(name, machine, upgrade, folder, win64)

    def package(self, name, machine, upgrade, folder_name, win64):
        asked, seen = [], {}
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "p.msi"
            normalised = []
            msi.package(DATA / "staged", out, name, "1.0.1", "Jana & <Novák>", "https://e.org/?a&b",
                        1797919200, TREE, run=fake_run(asked, seen),
                        normalise=lambda path, epoch: normalised.append((Path(path).name, epoch)))
            self.assertEqual(out.read_bytes(), b"msi")
        wixl = asked[0]
        defines = dict(wixl[i + 1].split("=", 1) for i, a in enumerate(wixl) if a == "-D")
        self.assertEqual(defines, {
            "Version": "1.0.1", "ProductCode": msi.product_code(msi.ARCHES[name], "1.0.1", name),
            "UpgradeCode": upgrade, "ComponentGuid": msi.component_guid(msi.ARCHES[name], SIX),
            "ProgramFiles": folder_name, "Win64": win64, "Files": "files.wxi"})
        self.assertEqual(wixl[:3], ["wixl", "-a", machine])
        self.assertEqual(seen["rows"], msi.rows(windowsfiles.staged_names(DATA / "staged",
                                                                          staged.declared(TREE, "windows"))))
        self.assertEqual(seen["times"], {1797919200})
        self.assertIn('Manufacturer="Jana &amp; &lt;Novák&gt;"', seen["source"])
        self.assertIn('Value="https://e.org/?a&amp;b"', seen["source"])
        self.assertEqual([a[0] for a in asked], ["wixl", "msibuild", "msibuild"])
        self.assertEqual(normalised, [("out.msi", 1797919200)])

    def test_a_failed_tool_stops_it(self):
        """A package without its PATH would install without a word."""
        for tool in "wixl", "msibuild":
            with self.subTest(tool), tempfile.TemporaryDirectory() as folder:
                with self.assertRaises(subprocess.CalledProcessError):
                    msi.package(DATA / "staged", Path(folder) / "p.msi", "win64", "1.0", "Jana",
                                "https://e.org/", 1797919200, TREE, run=fake_run([], {}, fails={tool}),
                                normalise=lambda path, epoch: None)
                self.assertFalse((Path(folder) / "p.msi").exists())

    def test_main(self):
        """main's status: 0 once the package is made, 1 where it is not."""
        made = []
        original = msi.package
        self.addCleanup(setattr, msi, "package", original)
        msi.package = lambda *args: made.append(args)
        err = io.StringIO()
        with mock.patch.dict(os.environ, SOURCE_DATE_EPOCH="1797919200"), contextlib.redirect_stderr(err):
            self.assertEqual(msi.main(["f", "o.msi", "win32", "1.0", "p", "h"]), 0)
            self.assertEqual(made[0][2:7], ("win32", "1.0", "p", "h", 1797919200))
            msi.package = original
            self.assertEqual(msi.main([str(DATA), "o.msi", "win64", "1.0", "p", "h"]), 1)
        self.assertRegex(err.getvalue(), "^msi: .*files alone\n$")

    def test_usage(self):
        for argv, status, message in (
                ([], 2, "usage: msi FILES OUT.msi ARCH VERSION PUBLISHER HOMEPAGE"),
                (["f", "o.msi", "arm64", "1.0", "p", "h"], 2, "msi: no such architecture: arm64")):
            with self.subTest(argv):
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    self.assertEqual(msi.main(argv), status)
                self.assertEqual(err.getvalue(), message + "\n")


if __name__ == "__main__":
    unittest.main()
