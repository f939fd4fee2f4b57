import pathlib
import tempfile
import unittest

from release import record

DATA = pathlib.Path(__file__).parent / "data" / "record"
RECORD = DATA / "matice-1.0.buildinfo"
SUM = "2cd4281e094dd61682be437b99c01b349c50331339ed1cb7ed93e119c7e41d53"


class Read(unittest.TestCase):
    def test_record(self):
        r = record.read(RECORD)
        self.assertEqual(r.fields["Version"], "1.0")
        self.assertEqual(list(r.fields)[:4], ["Format", "Source", "Version", "Build-Architecture"])
        # A field that begins on the next line begins with its newline, as
        # Dpkg::Control gives it.
        self.assertTrue(r.fields["Checksums-Sha256"].startswith(f"\n{SUM} 189595 "))
        self.assertEqual(r.checksums[0], (SUM, 189595, "matice-1.0-win64-setup.exe"))
        self.assertEqual([name for _, _, name in r.checksums],
                         ["matice-1.0-win64-setup.exe", "matice-1.0.tar.gz", "matice_1.0_arm64.deb"])
        self.assertEqual(r.packages, [("base-files", "12.4+deb12u11"),
                                      ("bsdutils", "1:2.38.1-5+deb12u4"),
                                      ("libc6:arm64", "2.36-9+deb12u15"),
                                      ("zlib1g", "1:1.2.13.dfsg-1")])
        self.assertEqual(r.environment["MATICE_MAINTAINER"], "the matice authors <matice@example.org>")
        self.assertEqual(r.environment["umask"], "0022")
        self.assertEqual(len(r.environment), 7)

    def test_sums_that_are_none(self):
        # Dpkg takes them; the check of the record names them by the field.
        r = record.parse(f"Checksums-Sha256:\n abc 12 a.tar.gz\n {SUM} big b.tar.gz\n {SUM} 1 c.tar.gz\n")
        self.assertEqual(r.checksums, [(SUM, 1, "c.tar.gz")])

    def test_deb822_rules(self):
        text = ("# a comment\n\nFormat:   1.0   \nDescription: one\n more\n .\n ..\n"
                "Environment:\n  TZ=\"UTC\"\n\nAfter: the paragraph\n")
        r = record.parse(text)
        self.assertEqual(r.fields, {"Format": "1.0", "Description": "one\nmore\n\n.",
                                    "Environment": "\n TZ=\"UTC\""})
        self.assertEqual(r.environment, {"TZ": "UTC"})
        self.assertEqual(record.field(r.fields, "format"), "1.0")
        self.assertIsNone(record.field(r.fields, "Checksums-Sha256"))
        # A line of blanks is an empty line; a name may stand apart from its colon.
        self.assertEqual(record.parse("Source : matice\n   \nAfter: x\n").fields, {"Source": "matice"})

    def test_faults(self):
        # As Dpkg::Control refuses them.
        for text, message in (
                ("Format: 1.0\nno colon here\n", "line 2: line with unknown format"),
                ("Format: 1.0\nformat: 1.0\n", "line 2: duplicate field format found"),
                (" continued\nFormat: 1.0\n", "line 1: continued value line not in field"),
                ("-Format: 1.0\n", "line 1: field cannot start with a hyphen"),
                ("\n\n", "holds no field")):
            with self.subTest(text=text), self.assertRaisesRegex(ValueError, message):
                record.parse(text)

    def test_read_strictness(self):
        """A field that a reader requires, missing, and a record that is not
        UTF-8: each refused, unless the reader takes it as it is."""
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder) / "r.buildinfo"
            path.write_bytes(b"Format: 1.0\nVersion: 1.0\nEnvironment:\n MATICE_MAINTAINER=\"J\xe1\"\n")
            with self.assertRaises(UnicodeDecodeError):
                record.read(path)
            r = record.read(path, errors="surrogateescape")
            self.assertEqual(r.environment, {"MATICE_MAINTAINER": "J\udce1"})
            self.assertEqual(record.read(path, ("version", "Format"), "surrogateescape").fields, r.fields)
            with self.assertRaisesRegex(ValueError, "^the record has no Checksums-Sha256$"):
                record.read(path, ("Version", record.SUMS), "surrogateescape")
            with self.assertRaises(OSError):
                record.read(pathlib.Path(folder) / "none")


class Write(unittest.TestCase):
    def test_today_bytes(self):
        r = record.read(RECORD)
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder) / "r.buildinfo"
            record.write(out, "1.0", "amd64", r.checksums, r.packages,
                         dict(reversed(list(r.environment.items()))))
            self.assertEqual(out.read_bytes(), RECORD.read_bytes())

    def test_build_depends_of_genbuildinfo(self):
        text = ("Format: 1.0\nSource: matice\nBuild-Date: now\nInstalled-Build-Depends:\n"
                " autoconf (= 2.71-3),\n libc6:i386 (= 2.36-9)\nEnvironment:\n DEB_BUILD_OPTIONS=\"x\"\n")
        self.assertEqual(record.build_depends(text), [("autoconf", "2.71-3"), ("libc6:i386", "2.36-9")])

    def test_update_checksums(self):
        new = [("0" * 64, 1, "matice-1.0.tar.gz")]
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder) / "r.buildinfo"
            out.write_bytes(RECORD.read_bytes())
            record.update_checksums(out, new)
            r = record.read(out)
            self.assertEqual(r.checksums, new)
            self.assertEqual(r.packages, record.read(RECORD).packages)
            lines = RECORD.read_text().splitlines(True)
            self.assertEqual(out.read_text(),
                             "".join(lines[:5] + [f" {'0' * 64} 1 matice-1.0.tar.gz\n"] + lines[8:]))
        self.assertEqual(record.with_checksums("Format: 1.0\n", new), "Format: 1.0\n")


if __name__ == "__main__":
    unittest.main()
