import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

from release import build, platforms, staged
from release.tests.test_staged import tree_with

EPOCH = 1797919200
# The steps run this Python, which needs nothing else on the PATH.
PYTHON = sys.executable


def folder_of(files, root):
    """Writes files {name: (mode, bytes)} under root."""
    for name, (mode, data) in files.items():
        path = Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        path.chmod(mode)
    return Path(root)


def gnu_tar(folder, names, top):
    """GNU tar's own bytes for the files, as tools/dist always packed them."""
    listed = b"".join(n.encode() + b"\0" for n in names)
    return subprocess.run(
        ["tar", "--create", "--null", "--files-from=-", "--format=gnu",
         f"--transform=s|^|{top}/|", "--owner=0", "--group=0", "--numeric-owner",
         f"--mtime=@{EPOCH}", "--mode=u+w,go-w,a+rX"],
        cwd=folder, input=listed, capture_output=True, check=True).stdout


class Tarball(unittest.TestCase):
    FILES = {"matice": (0o700, b"\x7fELF program"), "README.md": (0o664, b"read me\n"),
             "LICENSE": (0o600, b"ISC\n"), "docs/a/b.txt": (0o644, b""),
             # A name past the header's 100 bytes, and one of exactly 100.
             "n" * 120: (0o644, b"long\n"), "docs/" + "x" * 95: (0o755, b"#!/bin/sh\n")}

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_gnu_tars_bytes(self):
        """GNU tar's bytes for every name that fits its header, which every
        name of a release does: top/ and the longest, 100 bytes in all."""
        files = {n: f for n, f in self.FILES.items() if len(f"top/{n}") <= 100}
        files["docs/" + "y" * 91] = (0o755, b"#!/bin/sh\n")
        folder = folder_of(files, self.tmp / "a")
        names = staged.regular_files(folder)
        members = [(f"top/{n}", (folder / n).stat().st_mode, (folder / n).read_bytes()) for n in names]
        if not shutil.which("tar"):
            self.skipTest("no GNU tar to compare with")
        self.assertEqual(build.tar_bytes(members, EPOCH), gnu_tar(folder, names, "top"))

    def test_only_contents_names_and_execute_bits_count(self):
        first = folder_of(self.FILES, self.tmp / "a")
        other = {n: ((m | 0o060) if m & 0o100 else m & 0o644 | 0o020, d) for n, (m, d) in self.FILES.items()}
        second = folder_of(other, self.tmp / "b")
        os.utime(second / "LICENSE", (0, 0))
        for folder, out in (first, "a.tar.gz"), (second, "b.tar.gz"):
            build.tarball(self.tmp / out, folder, staged.regular_files(folder), "matice-1.0", EPOCH)
        self.assertEqual((self.tmp / "a.tar.gz").read_bytes(), (self.tmp / "b.tar.gz").read_bytes())
        with tarfile.open(self.tmp / "a.tar.gz") as t:
            members = t.getmembers()
            self.assertEqual([m.name for m in members],
                             ["matice-1.0/" + n for n in sorted(self.FILES, key=str.encode)])
            self.assertEqual({m.name.split("/", 1)[1]: oct(m.mode) for m in members}, {
                "LICENSE": "0o644", "README.md": "0o644", "docs/a/b.txt": "0o644",
                "docs/" + "x" * 95: "0o755", "matice": "0o755", "n" * 120: "0o644"})
            for m in members:
                self.assertEqual((m.uid, m.gid, m.uname, m.gname, m.mtime), (0, 0, "", "", EPOCH))
            self.assertEqual(t.extractfile("matice-1.0/" + "n" * 120).read(), b"long\n")

    def test_modes(self):
        for given, packed in ((0o600, 0o644), (0o664, 0o644), (0o666, 0o644), (0o400, 0o644),
                              (0o700, 0o755), (0o744, 0o755), (0o100, 0o755), (0o777, 0o755)):
            with self.subTest(oct(given)):
                self.assertEqual(build.normal_mode(given), packed)

    def test_files_in_byte_order(self):
        folder = folder_of({"b": (0o644, b""), "B": (0o644, b""), "a/z": (0o644, b""),
                            "a-b": (0o644, b""), "\u00e1": (0o644, b"")}, self.tmp / "a")
        (folder / "link").symlink_to("b")
        self.assertEqual(staged.regular_files(folder), ["B", "a-b", "a/z", "b", "\u00e1"])


