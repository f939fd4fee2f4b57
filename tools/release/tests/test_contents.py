import functools
import pathlib
import unittest

from release import contents, dep5

DATA = pathlib.Path(__file__).parent / "data" / "contents"
LIB = "/nonexistent/usr/lib/x86_64-linux-gnu"
GCC = "/nonexistent/usr/lib/gcc/x86_64-linux-gnu/12"
MINGW = "/nonexistent/usr/x86_64-w64-mingw32/lib"
MINGW_GCC = "/nonexistent/usr/lib/gcc/x86_64-w64-mingw32/12-posix"
WASI = "/nonexistent/usr/lib/wasm32-wasi"


def fake_debian(sources=None):
    """A Debian of the fixtures' paths, whose packages are built from
    sources of the same name at 1.0-1, and whose wasi-libc objects come from
    the sources given."""
    packages = ((f"{LIB}/libc.so.6", "libc6:amd64"), (f"{LIB}/ld-", "libc6:amd64"),
                (f"{GCC}/libstdc++", "libstdc++-12-dev:amd64"), (GCC, "libgcc-12-dev:amd64"),
                (LIB, "libc6-dev:amd64"), (MINGW_GCC, "gcc-mingw-w64-x86-64-posix"),
                (MINGW, "mingw-w64-x86-64-dev"), (WASI, "wasi-libc"))
    texts = {"/usr/share/doc/wasi-libc/copyright": (DATA / "wasi-copyright").read_text(),
             "/usr/share/doc/mingw-w64-x86-64-dev/copyright":
                 "Format: https://example.org/format\nSource: https://mingw-w64.example.org/\n"}

    class Fake:
        @staticmethod
        def package(path):
            return next(p for prefix, p in packages if path.startswith(prefix))

        @staticmethod
        def version(package):
            return "1.0-1+b1"

        @staticmethod
        def source(package, upstream):
            return upstream, "1.0-1"

        @staticmethod
        def source_file(library, member, symbols):
            return sources[member or library.rpartition("/")[2]]

        @staticmethod
        def text(path):
            return texts.get(path, "Debian's package of it, from https://upstream.example.org/ .\n")

        @staticmethod
        def paragraphs(path):
            return dep5.paragraphs(Fake.text(path))

    return Fake


def by_kind(result):
    return {c["kind"]: c for c in result["components"]}


class Maps(unittest.TestCase):
    def test_gnu_ld(self):
        members, objects, shared, symbols = contents.read_map(DATA / "ld.map")
        # Only the absolute paths are others'; a member that the map lists
        # twice, or one that was discarded, is none more.
        self.assertEqual(members, [(f"{GCC}/libstdc++.a", "ios_init.o"),
                                   (f"{LIB}/libc.a", "libc-start.o"), (f"{LIB}/libc.a", "random.o"),
                                   (f"{LIB}/libc_nonshared.a", "at_quick_exit.oS")])
        self.assertEqual(objects, [f"{GCC}/crtbeginS.o", f"{GCC}/crtendS.o", f"{LIB}/crti.o",
                                   f"{LIB}/crtn.o", f"{LIB}/rcrt1.o"])
        self.assertEqual(shared, [f"{LIB}/ld-linux-x86-64.so.2", f"{LIB}/libc.so.6"])
        self.assertEqual(symbols, {})

    def test_wasm_ld(self):
        members, objects, shared, symbols = contents.read_map(DATA / "wasm.map")
        self.assertEqual([m for _, m in members], ["dlmalloc.o", "errno.o", "printf.o", "time.o"])
        self.assertEqual(objects, [f"{WASI}/crt1-command.o"])
        self.assertEqual(shared, [])
        # Each member's sections in the output and the symbols under them.
        self.assertEqual(symbols[(f"{WASI}/libc.a", "time.o")], {"time", "__time_helper"})
        self.assertEqual(symbols[(f"{WASI}/libc.a", "errno.o")], {".data.errno", "errno"})


