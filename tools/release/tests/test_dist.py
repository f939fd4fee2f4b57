import contextlib
import hashlib
import io
import os
import shutil
import subprocess
import tempfile
import threading
import types
import unittest
from pathlib import Path
from unittest import mock

from release import build, dist, platforms

DATA = Path(__file__).parent / "data" / "make"
TREE = Path(__file__).resolve().parents[3]


class Publisher(unittest.TestCase):
    def test_maintainer(self):
        for value in ("Jana Nováková <jana@example.org>", "matice <m@example.org>",
                      "The matice authors <matice+release@example.org>"):
            with self.subTest(value):
                dist.check_maintainer(value)
        for value in ("Jana", "<jana@example.org>", " <jana@example.org>", "Jana<jana@example.org>",
                      "Jana  <jana@example.org>", "Jana <jana@example.org> ", "Jana <jana>",
                      "Jana <j@n@example.org>", "Jana <ja na@example.org>", 'Jana "J" <j@example.org>',
                      "Jana <jana@example.org>\nX <x@example.org>", "Jana <<jana@example.org>"):
            with self.subTest(value), self.assertRaises(build.Failure) as caught:
                dist.check_maintainer(value)
            self.assertEqual(caught.exception.message, f"MATICE_MAINTAINER is {value}, not Name <address>")

    def test_identity(self):
        self.assertEqual(dist.identity({}), [])
        self.assertEqual(dist.identity({"MATICE_MAINTAINER": "", "MATICE_HOMEPAGE": ""}), [])
        self.assertEqual(dist.identity({"MATICE_MAINTAINER": "J <j@example.org>",
                                        "MATICE_HOMEPAGE": "https://example.org"}),
                         ["-DMATICE_MAINTAINER=J <j@example.org>", "-DMATICE_HOMEPAGE=https://example.org"])


