import io
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from release import (buildrecord, checking, checksums, deb, files, npm, platforms, record, rpm, static,
                     wasm, web)

ROOT = Path(__file__).resolve().parents[3]
PLATFORMS = platforms.load(ROOT)
MAINTAINER = "Jana Nováková <jana@novakova.example>"
HOMEPAGE = "https://novakova.example/matice"
PACKAGING = ('set(MATICE_MAINTAINER "the matice authors <matice@example.org>" CACHE STRING "")\n'
             'set(MATICE_HOMEPAGE "https://example.org/matice" CACHE STRING "")\n')


def source_tarball(path, version, readme="# matice\nglibc 2.34 or later\n"):
    """A source tarball of the few files that the checks read of it."""
    top = f"matice-{version}"
    with tarfile.open(path, "w:gz") as tar:
        for name, text in (("README.md", readme), ("LICENSE", "ISC\n"),
                           ("cmake/packaging.cmake", PACKAGING)):
            data = text.encode()
            info = tarfile.TarInfo(f"{top}/{name}")
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))


def write_sums(folder):
    lines = [f"{checksums.digest(folder / n)}  {n}\n" for n in checksums.summed(folder)]
    (folder / "SHA256SUMS").write_text("".join(lines))


def built_with():
    """The packages that a record of PLATFORMS names, built on amd64."""
    foreign = [f"libc6:{p.debian}" for p in platforms.having(PLATFORMS, "deb") if p.debian != "amd64"]
    return [*buildrecord.BUILT_WITH, "clang-14", "lld-14", *foreign]


def fake_release(folder, version="1.0", maintainer=MAINTAINER, homepage=HOMEPAGE):
    """A folder of every file of a release, each but the sources, the record
    and the sums a line of text, and those three true to the rest."""
    folder = Path(folder)
    for kind, _, name in files.entries(version, PLATFORMS):
        if kind not in ("record", "sbom", "sums", "source"):
            (folder / name).write_text(f"{name}\n")
    source_tarball(folder / files.name_of("source", version), version)
    (folder / files.name_of("sbom", version)).write_text("{}\n")
    record.write(folder / files.name_of("record", version), version, "amd64",
                 checksums.sums(folder), [(p, "1") for p in built_with()],
                 {"MATICE_MAINTAINER": maintainer, "MATICE_HOMEPAGE": homepage,
                  "SOURCE_DATE_EPOCH": "1"})
    write_sums(folder)
    return folder


