import io
import subprocess
import tarfile
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from release import checking, static
from release.notices import GLIBC_NOTICES
from release.tests.test_checking import PLATFORMS, ROOT, Checked, fake_release, source_tarball

DATA = Path(__file__).parent / "data" / "static"


def readelf(program):
    return [(DATA / f"{program}.{flag}.txt").read_text() for flag in "ldh"]


class Elf(unittest.TestCase):
    """The checks of a program on readelf's own output of real ones: a
    static PIE, a static program that is no PIE, and the deb's dynamic one."""

    def test_cases(self):
        cases = [("static-pie", True, [], None),
                 ("static", False, [], None),
                 ("static-pie", False, [], "its program is of ELF type DYN, not EXEC"),
                 ("static", True, [], "its program is of ELF type EXEC, not DYN"),
                 ("dynamic", True, ["its program asks for a loader",
                                    "its program needs a shared library"], None)]
        for program, pie, linking, kind in cases:
            with self.subTest(program=program, pie=pie):
                lines, dynamic, header = readelf(program)
                self.assertEqual(static.linking_faults(lines, dynamic), linking)
                self.assertEqual(static.type_fault(header, pie), kind)


class Tarball(unittest.TestCase):
    def test_expected_files(self):
        armhf = next(p for p in PLATFORMS if p.name == "armv7l")
        self.assertEqual(static.expected_files(["matice", "README.md", "LICENSE", "doc/FAQ.md"], "1.0.1", armhf),
                         [f"matice-1.0.1-armv7l-linux/{f}" for f in ("LICENSE", "README.md", "doc/FAQ.md", "matice")])
        self.assertEqual(static.tar_names("b/x\na/\na/y\n"), "a/ a/y b/x ")

    def test_byte_order(self):
        readme = ("To tell which:\n\n    case $(dd if=/bin/sh bs=1 skip=5 count=1 2>/dev/null) in "
                  "$(printf '\\1')) echo little ;; $(printf '\\2')) echo big ;; esac\n")
        self.assertIsNone(static.byte_order_line(readme, "/x/matice"))
        readme = readme.replace("    case", "case")
        self.assertEqual(static.byte_order_line(readme, "/x/matice"),
                         readme.split("\n")[2].replace("/bin/sh", "/x/matice"))
        orders = {p.machine: static.byte_order(p) for p in PLATFORMS if p.machine.startswith("mips")}
        self.assertEqual(orders, {"mips64": "big", "mips64el": "little", "mips": "big", "mipsel": "little"})

    def test_notices(self):
        """The written offer names the record's publisher and where to ask."""
        self.assertEqual(static.notices_of("")[-1], "cmake --preset release-static")
        self.assertEqual(static.notices_of("Jana <jana@example.org>")[-1],
                         "Jana <jana@example.org>, gives anyone who asks at jana@example.org")

    def test_commands(self):
        """x86 runs in a root of its own where it can, under qemu-user
        elsewhere; the others always under qemu-user."""
        class Scratch:
            scratch = Path("/s")
        machines = {p.machine: p for p in PLATFORMS}
        self.assertEqual(static.command(Scratch, machines["i686"], "m", root=False),
                         ["qemu-i386", "-L", Path("/s/empty"), "m"])
        self.assertEqual(static.command(Scratch, machines["ppc64"], "m", root=True),
                         ["qemu-ppc64", "-L", Path("/s/empty"), "m"])


# README's line by which a MIPS user tells the byte order of his machine.
README = ("# matice\nglibc 2.34 or later\n\n"
          "case $(dd if=/bin/sh bs=1 skip=5 count=1 2>/dev/null) in "
          "$(printf '\\1')) echo little ;; $(printf '\\2')) echo big ;; esac\n")
NOTICES = "\n".join(GLIBC_NOTICES + ("Jana Nováková <jana@novakova.example>, gives anyone who asks "
                                     "at jana@novakova.example",)) + "\n"


def tarball(path, top, files):
    with tarfile.open(path, "w:gz") as tar:
        for name, data in files.items():
            info = tarfile.TarInfo(f"{top}/{name}")
            info.size = len(data)
            info.mode = 0o755
            tar.addfile(info, io.BytesIO(data))


