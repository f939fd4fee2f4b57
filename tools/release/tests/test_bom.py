import hashlib
import json

from release import bom
from release.tests.test_checking import ROOT, Checked, fake_release

STATIC = "matice-1.0-armv7l-linux.tar.gz"


class Truth(Checked):
    def test_notices_against_the_bill(self):
        """The programs that the checks unpack reach the bill's check: an
        archive whose notices list a component more than its bill is named."""
        fake_release(self.folder)
        program, notices = self.folder / "unpacked-matice", self.folder / "unpacked-notices"
        program.write_bytes(b"\x7fELF")
        parts = [{"bom-ref": "glibc", "name": "glibc", "purl": "pkg:deb/debian/glibc@2.36-9"},
                 {"bom-ref": "gcc", "name": "gcc", "purl": "pkg:deb/debian/gcc-12@12.2.0-14"}]
        (self.folder / "matice-1.0.cdx.json").write_text(json.dumps({"components": [{
            "bom-ref": f"file:{STATIC}", "name": STATIC, "components": [{
                "bom-ref": "program", "name": "matice", "components": parts,
                "hashes": [{"alg": "SHA-512", "content": hashlib.sha512(b"\x7fELF").hexdigest()}]}]}]}))
        notices.write_text("- glibc: 3 objects from Debian's glibc 2.36-9\n"
                           "- gcc: 1 objects from Debian's gcc-12 12.2.0-14\n"
                           "- zlib: 2 objects from Debian's zlib 1.2.13\n")
        release = self.release()
        release.program(STATIC, program, notices)
        bom.check_truth(release)
        mine = [line for line in self.lines(release) if line.startswith(f"{STATIC}: ")]
        self.assertEqual(mine, [f"{STATIC}: its notices list 3 components, the bill of materials 2"])
        self.assertEqual(release.faults, len(self.lines(release)))

    def test_validator(self):
        self.assertEqual(bom.unready(ROOT / "none"),
                         "needs the CycloneDX validator: npm ci --prefix tools/sbom-schema")