class Needs(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_needs(self):
        tool = self.tmp / "bin" / "cmake"
        tool.parent.mkdir()
        tool.write_text("#!/bin/sh\n")
        tool.chmod(0o755)
        dist.check_needs([("cmake", "cmake"), (str(tool), "cmake")], path=str(tool.parent))
        for needs, message in (([("cmake", "cmake"), ("wixl", "wixl")], "needs wixl, from Debian's wixl"),
                               ([(str(self.tmp / "libc.a"), "wasi-libc")],
                                f"needs {self.tmp / 'libc.a'}, from Debian's wasi-libc")):
            with self.subTest(message), self.assertRaises(build.Failure) as caught:
                dist.check_needs(needs, path=str(tool.parent))
            self.assertEqual(caught.exception.message, message)


class Environment(unittest.TestCase):
    def test_reproducible(self):
        env = dist.reproducible({"CFLAGS": "-O0", "LDFLAGS": "-s", "HOME": "/root", "TZ": "Europe/Prague",
                                 "LC_ALL": "cs_CZ.UTF-8", "SOURCE_DATE_EPOCH": "1", "PATH": "/opt/bin"}, "/")
        self.assertEqual(env, {"HOME": "/root", "TZ": "UTC", "LC_ALL": "C.UTF-8", "SOURCE_DATE_EPOCH": "1",
                               "PATH": dist.PATH})

    def test_sums(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name in "matice-1.0.tar.gz", "matice_1.0_amd64.deb", "SHA256SUMS", "notes":
                (Path(tmp) / name).write_text(name)
            self.assertEqual(dist.sums_text(tmp), "".join(
                f"{hashlib.sha256(n.encode()).hexdigest()}  {n}\n"
                for n in ("matice-1.0.tar.gz", "matice_1.0_amd64.deb")))



def kinds(makers, chains):
    """Chains of kinds, each a module whose make is makers[name]."""
    modules = {}
    for name, make in makers.items():
        modules[name] = types.ModuleType(name)
        modules[name].make = make
    return [[modules[name] for name in chain] for chain in chains]


@unittest.skipUnless(shutil.which("dpkg-parsechangelog"), "needs dpkg-dev")
class TreeVersion(unittest.TestCase):
    def test_the_changelog_repeats_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = Path(tmp)
            (tree / "changelog").write_text(
                "matice (2.3) unstable; urgency=medium\n\n  * A change.\n\n"
                " -- J <j@example.org>  Tue, 22 Dec 2026 06:00:00 +0000\n")
            env = {"PATH": dist.PATH}
            for project, failure in (
                    ("project(matice VERSION 2.3 LANGUAGES CXX)\n", None),
                    ("project(matice VERSION 2.4 LANGUAGES CXX)\n",
                     "the changelog's latest entry is 2.3, CMakeLists.txt says 2.4"),
                    ("project(matice VERSION 2.3.0.1 LANGUAGES CXX)\n",
                     "version 2.3.0.1 has 4 numbers, not 2 or 3, which every format can order")):
                with self.subTest(project):
                    (tree / "CMakeLists.txt").write_text(project)
                    if failure is None:
                        self.assertEqual(dist.tree_version(tree, env), "2.3")
                        self.assertEqual(dist.reproducible(env, tree)["SOURCE_DATE_EPOCH"], "1797919200")
                        continue
                    with self.assertRaises(build.Failure) as caught:
                        dist.tree_version(tree, env)
                    self.assertEqual(caught.exception.message, failure)


class ForeignLibc(unittest.TestCase):
    """What dpkg and apt say of libc6:ARCH, and what tools/dist says then."""

    def test_cases(self):
        def policy(candidate):
            return f"libc6:\n  Installed: (none)\n  Candidate: {candidate}\n"
        installed = "install ok installed"
        for status, own, offered, failure in (
                (installed, "2.36-9", "2.36-9", None),
                ("", "2.36-9", "2.36-9", "needs libc6:arm64: dpkg --add-architecture arm64, apt-get update, "
                                         "apt-get install libc6:arm64"),
                ("unknown ok not-installed", "2.36-9", "(none)", "needs libc6:arm64: dpkg --add-architecture "
                                                                  "arm64, apt-get update, apt-get install libc6:arm64"),
                ("", "2.36-9+deb12u9", "2.36-9+deb12u10", "needs libc6:arm64, which cannot be installed here: "
                 "the mirror has 2.36-9+deb12u10, and it must match libc6 2.36-9+deb12u9")):
            def run(argv, **kw):
                if argv[0] == "dpkg-query":
                    return subprocess.CompletedProcess(argv, 0, status, "")
                return subprocess.CompletedProcess(argv, 0, policy(own if argv[-1] == "libc6:amd64" else offered), "")
            with self.subTest(status=status, offered=offered), mock.patch("subprocess.run", run):
                if failure is None:
                    dist.check_foreign_libc(["arm64"], "amd64", {})
                    continue
                with self.assertRaises(build.Failure) as caught:
                    dist.check_foreign_libc(["arm64"], "amd64", {})
                self.assertEqual(caught.exception.message, failure)


class Kinds(unittest.TestCase):
    """The kinds run side by side, and say what they made in their order."""

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)
        self.build = build.Build(root=self.tmp, work=self.tmp, dist=self.tmp, version="1.0", env={})

    def run_kinds(self, makers, chains):
        said = []
        dist.make_all(self.build, said.append, kinds(makers, chains))
        return said

    def test_the_kinds_order_whatever_finishes_first(self):
        first_may_end = threading.Event()

        def slow(b):
            first_may_end.wait(5)
            b.say("dist/a")
            b.programs.append(("a",))

        def quick(b):
            b.say("dist/b")
            b.programs.append(("b",))
            first_may_end.set()

        def after(b):
            b.say("dist/c")

        said = self.run_kinds({"a": slow, "b": quick, "c": after}, [["a"], ["b", "c"]])
        self.assertEqual(said, ["dist/a", "dist/b", "dist/c"])
        self.assertEqual(self.build.programs, [("a",), ("b",)])

    def test_the_first_failure_stops_the_others(self):
        failed = threading.Event()

        def fails(b):
            b.say("dist/b1")
            failed.set()
            raise build.Failure("cmake --build failed; its log is above", "the log\n")

        def stopped(b):
            failed.wait(5)
            if b.stop.wait(5):
                raise build.Stopped()
            b.say("dist/never")

        def never(b):
            b.say("dist/never")

        said = []
        with self.assertRaises(build.Failure) as caught:
            dist.make_all(self.build, said.append,
                          kinds({"a": stopped, "b": fails, "c": never}, [["a"], ["b", "c"]]))
        # The kind that was stopped comes first, but the failure is raised,
        # with what it said.
        self.assertEqual(caught.exception.message, "cmake --build failed; its log is above")
        self.assertEqual(said, ["dist/b1"])

    def test_lines_before_a_failure_are_said(self):
        def fine(b):
            b.say("dist/a")

        def fails(b):
            b.say("dist/b")
            raise build.Failure("notices.py failed for static-x86_64")

        said = []
        with self.assertRaises(build.Failure):
            dist.make_all(self.build, said.append, kinds({"a": fine, "b": fails}, [["a", "b"]]))
        self.assertEqual(said, ["dist/a", "dist/b"])


class Main(unittest.TestCase):
    def test_a_failure_is_said_on_standard_error(self):
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        err, out = io.StringIO(), io.StringIO()
        with mock.patch.dict(os.environ, {"MATICE_MAINTAINER": "Jana"}), \
                contextlib.redirect_stderr(err), contextlib.redirect_stdout(out):
            self.assertEqual(dist.main([]), 1)
        self.assertEqual(err.getvalue(), "tools/dist: MATICE_MAINTAINER is Jana, not Name <address>\n")
        self.assertEqual(out.getvalue(), "")


class KindNeeds(unittest.TestCase):
    def test_every_cross_compiler_once(self):
        all_platforms = platforms.load(TREE)
        needs = dist.kind_needs(dist.CHAINS, all_platforms, TREE)
        tools = [tool for tool, _ in needs]
        self.assertEqual(len(tools), len(set(tools)))
        for p in platforms.having(all_platforms, "static"):
            with self.subTest(p.name):
                if p.toolchain:
                    self.assertIn((f"{p.triple}-g++", f"g++-{p.triple}"), needs)
        # The build machine's own compiler builds for x86_64.
        self.assertNotIn("x86_64-linux-gnu-g++", tools)
        self.assertIn(("x86_64-w64-mingw32-g++-posix", "g++-mingw-w64-x86-64-posix"), needs)
        self.assertIn(("i686-w64-mingw32-g++-posix", "g++-mingw-w64-i686-posix"), needs)


if __name__ == "__main__":
    unittest.main()