class Checked(unittest.TestCase):
    """A test of a check on a fake release in a folder of its own."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(lambda: __import__("shutil").rmtree(self.folder))

    def release(self, **options):
        out = io.StringIO()
        release = checking.Release(self.folder, ROOT, PLATFORMS, out=out, **options)
        self.addCleanup(release.close)
        release.output = out
        return release

    def lines(self, release):
        return release.output.getvalue().splitlines()

    def faults(self, release):
        """The lines of the output but the headers."""
        return [line for line in self.lines(release) if not line.startswith("== ")]


class Runs(unittest.TestCase):
    GOOD = b"Zadejte rad matice (m n):  1  2  3\n  4  5  6\n"
    REFUSED = (1, b"Zadejte rad matice (m n):", b"matice: ocekavana dve cela cisla\n")

    def test_cases(self):
        windows = (1, b"Zadejte rad matice (m n):", b"matice: ocekavana dve cela cisla\r\n")
        cases = [
            ("a good program", (0, self.GOOD, b""), self.REFUSED, "\n", None),
            ("a console's line ends", (0, self.GOOD.replace(b"\n", b"\r\n"), b""), windows, "\r\n", None),
            ("rows without a console's line ends", (0, self.GOOD, b""), windows, "\r\n",
             "prints on 2 3: Zadejte rad matice (m n):  1  2  3$\n  4  5  6$ "),
            ("a row too few", (0, b"Zadejte rad matice (m n):  1  2  3\n", b""), self.REFUSED, "\n",
             "prints on 2 3: Zadejte rad matice (m n):  1  2  3$ "),
            ("a crash after its rows", (139, self.GOOD, b"Segmentation fault\n"), self.REFUSED, "\n",
             "prints on 2 3: Zadejte rad matice (m n):  1  2  3$\n  4  5  6 Segmentation fault"),
            ("controls shown", (0, b"\t\x81\x7f\n", b""), self.REFUSED, "\n",
             "prints on 2 3: ^IM-^A^?$ "),
            ("3 x taken", (0, self.GOOD, b""), (0, b"Zadejte rad matice (m n):", b""), "\n",
             "answers 3 x with status 0: Zadejte rad matice (m n): "),
            ("3 x killed", (0, self.GOOD, b""), (-9, b"", b""), "\n", "answers 3 x with status 137:  "),
            ("another message", (0, self.GOOD, b""), (1, b"Zadejte rad matice (m n):", b"error\n"),
             "\n", "answers 3 x with status 1: Zadejte rad matice (m n): error"),
            ("bytes that are not UTF-8", (0, self.GOOD, b""), (1, b"Zadejte rad matice (m n):", b"\xff\n"),
             "\n", "answers 3 x with status 1: Zadejte rad matice (m n): \udcff"),
        ]
        for what, first, second, eol, fault in cases:
            with self.subTest(what):
                self.assertEqual(checking.judge_runs(first, second, eol), fault)

    def test_a_real_program(self):
        with tempfile.TemporaryDirectory() as d:
            program = Path(d, "matice")
            program.write_text("#!/bin/sh\nread m n\necho -n 'Zadejte rad matice (m n):'\n"
                               "[ \"$n\" = x ] && { echo 'matice: ocekavana dve cela cisla' >&2; exit 1; }\n"
                               "printf '  1  2  3\\n  4  5  6\\n'\n")
            program.chmod(0o755)
            release = checking.Release(d, ROOT, PLATFORMS, out=io.StringIO())
            release.runs("good", [program], "\n")
            release.runs("gone", [Path(d, "none")], "\n")
            release.close()
            self.assertEqual(release.out.getvalue().splitlines(),
                             [f"gone: prints on 2 3:  {Path(d, 'none')}: No such file or directory"])
            self.assertEqual(release.faults, 1)


class Release(Checked):
    def test_what_it_says(self):
        fake_release(self.folder)
        release = self.release()
        release.fault("a", "is wrong")
        release.leave_out("something")
        release.warn("careful")
        release.say("said")
        self.assertEqual(self.lines(release),
                         ["a: is wrong", "left out: something", "warning: careful", "said"])
        self.assertEqual((release.faults, release.left_out, release.warnings),
                         (1, ["something"], ["careful"]))

    def test_publisher(self):
        fake_release(self.folder)
        release = self.release()
        self.assertEqual((release.maintainer, release.vendor, release.homepage, release.tsa),
                         (MAINTAINER, "Jana Nováková", HOMEPAGE, ""))

    def test_version(self):
        """The record's version, or without a record the tree's, which
        names the files."""
        fake_release(self.folder, "1.2.3")
        self.assertEqual(self.release().version, "1.2.3")
        self.assertEqual(self.release().names["npm"], ["matice-1.2.3.tgz"])
        # As Dpkg reads it: a field's name in any case, a byte that is not
        # UTF-8 in another field.
        path = self.folder / "matice-1.2.3.buildinfo"
        path.write_bytes(path.read_bytes().replace(b"Version:", b"VERSION:").replace(b"Source: matice",
                                                                                        b"Source: matice\xff"))
        self.assertEqual(self.release().version, "1.2.3")
        tree = __import__("release.version").version.of_tree(ROOT)
        for text in b"Format: 1.0\nVersion: 1.2.3\n-Bad: x\n", b"Format: 1.0\n":
            with self.subTest(text=text):
                path.write_bytes(text)
                self.assertEqual(self.release().version, tree)
        path.unlink()
        release = self.release()
        self.assertEqual(release.record, None)
        self.assertEqual(release.maintainer, "")
        self.assertEqual(release.version, tree)

    def test_unpack_once(self):
        fake_release(self.folder)
        release = self.release()
        calls = []

        def unpack(path, folder):
            calls.append(path.name)
            return path.name != "matice_1.0_i386.deb"
        self.assertTrue(release.unpack("matice_1.0_amd64.deb", unpack).is_dir())
        self.assertTrue(release.unpack("matice_1.0_amd64.deb", unpack).is_dir())
        self.assertIsNone(release.unpack("matice_1.0_i386.deb", unpack))
        self.assertIsNone(release.unpack("matice_1.0_none.deb", unpack))
        self.assertEqual(calls, ["matice_1.0_amd64.deb", "matice_1.0_i386.deb"])
        self.assertTrue(release.readme().is_file())

    def test_shared_checks(self):
        fake_release(self.folder)
        release = self.release()
        other = self.folder / "other"
        other.write_text("GNU LESSER GENERAL PUBLIC LICENSE\n")
        release.same_readme("a.tar.gz", release.readme())
        release.same_readme("b.tar.gz", other)
        release.notices("c.tar.gz", other, ("GNU LESSER GENERAL PUBLIC LICENSE", "Nuxi"))
        release.notices("d.tar.gz", self.folder / "none", ("Nuxi",))
        release.publisher("e.deb", MAINTAINER, HOMEPAGE)
        release.publisher("f.deb", "CI", "https://example.org/")
        self.assertEqual(self.lines(release), [
            "b.tar.gz: holds another README than the sources'",
            'c.tar.gz: its other does not say "Nuxi"',
            f"f.deb: names the maintainer CI, not the record's {MAINTAINER}",
            f"f.deb: names the home page https://example.org/, not the record's {HOMEPAGE}"])

    def test_without_sources_or_record(self):
        """A release that holds neither: nothing to hold the files against."""
        release = self.release()
        other = self.folder / "other"
        other.write_text("# another\n")
        self.assertIsNone(release.readme())
        release.same_readme("a.tar.gz", other)
        release.publisher("e.deb", "CI", "https://example.org/")
        self.assertEqual(self.lines(release), [])

    def test_notices_that_are_not_utf8(self):
        release = self.release()
        path = self.folder / "NOTICES"
        path.write_bytes(b"Copyright \xa9 1997 Lucent\nMinGW-w64 runtime\n")
        release.notices("a.zip", path, ("MinGW-w64 runtime", "Nuxi"))
        self.assertEqual(self.lines(release), ['a.zip: its NOTICES does not say "Nuxi"'])

    def test_run(self):
        release = self.release()
        # A change sets a variable, None takes one away.
        with mock.patch.dict(release.env, GONE="here", KEPT="kept"):
            done = release.run(["sh", "-c", 'printf "%s|%s|%s" "$SET" "${GONE-unset}" "$KEPT"'],
                               env={"SET": "1", "GONE": None})
        self.assertEqual(done.stdout, "1|unset|kept")
        # A tool's bytes that are not UTF-8 are kept, not a crash.
        self.assertEqual(release.run(["printf", r"a\377"]).stdout, "a\udcff")

    def test_close(self):
        release = self.release()
        scratch = release.scratch
        done = []
        release.at_close(lambda: done.append(scratch.is_dir()))
        release.close()
        self.assertEqual(done, [True])
        self.assertFalse(scratch.exists())
        with self.release() as release:
            scratch = release.scratch
            self.assertIsInstance(release, checking.Release)
        self.assertFalse(scratch.exists())


class Each(Checked):
    """Every file of a kind reaches its check, each after its header; a
    missing one has its header alone."""

    def test_each(self):
        fake_release(self.folder)
        debs = [(p, name) for kind, p, name in files.entries("1.0", PLATFORMS) if kind == "deb"]
        (self.folder / debs[1][1]).unlink()
        release = self.release()
        got = []
        for platform, name in release.each("deb"):
            got.append((platform, name))
            release.say(f"checked {name}")
        self.assertEqual(got, debs[:1] + debs[2:])
        said = [[f"== {name}", f"checked {name}"] for _, name in debs]
        said[1] = said[1][:1]
        self.assertEqual(self.lines(release), [line for lines in said for line in lines])

    def test_every_kinds_check_reaches_each_file(self):
        fake_release(self.folder)
        for module, kind, function in ((deb, "deb", "check_package"), (rpm, "rpm", "check_package"),
                                       (static, "static", "check_tarball"), (npm, "npm", "check_package"),
                                       (web, "web", "check_page")):
            with self.subTest(kind), mock.patch.object(module, function) as checked:
                if module is deb:
                    self.enterContext(mock.patch.object(deb, "check_native"))
                module.check(self.release())
                self.assertEqual([c.args[2] for c in checked.call_args_list],
                                 [name for k, _, name in files.entries("1.0", PLATFORMS) if k == kind])
        # The module's check is its own loop: each fake module is no module.
        release = self.release()
        release.run = lambda argv, **kw: subprocess.CompletedProcess(argv, 1, "wasm-objdump: not a wasm\n")
        wasm.check(release)
        self.assertEqual([l for l in self.lines(release) if not l.startswith("== ")],
                         [f"{name}: is no WebAssembly module: wasm-objdump: not a wasm"
                          for k, _, name in files.entries("1.0", PLATFORMS) if k == "module"])


class Needs(unittest.TestCase):
    def test_missing(self):
        here = (sys.executable, "python3-minimal")
        self.assertIsNone(checking.missing([here]))
        self.assertEqual(checking.missing([here, ("no-such-tool-here", "nothing"),
                                           ("no-other", "none")]),
                         "needs no-such-tool-here, from Debian's nothing")


class Text(unittest.TestCase):
    def test_cat_a(self):
        self.assertEqual(checking.cat_a(b"a\tb\r\n\x00\xe9\xff"), "a^Ib^M$\n^@M-iM-^?")