def a_build(tmp, **fields):
    for folder in "work", "dist":
        (tmp / folder).mkdir(exist_ok=True)
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH), TZ="UTC", LC_ALL="C.UTF-8")
    return build.Build(root=tmp, work=tmp / "work", dist=tmp / "dist", version="1.0",
                       env=env, **fields)


class Zip(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)

    @unittest.skipUnless(shutil.which("fakeroot") and shutil.which("cmake"), "needs fakeroot and cmake")
    def test_same_files_same_bytes(self):
        # Modes are the stage's: cmake --install sets them.
        made = []
        for turn in range(2):
            b = a_build(tree_with(self.tmp / str(turn), box="matice.exe=program README.md=README.md"))
            folder = folder_of({"matice.exe": (0o755, b"MZ"), "README.md": (0o644, b"read me\n")},
                               b.stage / "matice-1.0-win64")
            os.utime(folder / "README.md", (turn * 1000, turn * 2000))
            build.pack_zip(b, "box", "zip", "matice-1.0-win64")
            self.assertEqual(b.lines, ["dist/matice-1.0-win64.zip"])
            made.append((b.dist / "matice-1.0-win64.zip").read_bytes())
        self.assertEqual(made[0], made[1])
        import zipfile
        with zipfile.ZipFile(io.BytesIO(made[0])) as z:
            self.assertEqual(z.namelist(), ["matice-1.0-win64/README.md", "matice-1.0-win64/matice.exe"])


@unittest.skipUnless(shutil.which("cmake"), "needs cmake, which reads the lists")
class Listed(unittest.TestCase):
    """A packer stops, and writes nothing, where its folder holds other
    files than its kind's list."""

    def test_packers_hold_the_folder_to_the_list(self):
        for files, fault in (({"matice": b"x"}, "misses doc/FAQ.md"),
                             ({"matice": b"x", "doc/FAQ.md": b"", "stray": b""},
                              "holds stray, which its list does not name")):
            for pack in "tar", "zip":
                with self.subTest(files=sorted(files), pack=pack), tempfile.TemporaryDirectory() as tmp:
                    b = a_build(tree_with(tmp, box="matice=program doc/FAQ.md=FAQ.md"))
                    folder_of({n: (0o644, d) for n, d in files.items()}, b.stage / "top")
                    with self.assertRaises(build.Failure) as caught:
                        if pack == "tar":
                            build.pack_tar(b, "box", "top", "top.tar.gz")
                        else:
                            build.pack_zip(b, "box", "zip", "top")
                    archive = "top.tar.gz" if pack == "tar" else "top.zip"
                    self.assertEqual(caught.exception.message,
                                     f"{archive} {fault} (cmake/files.cmake's MATICE_FILES_box)")
                    self.assertEqual((list(b.work.glob("top.*")), list(b.dist.iterdir()), b.lines),
                                     ([], [], []))


