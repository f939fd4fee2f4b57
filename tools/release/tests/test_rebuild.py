import contextlib
import io
import itertools
import os
import tarfile
import tempfile
import unittest
import zipfile
from pathlib import Path
from unittest import mock

from release import checksums, rebuild, record

DATA = Path(__file__).parent / "data" / "rebuild"


def run_main(argv):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = rebuild.main(argv)
    return status, out.getvalue(), err.getvalue()


class Arguments(unittest.TestCase):
    def test_usage(self):
        for argv in ([], ["--sources"], ["--sources", "file"], ["a", "b"], ["--sources", "f", "a", "b"]):
            with self.subTest(argv):
                self.assertEqual(run_main(argv), (2, "", rebuild.USAGE + "\n"))

    def test_missing(self):
        with tempfile.TemporaryDirectory() as d:
            missing = os.path.join(os.path.realpath(d), "none")
            for argv, message in ((["--sources", missing, d], f"no such file: {missing}"),
                                  ([missing], f"no such folder: {missing}")):
                with self.subTest(argv):
                    self.assertEqual(run_main(argv), (1, "", f"tools/rebuild: {message}\n"))

    def test_machine(self):
        with tempfile.TemporaryDirectory() as d:
            for uid, found, message in ((1000, "/usr/bin/x", "needs root, for mmdebstrap and chroot"),
                                        (0, None, "needs mmdebstrap, from Debian's mmdebstrap")):
                with self.subTest(message), mock.patch("os.geteuid", return_value=uid), \
                        mock.patch("shutil.which", return_value=found):
                    self.assertEqual(run_main([d]), (1, "", f"tools/rebuild: {message}\n"))

    def test_paths_are_absolute(self):
        with tempfile.TemporaryDirectory() as d:
            Path(d, "sources.list").touch()
            with contextlib.chdir(d):
                sources, folder = rebuild.arguments(["--sources", "sources.list", "."])
            self.assertEqual((sources, folder),
                             (Path(os.path.realpath(d), "sources.list"), Path(os.path.realpath(d))))


class Record(unittest.TestCase):
    TEXT = ("Format: 1.0\nSource: matice\nVersion: 1.0\nChecksums-Sha256:\n"
            f" {'0' * 64} 3 matice-1.0.tar.gz\n"
            "Installed-Build-Depends:\n cmake (= 3.25.1-1),\n libc6:i386 (= 2.36-9)\n"
            'Environment:\n LC_ALL="C.UTF-8"\n')

    def test_one_record(self):
        with tempfile.TemporaryDirectory() as d:
            folder = Path(d)
            for names in ((), ("matice-1.0.buildinfo", "matice-1.1.buildinfo")):
                for name in names:
                    (folder / name).write_text(self.TEXT)
                with self.subTest(names), self.assertRaisesRegex(rebuild.Failure, "no single build record"):
                    rebuild.record_path(folder)

    def test_source(self):
        with tempfile.TemporaryDirectory() as d:
            folder = Path(d)
            (folder / "matice-1.0.tar.gz").write_bytes(b"abc")
            sha = checksums.sha256(folder / "matice-1.0.tar.gz")
            self.assertIsNone(rebuild.source_fault(folder, "matice-1.0.tar.gz", "r", [(sha, 3, "matice-1.0.tar.gz")]))
            self.assertEqual(rebuild.source_fault(folder, "matice-1.0.tar.gz", "r", [("0" * 64, 3, "matice-1.0.tar.gz")]),
                             "matice-1.0.tar.gz: FAILED, not the source that r names")
            with self.assertRaisesRegex(rebuild.Failure, "^r names no matice-1.0.tar.gz$"):
                rebuild.source_fault(folder, "matice-1.0.tar.gz", "r", [(sha, 3, "matice_1.0_amd64.deb")])
            (folder / "matice-1.0.tar.gz").unlink()
            with self.assertRaisesRegex(rebuild.Failure, "^matice-1.0.tar.gz: missing$"):
                rebuild.source_fault(folder, "matice-1.0.tar.gz", "r", [(sha, 3, "matice-1.0.tar.gz")])

    def test_architectures(self):
        packages = record.parse(self.TEXT).packages + [("libc6:arm64", "2.36-9"), ("zlib1g:i386", "1")]
        self.assertEqual(rebuild.architectures("amd64", packages), ["amd64", "i386", "arm64"])


