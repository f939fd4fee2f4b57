import contextlib
import io
import pathlib
import tempfile
import unittest
from unittest import mock

from release import sbom

DATA = pathlib.Path(__file__).parent / "data" / "sbom"
MAINTAINER = "the matice authors <matice@example.org>"
HOMEPAGE = "https://example.org/matice"
EPOCH = 1797919200


def programs_list(folder):
    """The fixture's PROGRAMS, its paths made whole, in the folder."""
    path = pathlib.Path(folder) / "programs.tsv"
    lines = []
    for line in (DATA / "programs.tsv").read_text().splitlines():
        archive, inside, copy, contents, needs = line.split("\t")
        lines.append("\t".join([archive, inside, str(DATA / copy), str(DATA / contents), needs]))
    path.write_text("".join(f"{line}\n" for line in lines))
    return path


class Bill(unittest.TestCase):
    def test_release(self):
        # The fixture's bill is the one that a release holds of the
        # same folder: a package, a static tarball, a zip and an installer
        # of one program, the module and the page.
        with tempfile.TemporaryDirectory() as folder:
            programs = sbom.read_programs(programs_list(folder))
        bom = sbom.bill(DATA / "release", "1.0", MAINTAINER, HOMEPAGE, EPOCH, programs)
        self.assertEqual(sbom.dumps(bom), (DATA / "release" / "matice-1.0.cdx.json").read_text())

    def test_main(self):
        with tempfile.TemporaryDirectory() as folder:
            out = io.StringIO()
            argv = ["--version", "1.0", "--maintainer", MAINTAINER, "--homepage", HOMEPAGE,
                    str(DATA / "release"), str(programs_list(folder))]
            with mock.patch.dict("os.environ", SOURCE_DATE_EPOCH=str(EPOCH)), \
                    contextlib.redirect_stdout(out):
                self.assertEqual(sbom.main(argv), 0)
        self.assertEqual(out.getvalue(), (DATA / "release" / "matice-1.0.cdx.json").read_text())

    def test_unknown_file(self):
        with tempfile.TemporaryDirectory() as folder:
            (pathlib.Path(folder) / "matice-1.0.tar.gz").write_text("")
            (pathlib.Path(folder) / "matice-1.0.txt").write_text("")
            with self.assertRaisesRegex(sbom.Unknown, "no kind is known for matice-1.0.txt"):
                sbom.bill(folder, "1.0", MAINTAINER, HOMEPAGE, EPOCH, {})


class Parts(unittest.TestCase):
    def test_expression(self):
        for terms, expression in (
                (["ISC"], "ISC"),
                (["ISC", "BSD-3-Clause AND LGPL-2.1-or-later", "LGPL-2.1-or-later"],
                 "BSD-3-Clause AND ISC AND LGPL-2.1-or-later"),
                # A WITH among others is kept whole by its parentheses.
                (["ISC", "GPL-3.0-or-later WITH GCC-exception-3.1"],
                 "(GPL-3.0-or-later WITH GCC-exception-3.1) AND ISC"),
                (["GPL-3.0-or-later WITH GCC-exception-3.1"], "GPL-3.0-or-later WITH GCC-exception-3.1")):
            with self.subTest(terms=terms):
                self.assertEqual(sbom.expression(terms), expression)

    def test_licences(self):
        self.assertEqual(sbom.licence_objects("ZPL-2.1", "LicenseRef-Lucent AND ZPL-2.1"), [
            {"license": {"id": "ZPL-2.1", "acknowledgement": "declared"}},
            {"license": {"name": "LicenseRef-Lucent", "acknowledgement": "concluded"}},
            {"license": {"id": "ZPL-2.1", "acknowledgement": "concluded"}}])
        self.assertEqual(sbom.licence_objects("A WITH B", "A WITH B")[0]["license"]["name"], "A WITH B")

    def test_kinds(self):
        for name, kind in (("matice-1.0.tar.gz", ("source", False, True, True)),
                           ("matice-1.0-x86_64-linux.tar.gz", ("archive", False, True, True)),
                           ("matice-1.0.0.tgz", ("archive", False, True, True)),
                           ("matice-1.0-win32-setup.exe", ("installer", True, True, True)),
                           ("matice-1.0-win32.msi", ("installer", False, True, True)),
                           ("matice-1.0-wasm32-wasi.wasm", ("program", True, False, True)),
                           ("matice-1.0.buildinfo", ("record", False, False, True))):
            with self.subTest(name=name):
                self.assertEqual(sbom.kind_of(name, "1.0"), kind)

    def test_purl(self):
        self.assertEqual(sbom.purl("glibc", "2.36-9+deb12u15"),
                         "pkg:deb/debian/glibc@2.36-9%2Bdeb12u15?arch=source")
        self.assertEqual(sbom.purl("bash", "1:5.2"), "pkg:deb/debian/bash@1%3A5.2?arch=source")

    def test_timestamp(self):
        self.assertEqual(sbom.timestamp(EPOCH), "2026-12-22T06:00:00Z")


if __name__ == "__main__":
    unittest.main()
