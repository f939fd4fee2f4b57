import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from release import build, record, recorder

DATA = Path(__file__).parent / "data" / "make"


class Packages(unittest.TestCase):
    def test_owners_of(self):
        found = recorder.owners_of((DATA / "dpkg-query-S.txt").read_text(), "amd64")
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
            self.assertEqual(recorder.names_of(str(Path(tmp) / "link")), [str(Path(tmp) / "link"), str(real)])
        self.assertEqual(recorder.names_of("/usr/nonexistent/tar"), ["/usr/nonexistent/tar", "/nonexistent/tar"])

    def test_owners_under_a_merged_usr(self):
        listing = (DATA / "dpkg-query-S.txt").read_text()
        with mock.patch("subprocess.run") as run:
            run.return_value.stdout = listing
            self.assertEqual(recorder.owners(["/usr/bin/tar", "/usr/bin/cmake"], "amd64", {}),
                             {"/usr/bin/tar": {"tar"}, "/usr/bin/cmake": {"cmake"}})
            with self.assertRaises(build.Failure) as caught:
                recorder.owners(["/usr/local/bin/cmake"], "amd64", {})
        self.assertEqual(caught.exception.message,
                         "/usr/local/bin/cmake is in no Debian package, so the build record cannot name it")

    def test_environment(self):
        env = {"LC_ALL": "C.UTF-8", "TZ": "UTC", "SOURCE_DATE_EPOCH": "1797919200"}
        plain = recorder.record_environment(env, "J <j@example.org>", "https://example.org")
        self.assertEqual(plain, {"LC_ALL": "C.UTF-8", "MATICE_HOMEPAGE": "https://example.org",
                                 "MATICE_DOWNLOAD_URL": "https://example.org/matice/{version}/",
                                 "MATICE_MAINTAINER": "J <j@example.org>",
                                 "SOURCE_DATE_EPOCH": "1797919200", "TZ": "UTC", "umask": "0022"})
        stamped = recorder.record_environment({**env, "MATICE_AUTHENTICODE_TSA": "https://tsa.example.org"},
                                          "J <j@example.org>", "https://example.org")
        self.assertEqual(stamped, {**plain, "MATICE_AUTHENTICODE_TSA": "https://tsa.example.org"})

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
            self.assertEqual(recorder.cache_files(tmp / "work", tmp / "tree"), [str(tmp / "tool")])


class Debian(unittest.TestCase):
    """With this machine's own Debian tools."""

    def test_python_file(self):
        self.assertTrue(recorder.python_file("json, hashlib", "Python").endswith("/json/__init__.py"))
        with self.assertRaises(build.Failure) as caught:
            recorder.python_file("no_such_module", "Python's no_such_module")
        self.assertEqual(caught.exception.message, "needs Python's no_such_module")

    @unittest.skipUnless(shutil.which("dpkg-genbuildinfo"), "needs dpkg-dev")
    def test_genbuildinfo(self):
        """Debian's closure of the packages named, at their installed
        versions, as the record takes them."""
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
        version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "dpkg"], capture_output=True,
                                 text=True, check=True).stdout
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "tree").mkdir()
            shutil.copyfile(Path(__file__).resolve().parents[3] / "changelog", Path(tmp) / "tree" / "changelog")
            packages = record.build_depends(recorder.genbuildinfo(tmp, Path(tmp) / "tree", ["dpkg"], env))
        self.assertIn(("dpkg", version), packages)
        # The essential packages come too, as in Debian's own records.
        self.assertIn("base-files", [name for name, _ in packages])


if __name__ == "__main__":
    unittest.main()