class Sources(unittest.TestCase):
    TARGETS = (DATA / "indextargets.txt").read_text()
    PLAIN = [("cmake", "3.25.1-1")]
    BACKPORTED = PLAIN + [("npm", "9.2.0~ds1-1~bpo12+1")]

    def test_the_release_and_its_updates_once_each(self):
        self.assertEqual(rebuild.debian_sources(self.TARGETS, self.PLAIN),
                         "deb http://proxy.invalid:3142/debian-security/ bookworm-security main\n"
                         "deb http://proxy.invalid:3142/debian/ bookworm contrib\n"
                         "deb http://proxy.invalid:3142/debian/ bookworm main\n"
                         "deb http://proxy.invalid:3142/debian/ bookworm-updates main\n")

    def test_backports_where_the_record_took_from_them(self):
        self.assertEqual(rebuild.backported(self.BACKPORTED), ["npm"])
        lines = rebuild.debian_sources(self.TARGETS, self.BACKPORTED).splitlines()
        self.assertEqual([line for line in lines if "backports" in line],
                         ["deb http://proxy.invalid:3142/debian/ bookworm-backports contrib",
                          "deb http://proxy.invalid:3142/debian/ bookworm-backports main"])
        # apt's own backports stand as they are.
        own = "deb file:/srv/debian bookworm main\ndeb file:/srv/debian bookworm-backports main\n"
        self.assertEqual(rebuild.debian_sources(own, self.BACKPORTED), own)

    def test_none(self):
        for targets in ("", "deb http://proxy.invalid:3142/debian/ trixie main\n"):
            with self.subTest(targets), self.assertRaisesRegex(rebuild.Failure, "name one with --sources$"):
                rebuild.debian_sources(targets, self.PLAIN)


class Packages(unittest.TestCase):
    def test_offered(self):
        offers = rebuild.offered((DATA / "madison.txt").read_text(), "amd64")
        self.assertEqual(offers["libc6:i386"], ["2.36-9+deb12u14", "2.36-9+deb12u15"])
        self.assertEqual(offers["libc6"], ["2.36-9+deb12u14", "2.36-9+deb12u15"])
        self.assertEqual(offers["tzdata"], ["2025b-0+deb12u1", "2026b-0+deb12u1", "2026f-0+deb12u1"])
        self.assertEqual(offers["linux-libc-dev"], ["6.1.176-1", "6.1.195-1"])
        self.assertNotIn("libc6:arm64", offers)
        self.assertEqual(rebuild.offered("    foo | 1.0 | file:/srv/debian bookworm/main all Packages\n"
                                         "    bar | 1.0 | file:/srv/debian bookworm/main arm64 Packages\n", "amd64"),
                         {"foo": ["1.0"]})

    def test_choose(self):
        offers = rebuild.offered((DATA / "madison.txt").read_text(), "amd64")
        newest = {"linux-libc-dev": rebuild.candidate((DATA / "policy.txt").read_text())}.get
        packages = [("libc6:i386", "2.36-9+deb12u14"), ("linux-libc-dev", "6.1.187-1"), ("tzdata", "2024a-0+deb12u1"),
                    ("nosuchpackage", "1"), ("libc6:arm64", "2.36-9+deb12u14")]
        self.assertEqual(rebuild.choose(packages, offers, newest),
                         (["libc6:i386=2.36-9+deb12u14", "linux-libc-dev=6.1.195-1", "tzdata=2026f-0+deb12u1"],
                          ["substituted: linux-libc-dev 6.1.187-1 -> 6.1.195-1",
                           "substituted: tzdata 2024a-0+deb12u1 -> 2026f-0+deb12u1"],
                          ["nosuchpackage", "libc6:arm64"]))

    def test_candidate(self):
        self.assertEqual(rebuild.candidate((DATA / "policy.txt").read_text()), "6.1.195-1")
        self.assertIsNone(rebuild.candidate("foo:\n  Installed: (none)\n  Candidate: (none)\n"))

    def test_natural_order(self):
        self.assertEqual(sorted(["1.10-1", "1.9-1", "1.9-1+b1", "1.10~rc1-1"], key=rebuild.natural),
                         ["1.9-1", "1.9-1+b1", "1.10-1", "1.10~rc1-1"])

    def test_differences(self):
        listing = ("cmake:amd64 3.25.1-1\ntzdata:all 2026f-0+deb12u1\nlibc6:i386 2.36-9+deb12u15\n"
                   "extra:amd64 1\n")
        root = rebuild.packages_of_listing(listing, "amd64")
        self.assertEqual(root, [("cmake", "3.25.1-1"), ("tzdata", "2026f-0+deb12u1"),
                                ("libc6:i386", "2.36-9+deb12u15"), ("extra", "1")])
        recorded = [("tzdata", "2026b-0+deb12u1"), ("cmake", "3.25.1-1"), ("libc6:i386", "2.36-9+deb12u15"),
                    ("gone", "2")]
        self.assertEqual(rebuild.differences(recorded, root),
                         ["< gone 2", "> extra 1", "< tzdata 2026b-0+deb12u1", "> tzdata 2026f-0+deb12u1"])
        self.assertEqual(rebuild.differences(root, root), [])


