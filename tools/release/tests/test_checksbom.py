import json
import pathlib
import shutil
import tempfile
import unittest
from unittest import mock

from release import checksbom

DATA = pathlib.Path(__file__).parent / "data" / "sbom"
BOM = "matice-1.0.cdx.json"
DEB, STATIC, WASM = "matice_1.0_amd64.deb", "matice-1.0-x86_64-linux.tar.gz", "matice-1.0-wasm32-wasi.wasm"
ZIP, SETUP = "matice-1.0-win64.zip", "matice-1.0-win64-setup.exe"
GLIBC = f"file:{STATIC}#matice-1.0-x86_64-linux/matice#libc6-dev:glibc"
MUSL = f"file:{WASM}#wasi-libc:musl"
START = f"file:{DEB}#usr/bin/matice#libc6-dev:glibc-start"
XTERM = "file:matice-1.0-web.zip#matice-1.0-web/matice.js#npm:@xterm/xterm"
NEED = "need:libc6:amd64 (>= 2.34)"


class Release:
    """A copy of the fixture's release, whose bill and list of unpacked
    programs a case changes before the check."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.folder = self.root / "release"
        shutil.copytree(DATA / "release", self.folder)
        shutil.copytree(DATA / "programs", self.root / "programs")
        self.bom = json.loads((self.folder / BOM).read_text())
        self.unpacked = [[self.whole(p) for p in line.split("\t")]
                         for line in (DATA / "unpacked.tsv").read_text().splitlines()]

    def whole(self, path):
        return str(self.root / path) if "/" in path else path

    def file(self, name):
        return next(c for c in self.bom["components"] if c["name"] == name)

    def program(self, name):
        return checksbom.programs_of(self.file(name))[0]

    def depends(self, ref):
        return next(d for d in self.bom["dependencies"] if d["ref"] == ref)

    def notices(self, archive):
        return pathlib.Path(next(line for line in self.unpacked if line[0] == archive)[2])

    def faults(self):
        if self.bom is not None and (self.folder / BOM).exists():
            (self.folder / BOM).write_text(json.dumps(self.bom, indent=1))
        found = []
        checksbom.check(lambda name, what: found.append(f"{name}: {what}"), self.folder,
                        [tuple(line) for line in self.unpacked])
        return found


def edit(path, old, new):
    path.write_text(path.read_text().replace(old, new))


def drop(items, test):
    items[:] = [i for i in items if not test(i)]


# Each case: what it changes of the release, and every fault that the check
# then names, each a line that names the file; {folder} is the release's.
CASES = [
    ("a user's own files are none of the release",
     lambda r: [(r.folder / n).write_text("mine\n") for n in ("notes.txt", "matice.pub")], []),
    ("no bill", lambda r: (r.folder / BOM).unlink(),
     ["{folder}: holds 0 bills of materials, not one"]),
    ("two bills", lambda r: shutil.copy(r.folder / BOM, r.folder / "matice-1.1.cdx.json"),
     ["{folder}: holds 2 bills of materials, not one"]),
    ("no JSON", lambda r: (r.folder / BOM).write_text("{") and setattr(r, "bom", None),
     [f"{BOM}: is not JSON: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"]),
    ("another format", lambda r: r.bom.update(specVersion="1.5"), [f"{BOM}: is not CycloneDX 1.6"]),
    ("a random serial number",
     lambda r: r.bom.update(serialNumber="urn:uuid:0b0f6a4e-4c9f-4c4d-9c36-3e0b0a1d7f7e"),
     [f"{BOM}: has the serial number urn:uuid:0b0f6a4e-4c9f-4c4d-9c36-3e0b0a1d7f7e, "
      "not a name-based urn:uuid"]),
    ("another time", lambda r: r.bom["metadata"].update(timestamp="2026-12-24T20:00:00Z"),
     [f"{BOM}: is dated 2026-12-24T20:00:00Z, not SOURCE_DATE_EPOCH, 2026-12-22T06:00:00Z"]),
    ("a record without the time",
     lambda r: edit(r.folder / "matice-1.0.buildinfo", ' SOURCE_DATE_EPOCH="1797919200"\n', ""),
     [f"{BOM}: cannot be dated: the record gives no SOURCE_DATE_EPOCH",
      f"{BOM}: gives matice-1.0.buildinfo another SHA-512 than its own",
      f"{BOM}: gives matice-1.0.buildinfo no distribution reference with its SHA-512"]),
    ("a manufacturer without an address",
     lambda r: r.bom["metadata"]["manufacturer"].update(contact=[{"name": "x"}]),
     [f"{BOM}: names no manufacturer with a name, an address and a URL"]),
    ("another publisher than the record's",
     lambda r: r.bom["metadata"]["manufacturer"].update(url=["https://example.org/other"]),
     [f"{BOM}: names the manufacturer the matice authors <matice@example.org>, "
      "['https://example.org/other'], not the record's the matice authors <matice@example.org>, "
      "https://example.org/matice"]),
    ("another program", lambda r: r.bom["metadata"]["component"].update(name="other"),
     [f"{BOM}: does not describe matice"]),
    ("a component without a bom-ref", lambda r: r.file(NEED[5:]).pop("bom-ref"),
     [f"{BOM}: has a component without bom-ref: libc6:amd64 (>= 2.34)",
      f"{BOM}: has a dependency on {NEED}, which is no component",
      f"{BOM}: has a dependency on {NEED}, which is no component"]),
    ("a bom-ref twice", lambda r: r.program(ZIP)["components"][0].update({"bom-ref": f"file:{ZIP}"}),
     [f"{BOM}: has the bom-ref file:{ZIP} twice",
      f"{BOM}: has a dependency on file:{ZIP}#matice-1.0-win64/matice.exe#mingw-w64-x86-64-dev:mingw-w64, "
      "which is no component",
      f"{BOM}: has a dependency on file:{ZIP}#matice-1.0-win64/matice.exe#mingw-w64-x86-64-dev:mingw-w64, "
      "which is no component",
      f"{BOM}: does not have the program of {ZIP} depend on MinGW-w64 runtime"]),
    ("a file that the bill lacks", lambda r: (r.folder / "matice-1.0-win64.msi").write_text("msi\n"),
     [f"{BOM}: has no component for matice-1.0-win64.msi"]),
    ("a file that is not there", lambda r: (r.folder / SETUP).unlink(),
     [f"{BOM}: has a component for {SETUP}, which the folder does not hold"]),
    ("a file changed", lambda r: (r.folder / DEB).write_text("another package\n"),
     [f"{BOM}: gives {DEB} another SHA-512 than its own",
      f"{BOM}: gives {DEB} no distribution reference with its SHA-512"]),
    ("a hash changed", lambda r: r.file(DEB)["hashes"][0].update(content="0" * 128),
     [f"{BOM}: gives {DEB} another SHA-512 than its own"]),
    ("a distribution reference to another file",
     lambda r: r.file(DEB)["externalReferences"][0].update(url=STATIC),
     [f"{BOM}: gives {DEB} no distribution reference with its SHA-512"]),
    ("no version", lambda r: r.file(DEB).pop("version"), [f"{BOM}: gives {DEB} no version"]),
    ("no manufacturer", lambda r: r.file(DEB).pop("manufacturer"), [f"{BOM}: gives {DEB} no manufacturer"]),
    ("a declared licence", lambda r: r.file(DEB)["licenses"][0].update(acknowledgement="declared"),
     [f"{BOM}: gives {DEB} no concluded licence expression"]),
    ("no BSI property", lambda r: r.file(DEB)["properties"].pop(),
     [f"{BOM}: {DEB}: has no property bsi:component:structured"]),
    ("a BSI property out of its values", lambda r: r.file(DEB)["properties"][1].update(value="maybe"),
     [f"{BOM}: {DEB}: has bsi:component:executable ['maybe'], not one of "
      "('executable', 'non-executable')"]),
    ("another file name", lambda r: r.file(DEB)["properties"][0].update(value="matice.deb"),
     [f"{BOM}: gives {DEB} the file name ['matice.deb']"]),
    ("a dependency on nothing", lambda r: r.depends("matice")["dependsOn"].append("file:x"),
     [f"{BOM}: has a dependency on file:x, which is no component"]),
    ("a component without dependencies", lambda r: drop(r.bom["dependencies"], lambda d: d["ref"] == NEED),
     [f"{BOM}: gives {NEED} no dependencies"]),
    ("an archive that does not depend on its program", lambda r: r.depends(f"file:{DEB}")["dependsOn"].clear(),
     [f"{BOM}: does not have {DEB} depend on its program"]),
    ("a program without a BSI property", lambda r: r.program(DEB)["properties"].pop(0),
     [f"{BOM}: the program of {DEB}: has no property bsi:component:filename"]),
    ("a program that does not depend on its part", lambda r: r.depends(f"file:{DEB}#usr/bin/matice")
     ["dependsOn"].remove(START),
     [f"{BOM}: does not have the program of {DEB} depend on GNU C Library start files"]),
    ("one program with other parts in two files",
     lambda r: r.program(ZIP)["components"][0]["licenses"].pop(),
     [f"{BOM}: gives the program of {ZIP} other components than the same program in {SETUP}"]),
    ("a module that lists nothing", lambda r: r.file(WASM).update(components=[]),
     [f"{BOM}: has a dependency on {MUSL}, which is no component",
      f"{BOM}: has a dependency on {MUSL}, which is no component",
      f"{BOM}: gives {WASM} 0 programs, not one"]),
    ("a program that lists nothing", lambda r: r.program(DEB).update(components=[]),
     [f"{BOM}: has a dependency on {START}, which is no component",
      f"{BOM}: has a dependency on {START}, which is no component",
      f"{BOM}: lists nothing of others in the program of {DEB}"]),
    ("no program unpacked", lambda r: r.unpacked[0].__setitem__(1, str(r.root / "none")),
     [f"{STATIC}: has no program to compare with the bill of materials"]),
    ("another program in the archive", lambda r: r.unpacked[0].__setitem__(1, r.unpacked[1][1]),
     [f"{BOM}: gives the program of {STATIC} another SHA-512 than the one in it"]),
    ("no notices", lambda r: r.notices(STATIC).unlink(), [f"{STATIC}: holds no THIRD-PARTY-NOTICES"]),
    ("notices without a part", lambda r: edit(r.notices(STATIC), "- GNU C Library:", "GNU C Library:"),
     [f"{STATIC}: its notices do not name GNU C Library glibc@2.36-9+deb12u15",
      f"{STATIC}: its notices list 2 components, the bill of materials 3"]),
    ("notices of an npm package that the bill lacks", lambda r: r.program("matice-1.0-web.zip")
     ["components"].pop(),
     [f"{BOM}: has a dependency on {XTERM}, which is no component",
      f"{BOM}: has a dependency on {XTERM}, which is no component",
      "matice-1.0-web.zip: its notices list 2 components, the bill of materials 1"]),
    ("a part that the bill lacks", lambda r: r.program(STATIC)["components"].remove(
        next(c for c in r.program(STATIC)["components"] if c["bom-ref"] == GLIBC)),
     [f"{BOM}: has a dependency on {GLIBC}, which is no component",
      f"{BOM}: has a dependency on {GLIBC}, which is no component",
      f"{STATIC}: its notices list 3 components, the bill of materials 2"]),
]


class Check(unittest.TestCase):
    def test_fixture_passes(self):
        with tempfile.TemporaryDirectory() as root:
            self.assertEqual(Release(root).faults(), [])

    def test_one_fault_at_a_time(self):
        for name, change, faults in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                r = Release(root)
                change(r)
                self.assertEqual(r.faults(), [f.format(folder=r.folder) for f in faults])

    def test_without_the_programs(self):
        # Without the unpacked programs, what needs them is not asked.
        with tempfile.TemporaryDirectory() as root:
            r = Release(root)
            r.notices(STATIC).unlink()
            (r.folder / BOM).write_text(json.dumps(r.bom))
            found = []
            checksbom.check(lambda name, what: found.append(name), r.folder)
            self.assertEqual(found, [])

    def test_main_status(self):
        with tempfile.TemporaryDirectory() as root:
            r = Release(root)
            self.assertEqual(checksbom.main([str(r.folder)]), 0)
            (r.folder / BOM).unlink()
            with mock.patch("builtins.print") as printed:
                self.assertEqual(checksbom.main([str(r.folder)]), 1)
            printed.assert_called_once_with(f"{r.folder}: holds 0 bills of materials, not one", flush=True)


if __name__ == "__main__":
    unittest.main()
