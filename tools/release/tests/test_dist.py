import base64
import contextlib
import hashlib
import io
import os
import shutil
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

    def test_url(self):
        for value in ("https://example.org/matice", "http://tsa.example.org:8080/x?y=1"):
            with self.subTest(value):
                dist.check_url("MATICE_HOMEPAGE", value)
        for value in ("example.org", "ftp://example.org", "https://", "https://exa mple.org",
                      'https://example.org/"x', "https://example.org/\tx", "HTTPS://example.org"):
            with self.subTest(value), self.assertRaises(build.Failure) as caught:
                dist.check_url("MATICE_AUTHENTICODE_TSA", value)
            self.assertEqual(caught.exception.message,
                             f"MATICE_AUTHENTICODE_TSA is {value}, not an http or https URL")

    def test_identity(self):
        self.assertEqual(dist.identity({}), [])
        self.assertEqual(dist.identity({"MATICE_MAINTAINER": "", "MATICE_HOMEPAGE": ""}), [])
        self.assertEqual(dist.identity({"MATICE_MAINTAINER": "J <j@example.org>",
                                        "MATICE_HOMEPAGE": "https://example.org"}),
                         ["-DMATICE_MAINTAINER=J <j@example.org>", "-DMATICE_HOMEPAGE=https://example.org"])


class Keys(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)
        self.tree = self.tmp / "tree"
        self.tree.mkdir()

    def test_authenticode_variables(self):
        together = "MATICE_AUTHENTICODE_CERT and MATICE_AUTHENTICODE_KEY go together"
        instead = "MATICE_AUTHENTICODE_SIGNATURES takes the place of a certificate and key"
        for cert, key, signatures, expected in (
                ("", "", "", None), ("c", "k", "", "key"), ("", "", "s", "signatures"),
                ("c", "", "", together), ("", "k", "", together),
                ("c", "k", "s", instead), ("c", "", "s", instead), ("", "k", "s", instead)):
            with self.subTest(cert=cert, key=key, signatures=signatures):
                if expected in (None, "key", "signatures"):
                    self.assertEqual(dist.authenticode_mode(cert, key, signatures), expected)
                else:
                    with self.assertRaises(build.Failure) as caught:
                        dist.authenticode_mode(cert, key, signatures)
                    self.assertEqual(caught.exception.message, expected)

    def test_minisign_key_kinds(self):
        secret = b"Ed" + b"\0\0" + bytes(range(154))
        for decoded, kind in ((secret, "secret"), (b"EdSc" + secret[4:], "encrypted"),
                              (b"Ed" + bytes(40), "public"), (secret[:-1], None),
                              (b"RW" + secret[2:], None), (b"", None), (None, None)):
            with self.subTest(decoded=decoded and decoded[:4], size=decoded and len(decoded)):
                self.assertEqual(dist.key_kind(decoded), kind)

    def key_file(self, name, second):
        path = self.tmp / name
        path.write_bytes(b"untrusted comment: minisign key\n" + second + b"\n")
        return path

    def test_minisign_key_files(self):
        secret = self.key_file("secret", base64.b64encode(b"Ed\0\0" + bytes(154)))
        public = self.key_file("public", base64.b64encode(b"Ed" + bytes(40)))
        garbled = self.key_file("garbled", b"not base64 at all!")
        self.assertEqual(dist.key_kind(dist.decoded_key(secret)), "secret")
        with self.assertRaises(build.Failure) as caught:
            dist.minisign_passphrase(public, {})
        self.assertEqual(caught.exception.message,
                         f"MATICE_MINISIGN_KEY names a minisign public key, {public}; it takes the secret key")
        for path in garbled, self.tmp / "none":
            with self.subTest(path.name), self.assertRaises(build.Failure) as caught:
                dist.minisign_passphrase(path, {})
            self.assertEqual(caught.exception.message, f"MATICE_MINISIGN_KEY names no minisign secret key: {path}")

    def test_key_files(self):
        outside = self.tmp / "minisign.key"
        outside.write_text("x")
        inside = self.tree / "keys" / "minisign.key"
        inside.parent.mkdir()
        inside.write_text("x")
        cert = self.tmp / "cert.pem"
        cert.write_text("x")
        self.assertEqual(dist.check_key_files({"MATICE_MINISIGN_KEY": str(outside)}, self.tree),
                         (None, [("minisign", "minisign")]))
        self.assertEqual(dist.check_key_files({"MATICE_AUTHENTICODE_SIGNATURES": str(self.tmp)}, self.tree),
                         ("signatures", [("osslsigncode", "osslsigncode")]))
        for env, message in (
                ({"MATICE_MINISIGN_KEY": str(self.tmp / "no")}, f"MATICE_MINISIGN_KEY: no such file: {self.tmp / 'no'}"),
                ({"MATICE_MINISIGN_KEY": str(inside)},
                 "MATICE_MINISIGN_KEY lies in the source tree; keep it elsewhere"),
                ({"MATICE_AUTHENTICODE_SIGNATURES": str(outside)},
                 f"MATICE_AUTHENTICODE_SIGNATURES: no such folder: {outside}"),
                ({"MATICE_AUTHENTICODE_CERT": str(cert), "MATICE_AUTHENTICODE_KEY": str(self.tmp / "no")},
                 f"no such file: {self.tmp / 'no'}"),
                ({"MATICE_AUTHENTICODE_CERT": str(cert), "MATICE_AUTHENTICODE_KEY": str(inside)},
                 "MATICE_AUTHENTICODE_KEY lies in the source tree; keep it elsewhere"),
                ({"MATICE_AUTHENTICODE_TSA": "https://tsa.example.org"},
                 "MATICE_AUTHENTICODE_TSA stamps the signatures of MATICE_AUTHENTICODE_CERT and "
                 "MATICE_AUTHENTICODE_KEY"),
                ({"MATICE_AUTHENTICODE_CERT": str(cert), "MATICE_AUTHENTICODE_KEY": str(outside),
                  "MATICE_AUTHENTICODE_TSA": "tsa.example.org"},
                 "MATICE_AUTHENTICODE_TSA is tsa.example.org, not an http or https URL")):
            with self.subTest(message), self.assertRaises(build.Failure) as caught:
                dist.check_key_files(env, self.tree)
            self.assertEqual(caught.exception.message, message)

    def test_inside(self):
        (self.tmp / "tree-other").mkdir()
        (self.tree / "link").symlink_to(self.tmp)
        self.assertTrue(dist.inside(self.tree / "a" / "b", self.tree))
        self.assertFalse(dist.inside(self.tmp / "tree-other" / "key", self.tree))
        self.assertFalse(dist.inside(self.tree / "link" / "key", self.tree))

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


