import io
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from release import checking, platforms, staged, windows, windowsfiles

TREE = Path(__file__).resolve().parents[3]
DATA = Path(__file__).resolve().parent / "data" / "windows"


def release_in(folder, version="1.0", **options):
    """A Release of the version in the empty folder, its output kept in
    .out."""
    return checking.Release(folder, TREE, platforms.load(TREE), out=io.StringIO(), version=version,
                            **options)


def said(release):
    return release.out.getvalue().splitlines()


class Output(unittest.TestCase):
    """What Wine's and osslsigncode's programs print, as captured from them."""

    def test_path_of_reg_query(self):
        self.assertEqual(windowsfiles.path_of((DATA / "reg-query-path.txt").read_text()),
                         r"REG_EXPAND_SZ %SystemRoot%\system32;%SystemRoot%;%SystemRoot%\system32\wbem;"
                         r"%SystemRoot%\system32\WindowsPowershell\v1.0")
        # A PATH that ends in ";" keeps it, which the uninstall must give back.
        self.assertEqual(windowsfiles.path_of((DATA / "reg-query-user-path.txt").read_text()),
                         "REG_EXPAND_SZ C:\\bin;")
        # reg query prints nothing on standard output for a value not there.
        self.assertEqual(windowsfiles.path_of(""), windowsfiles.ABSENT)
        self.assertEqual(windowsfiles.path_of("\r\nHKEY_CURRENT_USER\\Environment\r\n    Path    REG_SZ    \r\n"),
                         "REG_SZ ")

    def test_exported_registration(self):
        values = windowsfiles.exported((DATA / "registration.reg").read_bytes().decode("utf-16"))
        folder = r"C:\users\root\AppData\Local\Programs\matice"
        self.assertEqual(values, [
            "DisplayName REG_SZ matice", "DisplayVersion REG_SZ 1.0",
            "EstimatedSize REG_DWORD 0x00000041", f"InstallLocation REG_SZ {folder}",
            "NoModify REG_DWORD 0x00000001", "NoRepair REG_DWORD 0x00000001",
            "Publisher REG_SZ the matice authors",
            f'QuietUninstallString REG_SZ "{folder}\\uninstall.exe" /S /CurrentUser',
            f'UninstallString REG_SZ "{folder}\\uninstall.exe" /CurrentUser',
            "URLInfoAbout REG_SZ https://example.org/matice"])

    def test_time_stamp(self):
        self.assertTrue(windowsfiles.stamped((DATA / "verify-stamped.txt").read_text()))
        self.assertFalse(windowsfiles.stamped((DATA / "verify-nostamp.txt").read_text()))
        # The line itself, not a line that holds it.
        self.assertFalse(windowsfiles.stamped("x Timestamp Server Signature verification: ok\n"))

    def test_tail(self):
        for text, lines, tail in (("a\nb\nc\nd\n", 3, "b c d "), ("a\nb", 3, "a b"),
                                  ("", 3, ""), ("a\n\n", 1, " ")):
            with self.subTest(text=text):
                self.assertEqual(windowsfiles.tail(text, lines), tail)
        self.assertEqual(windowsfiles.tail((DATA / "verify-unsigned.txt").read_text(), 3),
                         "Unable to extract existing signature PE checksum   : 0000B4DF Failed ")


class Listing(unittest.TestCase):
    def test_listing_of_is_that_of_the_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            paths = ["matice.exe", "README.md", "doc/a.txt", "doc/b/c.txt", "LICENSE"]
            for path in paths:
                (Path(folder) / path).parent.mkdir(parents=True, exist_ok=True)
                (Path(folder) / path).write_text("x")
            self.assertEqual(staged.listing_of(paths), staged.listing(folder))

    def test_the_zips_files(self):
        """A zip's folder of the list's files is what the check expects."""
        with tempfile.TemporaryDirectory() as folder:
            for name in staged.declared(TREE, "windows"):
                (Path(folder) / name).write_text(name)
            self.assertEqual(staged.listing_of(staged.declared(TREE, "windows")), staged.listing(folder))

    def test_staged_names(self):
        self.assertEqual(windowsfiles.staged_names(DATA / "staged"),
                         ["LICENSE", "README.md", "THIRD-PARTY-NOTICES.txt", "matice.cs.txt",
                          "matice.exe", "matice.txt"])
        # The list's order, which keeps an installer's bytes; a file that it
        # lacks after them, one that the folder lacks left out.
        self.assertEqual(windowsfiles.staged_names(DATA / "staged", ["matice.exe", "README.md", "FAQ.txt",
                                                               "LICENSE", "matice.txt"]),
                         ["matice.exe", "README.md", "LICENSE", "matice.txt",
                          "THIRD-PARTY-NOTICES.txt", "matice.cs.txt"])
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "doc").mkdir()
            with self.assertRaisesRegex(ValueError, "files alone"):
                windowsfiles.staged_names(folder)