class Components(unittest.TestCase):
    def test_static_glibc(self):
        result = contents.contents(contents.read_map(DATA / "ld.map"), fake_debian())
        kinds = by_kind(result)
        # One component for each kind of each package.
        self.assertEqual([(c["name"], c["package"]) for c in result["components"]],
                         [("GCC runtime libraries", "libgcc-12-dev"),
                          ("GCC runtime libraries", "libstdc++-12-dev"),
                          ("GNU C Library", "libc6-dev"), ("GNU C Library start files", "libc6-dev")])
        glibc = kinds["glibc"]
        self.assertEqual(glibc["objects"], ["libc.a(libc-start.o)", "libc.a(random.o)"])
        self.assertEqual(glibc["concluded"], "BSD-3-Clause AND LGPL-2.1-or-later")
        self.assertEqual((glibc["package"], glibc["package-version"], glibc["source"], glibc["version"]),
                         ("libc6-dev", "1.0-1+b1", "glibc", "1.0-1"))
        self.assertEqual(glibc["url"], "https://upstream.example.org/")
        self.assertEqual(glibc["copyright"], "/usr/share/doc/libc6-dev/copyright")
        self.assertTrue(glibc["asks"])
        self.assertEqual(kinds["glibc-start"]["objects"],
                         ["crti.o", "crtn.o", "libc_nonshared.a(at_quick_exit.oS)", "rcrt1.o"])
        self.assertFalse(kinds["glibc-start"]["asks"])
        self.assertEqual([c["objects"] for c in result["components"][:2]],
                         [["crtbeginS.o", "crtendS.o"], ["libstdc++.a(ios_init.o)"]])
        self.assertEqual(result["shared"], [{"file": "ld-linux-x86-64.so.2", "package": "libc6"},
                                            {"file": "libc.so.6", "package": "libc6"}])

    def test_mingw(self):
        result = contents.contents(contents.read_map(DATA / "mingw.map"), fake_debian())
        mingw = by_kind(result)["mingw-w64"]
        self.assertEqual(mingw["concluded"], "LicenseRef-Keith-Marshall AND LicenseRef-Lucent AND "
                                             "LicenseRef-public-domain AND ZPL-2.1")
        self.assertEqual(mingw["url"], "https://mingw-w64.example.org/")
        self.assertEqual(len(mingw["objects"]), 6)
        self.assertEqual(by_kind(result)["gcc"]["objects"], ["crtbegin.o", "libgcc.a(_chkstk_ms.o)"])

    def test_wasi_parts(self):
        sources = {"dlmalloc.o": "dlmalloc/src/malloc.c", "errno.o": "libc-bottom-half/cloudlibc/errno.c",
                   "printf.o": "libc-top-half/musl/src/stdio/printf.c",
                   "time.o": "libc-bottom-half/cloudlibc/src/libc/time/time.c",
                   "crt1-command.o": "libc-bottom-half/crt/crt1-command.c"}
        result = contents.contents(contents.read_map(DATA / "wasm.map"), fake_debian(sources))
        kinds = by_kind(result)
        self.assertEqual([c["name"] for c in result["components"]],
                         ["WASI C library", "cloudlibc", "musl C library"])
        self.assertEqual(kinds["wasi-libc"]["objects"], ["crt1-command.o", "libc.a(dlmalloc.o)"])
        self.assertFalse(kinds["wasi-libc"]["asks"])
        self.assertEqual(kinds["cloudlibc"]["terms"], [{
            "files": ["libc-bottom-half/cloudlibc/*"], "licence": "BSD-2-Clause", "asks": True,
            "copyright": ["2015-2017 Nuxi (https://nuxi.nl/) and contributors"]}])
        self.assertEqual(kinds["musl"]["concluded"], "MIT")
        self.assertEqual(kinds["musl"]["url"], "https://github.com/WebAssembly/wasi-libc")

    def test_undecided(self):
        sources = {"printf.o": "libc-top-half/musl/src/regex/regcomp.c"}
        mapped = ([(f"{WASI}/libc.a", "printf.o")], [], [], {})
        with self.assertRaisesRegex(contents.Unknown, r"cannot decide the licence of "
                                    r"libc-top-half/musl/src/regex/regcomp.c, the source of "
                                    r"libc.a\(printf.o\): .* gives 'GPL-2\+'"):
            contents.contents(mapped, fake_debian(sources))
        with self.assertRaisesRegex(contents.Unknown, r"no kind is known for .*/libfoo.a\(x.o\) of libc6"):
            contents.contents(([(f"{LIB}/libc.so.6/libfoo.a", "x.o")], [], [], {}), fake_debian())