class Record(unittest.TestCase):
    def test_owners_of(self):
        found = dist.owners_of((DATA / "dpkg-query-S.txt").read_text(), "amd64")
        self.assertEqual(found, {
            "/usr/bin/cmake": {"cmake"}, "/bin/sh": {"dash"},
            "/usr/lib/x86_64-linux-gnu/libc.so.6": {"libc6"},
            "/usr/lib/i386-linux-gnu/libc.so.6": {"libc6:i386"},
            "/usr/lib/python3.11": {"libpython3.11-minimal", "libpython3.11-stdlib"},
            "/bin/tar": {"tar"}, "/usr/bin/aarch64-linux-gnu-g++": {"g++-aarch64-linux-gnu"}})

    def test_names_of(self):
        with tempfile.TemporaryDirectory() as tmp:
            real = Path(tmp) / "real"
            real.write_text("")
            (Path(tmp) / "link").symlink_to(real)
            self.assertEqual(dist.names_of(str(Path(tmp) / "link")), [str(Path(tmp) / "link"), str(real)])
        self.assertEqual(dist.names_of("/usr/nonexistent/tar"), ["/usr/nonexistent/tar", "/nonexistent/tar"])

    def test_owners_under_a_merged_usr(self):
        listing = (DATA / "dpkg-query-S.txt").read_text()
        with mock.patch("subprocess.run") as run:
            run.return_value.stdout = listing
            self.assertEqual(dist.owners(["/usr/bin/tar", "/usr/bin/cmake"], "amd64", {}),
                             {"/usr/bin/tar": {"tar"}, "/usr/bin/cmake": {"cmake"}})
            with self.assertRaises(build.Failure) as caught:
                dist.owners(["/usr/local/bin/cmake"], "amd64", {})
        self.assertEqual(caught.exception.message,
                         "/usr/local/bin/cmake is in no Debian package, so the build record cannot name it")

    def test_environment(self):
        env = {"LC_ALL": "C.UTF-8", "TZ": "UTC", "SOURCE_DATE_EPOCH": "1797919200"}
        plain = dist.record_environment(env, "J <j@example.org>", "https://example.org")
        self.assertEqual(plain, {"LC_ALL": "C.UTF-8", "MATICE_HOMEPAGE": "https://example.org",
                                 "MATICE_MAINTAINER": "J <j@example.org>",
                                 "SOURCE_DATE_EPOCH": "1797919200", "TZ": "UTC", "umask": "0022"})
        stamped = dist.record_environment({**env, "MATICE_AUTHENTICODE_TSA": "https://tsa.example.org"},
                                          "J <j@example.org>", "https://example.org")
        self.assertEqual(stamped, {**plain, "MATICE_AUTHENTICODE_TSA": "https://tsa.example.org"})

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

    def test_cache_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            (tmp / "tree" / "cmake").mkdir(parents=True)
            (tmp / "tree" / "cmake" / "arm.cmake").write_text("")
            (tmp / "tool").write_text("")
            for build_dir in "release", "static-armv7l":
                (tmp / "work" / build_dir).mkdir(parents=True)
                (tmp / "work" / build_dir / "CMakeCache.txt").write_text(
                    f"CMAKE_TOOLCHAIN_FILE:FILEPATH={tmp}/tree/cmake/arm.cmake\n"
                    f"CMAKE_AR:FILEPATH={tmp}/tool\nCMAKE_NM:FILEPATH=/nonexistent\n"
                    f"CMAKE_LINKER:STRING={tmp}/tool-too\n")
            self.assertEqual(dist.cache_files(tmp / "work", tmp / "tree"), [str(tmp / "tool")])


def kinds(makers, chains):
    """Chains of kinds, each a module whose make is makers[name]."""
    modules = {}
    for name, make in makers.items():
        modules[name] = types.ModuleType(name)
        modules[name].make = make
    return [[modules[name] for name in chain] for chain in chains]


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

        with self.assertRaises(build.Failure) as caught:
            self.run_kinds({"a": stopped, "b": fails, "c": never}, [["a"], ["b", "c"]])
        self.assertEqual(caught.exception.message, "cmake --build failed; its log is above")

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


class Needs(unittest.TestCase):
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