class Inside(unittest.TestCase):
    RECORDED = {"LC_ALL": "C.UTF-8", "MATICE_AUTHENTICODE_TSA": "http://tsa.invalid/",
                "MATICE_HOMEPAGE": "https://example.org/matice", "MATICE_MAINTAINER": "A Person <a@example.org>",
                "SOURCE_DATE_EPOCH": "1700000000", "TZ": "UTC", "umask": "0022"}

    def test_environment(self):
        base = {"HOME": "/home/rebuild", "USER": "rebuild", "LOGNAME": "rebuild", "PATH": "/usr/bin:/bin",
                "TZ": "Asia/Tokyo", "LC_ALL": "C.UTF-8", "MATICE_HOMEPAGE": "https://example.org/matice",
                "MATICE_MAINTAINER": "A Person <a@example.org>", "SOURCE_DATE_EPOCH": "1700000000"}
        self.assertEqual(rebuild.build_environment(self.RECORDED, False, False), base)
        self.assertEqual(rebuild.build_environment(self.RECORDED, True, True),
                         base | {"MATICE_WEB_MODULES": "/rebuild/web/node_modules",
                                 "MATICE_AUTHENTICODE_SIGNATURES": "/rebuild/signatures"})

    def test_windows_files(self):
        names = ["matice-1.0-win64.msi", "matice-1.0-win32-setup.exe", "matice-1.0-win64.zip", "matice-1.0-web.zip",
                 "matice-1.0-win32.zip", "matice-1.0-win64-setup.exe", "matice_1.0_amd64.deb", "matice-1.0-win32.msi"]
        self.assertEqual(rebuild.windows_files(iter(names)),
                         [("matice-1.0-win32.zip", "zip"), ("matice-1.0-win64.zip", "zip"),
                          ("matice-1.0-win32-setup.exe", "exe"), ("matice-1.0-win64-setup.exe", "exe"),
                          ("matice-1.0-win32.msi", "msi"), ("matice-1.0-win64.msi", "msi")])
        unpacked = [Path("u/matice.exe"), Path("u/$PLUGINSDIR/x.dll"), Path("u/uninstall.exe"), Path("u/a.msi"),
                    Path("u/README.txt")]
        self.assertEqual(rebuild.programs(unpacked), [Path("u/a.msi"), Path("u/matice.exe"), Path("u/uninstall.exe")])

    def test_signatures(self):
        with tempfile.TemporaryDirectory() as d:
            folder, signatures = Path(d, "dist"), Path(d, "signatures")
            folder.mkdir()
            signatures.mkdir()
            with zipfile.ZipFile(folder / "matice-1.0-win64.zip", "w") as z:
                z.writestr("matice-1.0-win64/matice.exe", b"MZ")
                z.writestr("matice-1.0-win64/README.txt", b"read me")
            (folder / "matice-1.0-win64.msi").write_bytes(b"msi")
            (folder / "matice_1.0_amd64.deb").write_bytes(b"deb")
            taken = []

            def extract(program, out):
                # The MSI package is taken as unsigned.
                taken.append((program.name, out.name))
                return program.suffix == ".exe"
            with mock.patch.object(rebuild, "extract_signature", extract):
                self.assertEqual(rebuild.take_signatures(folder, Path(d, "unpack"), signatures), 1)
            self.assertEqual(taken, [("matice.exe", "1.p7"), ("matice-1.0-win64.msi", "2.p7")])
            self.assertFalse(Path(d, "unpack").exists())
            (folder / "matice-1.0-win32.zip").write_bytes(b"no zip")
            with self.assertRaisesRegex(rebuild.Failure, "^matice-1.0-win32.zip does not unpack"):
                rebuild.take_signatures(folder, Path(d, "unpack2"), signatures)

    def test_no_page_no_npm(self):
        with tempfile.TemporaryDirectory() as d, mock.patch("subprocess.run") as run:
            tarball = Path(d, "matice-1.0.tar.gz")
            with tarfile.open(tarball, "w:gz") as tar:
                info = tarfile.TarInfo("matice-1.0/web/package.json")
                tar.addfile(info, io.BytesIO(b""))
            self.assertFalse(rebuild.fetch_web_modules(tarball, "1.0", Path(d, "web"), Path(d, "in", "web")))
            run.assert_not_called()