class Signed(unittest.TestCase):
    """signed() with osslsigncode's answers given: what each says of the
    file."""

    def check(self, first, changed=1, tsa=""):
        with tempfile.TemporaryDirectory() as folder:
            release = release_in(folder, authenticode_ca="/ca.crt")
            release.recorded = lambda name: tsa if name == "MATICE_AUTHENTICODE_TSA" else ""
            program = Path(folder) / "matice.exe"
            program.write_bytes(b"MZ" + bytes(3000))
            asked = []

            def run(argv, **kw):
                asked.append([str(a) for a in argv])
                if "-TSA-CAfile" in argv:
                    return subprocess.CompletedProcess(argv, first[0], first[1], "")
                # The copy has its byte changed where the check says.
                self.assertEqual(Path(argv[-1]).read_bytes()[2000], 1)
                return subprocess.CompletedProcess(argv, changed, "", "")
            release.run = run
            windowsfiles.signed(release, "matice-1.0-win64.zip", program)
            release.close()
            return said(release), asked

    def test_sound(self):
        lines, asked = self.check((0, (DATA / "verify-stamped.txt").read_text()), tsa="http://tsa/")
        self.assertEqual(lines, [])
        self.assertEqual(asked[0][:6], ["osslsigncode", "verify", "-CAfile", "/ca.crt", "-TSA-CAfile",
                                        "/etc/ssl/certs/ca-certificates.crt"])

    def test_faults(self):
        nostamp = (DATA / "verify-nostamp.txt").read_text()
        for first, changed, tsa, fault in (
                ((1, (DATA / "verify-unsigned.txt").read_text()), 1, "",
                 "the signature on matice.exe does not verify: Unable to extract existing signature "
                 "PE checksum   : 0000B4DF Failed "),
                ((0, nostamp), 1, "http://tsa/", "the signature on matice.exe has no time stamp that verifies"),
                ((0, nostamp), 0, "", "the signature on matice.exe verifies a changed copy")):
            with self.subTest(fault):
                lines, _ = self.check(first, changed, tsa)
                self.assertEqual(lines, [f"matice-1.0-win64.zip: {fault}"])

    def test_no_time_stamp_asked_without_an_authority(self):
        lines, _ = self.check((0, (DATA / "verify-nostamp.txt").read_text()))
        self.assertEqual(lines, [])


class Make(unittest.TestCase):
    def test_mingw_packages(self):
        self.assertEqual(windows.mingw_package("x86_64-w64-mingw32"), "g++-mingw-w64-x86-64-posix")
        self.assertEqual(windows.mingw_package("i686-w64-mingw32"), "g++-mingw-w64-i686-posix")


class LicencePage(unittest.TestCase):
    TEXT = "\n\nCopyright (c) 2026 Jana\n\nPermission to use\nis granted.\n\n\n\nTHE SOFTWARE\nIS PROVIDED.\n"

    def test_one_paragraph_a_line(self):
        self.assertEqual(windows.licence_page(self.TEXT),
                         "Copyright (c) 2026 Jana\r\n\r\nPermission to use is granted.\r\n\r\n"
                         "THE SOFTWARE IS PROVIDED.\r\n\r\n")

    @unittest.skipUnless(shutil.which("awk"), "needs awk")
    def test_as_awk_wrote_it(self):
        for text in self.TEXT, (TREE / "LICENSE").read_text(encoding="utf-8"):
            awk = subprocess.run(["awk", 'BEGIN { RS = ""; ORS = "\\r\\n\\r\\n" } { gsub(/\\n/, " "); print }'],
                                 input=text.encode(), capture_output=True, check=True).stdout
            self.assertEqual(windows.licence_page(text), awk.decode())


if __name__ == "__main__":
    unittest.main()