class Check(Checked):
    """The check of the static tarballs of a fake release: readelf's output
    is that of real programs, the program's run is not made."""

    def check(self, bugs=(), uid=1000):
        """What the check says, and the programs' runs (name, argv, eol); bugs
        are those of the x86_64 tarball, or the mips64 one's "wrong order"."""
        folder = fake_release(tempfile.mkdtemp(dir=self.folder))
        source_tarball(folder / "matice-1.0.tar.gz", "1.0", README)
        for p in static_platforms():
            name = f"matice-1.0-{p.name}-linux.tar.gz"
            mine = bugs if p.name == "x86_64" else ()
            if p.name == "mips64" and "wrong order" in bugs:
                mine = {"little"}
            little = p.machine.endswith("el") or p.machine not in ("mips64", "mips", "ppc64", "ppc", "s390x")
            kind = "dynamic" if "dynamic" in mine else "static-pie" if p.static_pie else "static"
            if "static" in mine:
                kind = "static"
            order = b"\1" if little or "little" in mine else b"\2"
            files = {"matice": b"\x7fELF\2" + order + f" {kind}\n".encode(), "README.md": README.encode(),
                     "LICENSE": b"ISC\n", "matice.1": b".TH\n", "matice.cs.1": b".TH\n",
                     "THIRD-PARTY-NOTICES": NOTICES.encode()}
            if "another file" in mine:
                files["FAQ.md"] = b"FAQ\n"
            if "no program" in mine:
                del files["matice"]
            if "another README" in mine:
                files["README.md"] = b"# another\n"
            if "short notices" in mine:
                files["THIRD-PARTY-NOTICES"] = NOTICES.replace("a written offer", "an offer").encode()
            if "garbage" in mine:
                (folder / name).write_bytes(b"not a tarball\n")
            else:
                tarball(folder / name, name[:-len(".tar.gz")], files)
        release = checking.Release(folder, ROOT, PLATFORMS, out=io.StringIO())
        self.addCleanup(release.close)
        real, ran = release.run, []

        def run(argv, **kw):
            argv = [str(a) for a in argv]
            if argv[0] == "readelf":
                kind = Path(argv[2]).read_bytes()[7:].decode().strip()
                out = (DATA / f"{kind}.{argv[1][1]}.txt").read_text()
                return subprocess.CompletedProcess(argv, 0, out, "")
            self.assertIn(argv[0], ("tar", "sh"))
            return real(argv, **kw)
        release.run = run
        release.runs = lambda name, argv, eol: ran.append((name, [str(a) for a in argv], eol))
        with mock.patch.object(static.os, "getuid", lambda: uid):
            static.check(release)
        faults = [l for l in release.out.getvalue().splitlines() if not l.startswith("== ")]
        return faults, ran, release

    def test_a_sound_release(self):
        faults, ran, release = self.check()
        self.assertEqual(faults, ["left out: the chroot of the x86 static programs, which needs root: "
                                  "they run under qemu-user"])
        self.assertEqual([r[0] for r in ran], [f"matice-1.0-{p.name}-linux.tar.gz" for p in static_platforms()])
        unpacked = release.scratch / "unpacked" / "matice-1.0-x86_64-linux.tar.gz" / "matice-1.0-x86_64-linux"
        self.assertEqual(ran[0], ("matice-1.0-x86_64-linux.tar.gz",
                                  ["qemu-x86_64", "-L", str(release.scratch / "empty"), str(unpacked / "matice")],
                                  "\n"))
        self.assertTrue((release.scratch / "empty").is_dir())
        self.assertEqual(release.programs[0], ("matice-1.0-x86_64-linux.tar.gz", str(unpacked / "matice"),
                                               str(unpacked / "THIRD-PARTY-NOTICES")))
        # As root, the x86 ones run in a root of their own.
        faults, ran, release = self.check(uid=0)
        self.assertEqual(faults, [])
        self.assertEqual(ran[0][1], ["chroot", str(release.scratch / "root-x86_64"), "/matice"])
        self.assertEqual(ran[2][1][0], "qemu-aarch64")

    def test_faults(self):
        top = "matice-1.0-x86_64-linux"
        listed = f"{top}/LICENSE {top}/README.md {top}/THIRD-PARTY-NOTICES {top}/matice.1 {top}/matice.cs.1 "
        for bug, said, runs in (
                ("dynamic", ["its program asks for a loader", "its program needs a shared library"], True),
                ("static", ["its program is of ELF type EXEC, not DYN"], True),
                ("another file", [f"holds {top}/FAQ.md {top}/LICENSE {top}/README.md {top}/THIRD-PARTY-NOTICES "
                                  f"{top}/matice {top}/matice.1 {top}/matice.cs.1 "], True),
                ("no program", [f"holds {listed}"], False),
                ("garbage", ["holds ", "does not unpack"], False),
                ("another README", ["holds another README than the sources'"], True),
                ("short notices", ['its THIRD-PARTY-NOTICES does not say "a written offer"'], True),
                ("wrong order", ["README's byte-order line does not lead to it"], True)):
            with self.subTest(bug):
                faults, ran, release = self.check({bug})
                name = "matice-1.0-mips64-linux.tar.gz" if bug == "wrong order" else f"{top}.tar.gz"
                self.assertEqual([f[len(name) + 2:] for f in faults if not f.startswith("left out: ")],
                                 said)
                self.assertEqual(name in [r[0] for r in ran], runs)


def static_platforms():
    return [p for p in PLATFORMS if "static" in p.artifacts]