class Steps(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)
        self.build = a_build(self.tmp)

    def test_a_failed_step_shows_the_end_of_its_log(self):
        build.logged(self.build, "step", [PYTHON, "-c", "print('first')"])
        script = "import sys\nfor i in range(1, 41): print('line', i)\nsys.exit(3)"
        with self.assertRaises(build.Failure) as caught:
            build.logged(self.build, "step", [PYTHON, "-c", script])
        self.assertEqual(caught.exception.message, f"{PYTHON} -c {script} failed; its log is above")
        self.assertEqual(caught.exception.tail, "".join(f"line {i}\n" for i in range(11, 41)))
        # The log keeps every step's output.
        self.assertTrue((self.build.work / "step.log").read_text().startswith("first\nline 1\n"))

    def test_no_step_begins_once_stopped(self):
        self.build.stop.set()
        with self.assertRaises(build.Stopped):
            build.logged(self.build, "step", [PYTHON, "-c", f"open('{self.tmp}/ran', 'w')"])
        self.assertFalse((self.tmp / "ran").exists())

    def test_runner_stands_in_for_run(self):
        run = build.runner(self.build, "step")
        self.assertEqual(run([PYTHON, "-c", "import os; print(os.getcwd())"], cwd=self.tmp / "work",
                             check=True).returncode, 0)
        self.assertEqual((self.build.work / "step.log").read_text(), f"{self.tmp / 'work'}\n")
        with self.assertRaises(build.Failure):
            run([PYTHON, "-c", "raise SystemExit(1)"], check=True)

    def test_a_build_is_made_once(self):
        calls = []
        original = build.configure_and_build
        build.configure_and_build = lambda b, name, args: calls.append(name) or Path(name)
        self.addCleanup(setattr, build, "configure_and_build", original)
        first = build.built(self.build, "release", ["--preset", "release"])
        self.assertIs(build.built(self.build, "release", ["--preset", "release"]), first)
        self.assertEqual(build.ready(self.build, "release", []), Path("release"))
        self.assertEqual(calls, ["release"])
        turns = build.in_turn(self.build, [("b", "static-b", []), ("a", "release", [])])
        self.assertEqual(calls, ["release", "static-b"])
        self.assertEqual(list(turns), [("b", Path("static-b")), ("a", Path("release"))])

    def test_output(self):
        self.assertEqual(build.output(self.build, [PYTHON, "-c", "print('said')"], "no"), b"said\n")
        with self.assertRaises(build.Failure) as caught:
            build.output(self.build, [PYTHON, "-c", "print('said'); raise SystemExit(1)"], "cannot say")
        self.assertEqual(caught.exception.message, "cannot say")

    def test_made_copies_as_cp_does(self):
        program = self.tmp / "matice"
        program.write_bytes(b"x")
        program.chmod(0o775)
        umask = os.umask(0o022)
        self.addCleanup(os.umask, umask)
        build.made(self.build, program)
        self.assertEqual((self.build.dist / "matice").stat().st_mode & 0o777, 0o755)
        self.assertEqual(self.build.lines, ["dist/matice"])

    def test_views_have_their_own_lines_and_programs(self):
        view = self.build.view()
        build.program(view, "a.deb", "usr/bin/matice", "/copy", "release", "libc6:amd64 (>= 2.34)")
        view.say("dist/a.deb")
        self.assertEqual((self.build.lines, self.build.programs), ([], []))
        self.assertEqual(build.programs_table(view.programs),
                         f"a.deb\tusr/bin/matice\t/copy\t{self.build.work}/contents/release.json"
                         "\tlibc6:amd64 (>= 2.34)\n")

    def test_cache_value(self):
        folder = self.tmp / "release"
        folder.mkdir()
        (folder / "CMakeCache.txt").write_text(
            "//Maintainer of the packages\nMATICE_MAINTAINER:STRING=Jana <jana@example.org>\n"
            "MATICE_HOMEPAGE:STRING=https://example.org/matice\n")
        self.assertEqual(build.cache_value(folder, "MATICE_MAINTAINER"), "Jana <jana@example.org>")
        self.assertEqual(build.cache_value(folder, "MATICE_HOME"), "")

    def test_a_dynamic_program_holds_nothing_that_asks(self):
        contents = self.build.work / "contents"
        contents.mkdir()
        original = build.contents
        self.addCleanup(setattr, build, "contents", original)
        for asks in False, True:
            (contents / "release.json").write_text(
                '{"components": [{"name": "GCC runtime", "asks": %s}], "shared": []}' % str(asks).lower())
            build.contents = lambda b, name: contents / f"{name}.json"
            with self.subTest(asks=asks):
                if asks:
                    with self.assertRaisesRegex(build.Failure, "^the program of release holds code"):
                        build.dynamic(self.build, "release")
                else:
                    build.dynamic(self.build, "release")


class Names(unittest.TestCase):
    def test_archive_tops(self):
        tree = Path(__file__).resolve().parents[3]
        build_ = build.Build(root=tree, work=tree, dist=tree, version="1.2.3", env={})
        x86, win64 = (next(p for p in platforms.load(tree) if p.name == n) for n in ("x86_64", "win64"))
        self.assertEqual(build.top("static", build_, x86), "matice-1.2.3-x86_64-linux")
        self.assertEqual(build.top("zip", build_, win64), "matice-1.2.3-win64")
        self.assertEqual(build.top("web", build_), "matice-1.2.3-web")
        self.assertEqual(build.top("source", build_), "matice-1.2.3")
        self.assertEqual(build.top("module", build_, win64), "matice-1.2.3-win64-windows.wasm")


if __name__ == "__main__":
    unittest.main()