class Compare(unittest.TestCase):
    """A release of a few files against its rebuild."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        self.folder, self.rebuilt = Path(self.scratch.name, "dist"), Path(self.scratch.name, "rebuilt")
        self.folder.mkdir()
        self.rebuilt.mkdir()
        for name, content in (("matice-1.0.tar.gz", b"source"), ("matice_1.0_amd64.deb", b"deb"),
                              ("matice-1.0-x86_64-linux.tar.gz", b"static")):
            (self.folder / name).write_bytes(content)
            (self.rebuilt / name).write_bytes(content)
        (self.folder / "matice.pub").write_text("key")
        self.consistent()

    def consistent(self):
        """The record, its rebuild's (which differs) and the sums, to match the
        release's files."""
        sums = checksums.sums(self.folder)
        record.write(self.folder / "matice-1.0.buildinfo", "1.0", "amd64", sums, [], {})
        record.write(self.rebuilt / "matice-1.0.buildinfo", "1.0", "i386", sums, [], {})
        self.sum()
        (self.rebuilt / "SHA256SUMS").write_text("")
        (self.folder / "SHA256SUMS.minisig").write_text("signature")

    def sum(self):
        lines = [f"{checksums.sha256(self.folder / n)}  {n}\n" for n in checksums.summed(self.folder)]
        (self.folder / "SHA256SUMS").write_text("".join(lines))

    def compare(self):
        accounts, out = [], io.StringIO()
        with contextlib.redirect_stdout(out):
            failed = rebuild.compare(self.folder, self.rebuilt, "matice-1.0.buildinfo",
                                     record.read(self.folder / "matice-1.0.buildinfo"),
                                     lambda a, b: accounts.append((a.name, b.parent.name)))
        lines = out.getvalue().splitlines()
        self.assertEqual(failed, sum("FAILED" in line for line in lines))
        return lines, accounts

    def test_all_ok(self):
        self.assertEqual(self.compare(), ([
            "matice.pub: no part of the release, left alone",
            "matice-1.0-x86_64-linux.tar.gz: OK",
            "matice-1.0.buildinfo: OK, describes the release's files",
            "matice-1.0.tar.gz: OK",
            "matice_1.0_amd64.deb: OK",
            "SHA256SUMS: OK, describes the release's files",
            "SHA256SUMS.minisig: not rebuilt, as it takes the publisher's key"], []))

    def test_a_changed_file_made_consistent_again(self):
        (self.folder / "matice_1.0_amd64.deb").write_bytes(b"changed")
        self.consistent()
        lines, accounts = self.compare()
        self.assertEqual([line for line in lines if "FAILED" in line], ["matice_1.0_amd64.deb: FAILED"])
        self.assertEqual(accounts, [("matice_1.0_amd64.deb", "rebuilt")])

    def test_a_signed_rpm(self):
        """The release's RPM, signed, against its rebuild, unsigned: the same
        once the rebuild takes the signature, and only then."""
        def rpm(signature, rest=b"header and payload"):
            # A lead, then a signature header of one entry and 8 bytes.
            return (b"L" * 96 + b"\x8e\xad\xe8\x01" + bytes(4) + (1).to_bytes(4, "big")
                    + (8).to_bytes(4, "big") + signature * 24 + rest)
        name = "matice-1.0-1.x86_64.rpm"
        for rebuilt, said in ((rpm(b"U"), "OK, with the release's OpenPGP signature"),
                              (rpm(b"U", b"another payload"), "FAILED"),
                              (b"no rpm", "FAILED")):
            with self.subTest(said=said, rebuilt=rebuilt[-8:]):
                (self.folder / name).write_bytes(rpm(b"S"))
                (self.rebuilt / name).write_bytes(rebuilt)
                self.consistent()
                lines, _ = self.compare()
                self.assertIn(f"{name}: {said}", lines)

    def test_files_on_one_side(self):
        (self.rebuilt / "matice-1.0-x86_64-linux.tar.gz").rename(self.rebuilt / "matice-1.0-aarch64-linux.tar.gz")
        lines, accounts = self.compare()
        self.assertEqual([line for line in lines if "FAILED" in line],
                         ["matice-1.0-x86_64-linux.tar.gz: FAILED, not rebuilt",
                          "matice-1.0-aarch64-linux.tar.gz: FAILED, only in the rebuild"])
        self.assertEqual(accounts, [])

    def test_descriptions_that_lie(self):
        failed = "FAILED, does not describe the release's files"
        right = (self.folder / "SHA256SUMS").read_text()
        cases = (
            ("SHA256SUMS", right.replace("  matice_1.0_amd64.deb\n", "  matice_1.0_i386.deb\n")),
            ("SHA256SUMS", "".join(right.splitlines(keepends=True)[1:])),
            ("SHA256SUMS", right + right.splitlines(keepends=True)[0]),
            ("SHA256SUMS", right.replace("  ", " ", 1)),
            ("SHA256SUMS", "0" + right[1:]),
            ("matice-1.0.buildinfo", (self.folder / "matice-1.0.buildinfo").read_text().replace(" 3 matice_", " 4 matice_")),
            ("matice-1.0.buildinfo", (self.folder / "matice-1.0.buildinfo").read_text().replace(
                "Installed-Build-Depends:", " matice.pub\nInstalled-Build-Depends:")),
        )
        for name, text in cases:
            with self.subTest(text):
                saved = (self.folder / name).read_text()
                (self.folder / name).write_text(text)
                if name != "SHA256SUMS":
                    self.sum()
                try:
                    lines, accounts = self.compare()
                finally:
                    (self.folder / name).write_text(saved)
                    self.sum()
                self.assertEqual([line for line in lines if "FAILED" in line], [f"{name}: {failed}"])
                self.assertEqual(accounts, [])
        (self.folder / "SHA256SUMS").unlink()
        self.assertIn(f"SHA256SUMS: {failed}", self.compare()[0])

    def test_bill_of_materials(self):
        (self.folder / "matice-1.0.cdx.json").write_text("{}")
        (self.rebuilt / "matice-1.0.cdx.json").write_text("[]")
        self.consistent()
        with mock.patch.object(rebuild, "sbom_faults", return_value=[]):
            self.assertIn("matice-1.0.cdx.json: OK, describes the release's files", self.compare()[0])
        lines, accounts = self.compare()
        at = lines.index("matice-1.0.cdx.json: FAILED, does not describe the release's files")
        notes = list(itertools.takewhile(lambda line: line.startswith("  "), lines[at + 1:]))
        self.assertIn("  matice-1.0.cdx.json: is not CycloneDX 1.6", notes)
        self.assertEqual(lines[at + 1 + len(notes)], "matice-1.0.tar.gz: OK")
        self.assertEqual(accounts, [])

if __name__ == "__main__":
    unittest.main()
