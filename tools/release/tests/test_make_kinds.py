import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from release import build, make_kinds, platforms

TREE = Path(__file__).resolve().parents[3]


class Needs(unittest.TestCase):
    def setUp(self):
        self.platforms = platforms.load(TREE)

    def test_every_cross_compiler_once(self):
        needs = make_kinds.needs(self.platforms, TREE)
        tools = [tool for tool, _ in needs]
        self.assertEqual(len(tools), len(set(tools)))
        for p in platforms.having(self.platforms, "static"):
            with self.subTest(p.name):
                if p.toolchain:
                    self.assertIn((f"{p.triple}-g++", f"g++-{p.triple}"), needs)
        # The build machine's own compiler builds for x86_64.
        self.assertNotIn("x86_64-linux-gnu-g++", tools)
        self.assertIn(("x86_64-w64-mingw32-g++-posix", "g++-mingw-w64-x86-64-posix"), needs)
        self.assertIn(("i686-w64-mingw32-g++-posix", "g++-mingw-w64-i686-posix"), needs)

    def test_the_runtime_lies_in_the_resource_folder(self):
        libraries = make_kinds.libraries("/usr/lib/llvm-14/lib/clang/14.0.7")
        self.assertIn(("/usr/lib/llvm-14/lib/clang/14.0.7/lib/wasi/libclang_rt.builtins-wasm32.a",
                       "libclang-rt-14-dev-wasm32"), libraries)


class Names(unittest.TestCase):
    def test_archive_tops(self):
        build_ = build.Build(root=TREE, work=TREE, dist=TREE, version="1.2.3", env={})
        x86, win64 = (next(p for p in platforms.load(TREE) if p.name == n) for n in ("x86_64", "win64"))
        self.assertEqual(make_kinds.top("static", build_, x86), "matice-1.2.3-x86_64-linux")
        self.assertEqual(make_kinds.top("zip", build_, win64), "matice-1.2.3-win64")
        self.assertEqual(make_kinds.top("web", build_), "matice-1.2.3-web")
        self.assertEqual(make_kinds.top("source", build_), "matice-1.2.3")

    @unittest.skipUnless(shutil.which("find"), "needs find")
    def test_the_unpacked_tarball_leaves_builds_out(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name in ("src/main.cpp", "tools/dist", "build.txt", "dist/matice.deb", "build/matice",
                         "build-win64/x", "web/node_modules/x.js", "node_modules/y", "docs/dist/kept",
                         "tests/builder.cpp", "tests/build/kept"):
                (Path(tmp) / name).parent.mkdir(parents=True, exist_ok=True)
                (Path(tmp) / name).write_text("")
            (Path(tmp) / "src" / "link").symlink_to("main.cpp")
            found = subprocess.run(["find", ".", "(", "-path", "./dist", "-o", "-path", "./build*", "-o",
                                    "-name", "node_modules", ")", "-prune", "-o", "-type", "f", "-print"],
                                   cwd=tmp, capture_output=True, text=True, check=True).stdout
            self.assertEqual(sorted(make_kinds.source_files(tmp, {})),
                             sorted(line[2:] for line in found.splitlines()))
            self.assertIn("docs/dist/kept", found)


class Packages(unittest.TestCase):
    def test_deb_needs_name_their_architecture(self):
        self.assertEqual(make_kinds.qualified(" libc6 (>= 2.34), libgcc-s1 (>= 3.0),libstdc++6 (>= 12)", "arm64"),
                         "libc6:arm64 (>= 2.34),libgcc-s1:arm64 (>= 3.0),libstdc++6:arm64 (>= 12)")
        self.assertEqual(make_kinds.qualified("libc6 (>= 2.34)", "i386"), "libc6:i386 (>= 2.34)")
        self.assertEqual(make_kinds.qualified("", "amd64"), "")

    def test_rpm_needs_without_rpmlib(self):
        requires = ("rtld(GNU_HASH)\nlibc.so.6()(64bit)\nrpmlib(CompressedFileNames) <= 3.0.4-1\n"
                    "libc.so.6(GLIBC_2.34)(64bit)\nlibstdc++.so.6()(64bit)\n")
        self.assertEqual(make_kinds.rpm_needs(requires),
                         "libc.so.6()(64bit),libc.so.6(GLIBC_2.34)(64bit),libstdc++.so.6()(64bit),rtld(GNU_HASH)")

    def test_mingw_packages(self):
        self.assertEqual(make_kinds.mingw_package("x86_64-w64-mingw32"), "g++-mingw-w64-x86-64-posix")
        self.assertEqual(make_kinds.mingw_package("i686-w64-mingw32"), "g++-mingw-w64-i686-posix")


class LicencePage(unittest.TestCase):
    TEXT = "\n\nCopyright (c) 2026 Jana\n\nPermission to use\nis granted.\n\n\n\nTHE SOFTWARE\nIS PROVIDED.\n"

    def test_one_paragraph_a_line(self):
        self.assertEqual(make_kinds.licence_page(self.TEXT),
                         "Copyright (c) 2026 Jana\r\n\r\nPermission to use is granted.\r\n\r\n"
                         "THE SOFTWARE IS PROVIDED.\r\n\r\n")

    @unittest.skipUnless(shutil.which("awk"), "needs awk")
    def test_as_awk_wrote_it(self):
        for text in self.TEXT, (TREE / "LICENSE").read_text(encoding="utf-8"):
            awk = subprocess.run(["awk", 'BEGIN { RS = ""; ORS = "\\r\\n\\r\\n" } { gsub(/\\n/, " "); print }'],
                                 input=text.encode(), capture_output=True, check=True).stdout
            self.assertEqual(make_kinds.licence_page(text), awk.decode())


if __name__ == "__main__":
    unittest.main()