class Kinds(unittest.TestCase):
    def test_kinds(self):
        for library, member, package, kind in (
                ("/x/libc.a", "printf.o", "libc6-dev", "glibc"),
                ("/x/libc.a", "printf.o", "libc6-dev-arm64-cross", "glibc"),
                ("/x/libc_nonshared.a", "stat.oS", "libc6-dev", "glibc-start"),
                ("/x/Scrt1.o", None, "libc6-dev", "glibc-start"),
                ("/x/crti.o", None, "libc6-dev-riscv64-cross", "glibc-start"),
                # RISC-V's compiler brings its own crti.o and crtn.o.
                ("/x/crti.o", None, "libgcc-12-dev-riscv64-cross", "gcc"),
                ("/x/libgcc_eh.a", "unwind.o", "libgcc-12-dev", "gcc"),
                ("/x/crtfastmath.o", None, "whatever", "gcc"),
                ("/x/libmingwex.a", "lib32_libmingwex_a-dtoa.o", "mingw-w64-i686-dev", "mingw-w64")):
            with self.subTest(library=library, package=package):
                self.assertEqual(contents.kind_of(library, member, package), kind)
        for library, member in (("/x/libm.a", "sin.o"), ("/x/libc.a", None)):
            with self.subTest(library=library), self.assertRaises(contents.Unknown):
                contents.kind_of(library, member, "libc6-dev")

    def test_licences(self):
        for kind, member, licences in (
                ("glibc", "random_r.o", ["LGPL-2.1-or-later", "BSD-3-Clause"]),
                ("glibc", "printf.o", ["LGPL-2.1-or-later"]),
                ("mingw-w64", "lib32_libmingwex_a-dtoa.o", ["LicenseRef-Lucent"]),
                ("mingw-w64", "lib64_libmingwex_a-mingw_pformat.o",
                 ["LicenseRef-Lucent", "LicenseRef-Keith-Marshall"]),
                ("mingw-w64", "libmingwex_a-mingw_snprintf.o", ["LicenseRef-Keith-Marshall"]),
                ("mingw-w64", "lib64_libmingw32_a-tlssup.o", ["LicenseRef-public-domain"]),
                ("mingw-w64", None, ["LicenseRef-public-domain"]),
                ("mingw-w64", "lib64_libmsvcrt_os_a-fputc.o", ["ZPL-2.1"]),
                ("gcc", "unwind.o", ["GPL-3.0-or-later WITH GCC-exception-3.1"])):
            with self.subTest(kind=kind, member=member):
                self.assertEqual(contents.licence_of(kind, member), licences)


def ar(members):
    """A GNU ar archive of (name, bytes, symbols), with its symbol index and
    its table of long names."""
    def header(name, size):
        return f"{name:<16}{0:<12}{0:<6}{0:<6}{644:<8}{size:<10}`\n".encode()

    def pad(data):
        return data + b"\n" * (len(data) % 2)

    longs = b"".join(f"{n}/\n".encode() for n, _, _ in members if len(n) > 15)
    symbols = [s for _, _, ss in members for s in ss]
    index_size = 4 + 4 * len(symbols) + sum(len(s) + 1 for s in symbols)
    at = 8 + 60 + len(pad(b"\0" * index_size)) + (60 + len(pad(longs)) if longs else 0)
    offsets, bodies, where = [], b"", 0
    for name, data, ss in members:
        if len(name) > 15:
            label, where = f"/{where}", where + len(name) + 2
        else:
            label = f"{name}/"
        offsets += [at + len(bodies)] * len(ss)
        bodies += header(label, len(data)) + pad(data)
    index = len(symbols).to_bytes(4, "big") + b"".join(o.to_bytes(4, "big") for o in offsets) \
        + b"".join(s.encode() + b"\0" for s in symbols)
    return b"!<arch>\n" + header("/", len(index)) + pad(index) + \
        (header("//", len(longs)) + pad(longs) if longs else b"") + bodies


class Archives(unittest.TestCase):
    def test_members_and_index(self):
        data = ar([("a.o", b"first", ["f"]), ("a_rather_long_name.o", b"long", ["g", "h"]),
                   ("a.o", b"second!", ["k"])])
        members, index = contents.parse_archive(data, "lib.a")
        self.assertEqual([(n, body) for n, _, body in members],
                         [("a.o", b"first"), ("a_rather_long_name.o", b"long"), ("a.o", b"second!")])
        self.assertEqual(index[members[1][1]], {"g", "h"})
        # Of two members of one name, the one whose symbols went in.
        pick = functools.partial(contents.member_bytes, members, index, "lib.a", "a.o")
        self.assertEqual(pick({"k", "time"}), b"second!")
        self.assertEqual(pick({"f"}), b"first")
        for symbols in ({"f", "k"}, {"nothing"}):
            with self.subTest(symbols=symbols), \
                    self.assertRaisesRegex(contents.Unknown, "cannot tell which member a.o of lib.a"):
                pick(symbols)
        with self.assertRaisesRegex(contents.Unknown, "x.a is no ar archive"):
            contents.parse_archive(b"\x7fELF", "x.a")


class Debian(unittest.TestCase):
    def test_compiled_from(self):
        dump = (DATA / "time.dwarfdump").read_text()
        self.assertEqual(contents.compiled_from(dump, "libc.a(time.o)"),
                         "libc-bottom-half/cloudlibc/src/libc/time/time.c")
        unit = '0x0b: DW_TAG_compile_unit\n  DW_AT_name\t("{}")\n  DW_AT_comp_dir\t("/build/w")\n\n'
        self.assertEqual(contents.compiled_from(unit.format("/build/w/musl/a.c"), "a"), "musl/a.c")
        with self.assertRaisesRegex(contents.Unknown, "b.o comes from ../elsewhere/b.c, outside"):
            contents.compiled_from(unit.format("../elsewhere/b.c"), "b.o")
        with self.assertRaisesRegex(contents.Unknown, "the DWARF of c.o names no source file"):
            contents.compiled_from("c.o:\tfile format WASM\n", "c.o")

    def test_owner(self):
        for answer, package in (
                ("diversion by dash from: /bin/sh\ndiversion by dash to: /bin/sh.distrib\ndash: /bin/sh\n",
                 "dash"),
                ("libc6-dev:amd64, libc6-dev:i386: /usr/include/stdio.h\n", "libc6-dev:amd64"),
                ("", None)):
            with self.subTest(answer=answer):
                self.assertEqual(contents.owner(answer), package)

    def test_built_from(self):
        for args, found in (
                (("glibc", "2.36-9", "", "glibc"), ("glibc", "2.36-9")),
                # A cross library is built from the cross source, which names
                # the upstream's source in Built-Using.
                (("cross-toolchain-base", "66", "gcc-12 (= 12.2.0-14), glibc (= 2.36-8), linux (= 6.1.4)",
                  "glibc"), ("glibc", "2.36-8")),
                (("cross-toolchain-base", "66", "linux (= 6.1.4)", "glibc"), ("cross-toolchain-base", "66"))):
            with self.subTest(args=args):
                self.assertEqual(contents.built_from(*args), found)


if __name__ == "__main__":
    unittest.main()
