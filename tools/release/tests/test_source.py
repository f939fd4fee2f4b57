import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from release import source


class Source(unittest.TestCase):
    def test_reuse_summary(self):
        output = ("# MISSING COPYRIGHT AND LICENSING INFORMATION\n\nThe following files have no "
                  "copyright and licensing information:\n* notes.txt\n\n# SUMMARY\n\n"
                  "* Bad licenses: 0\n* Files with copyright information: 40 / 41\n\n"
                  "Unfortunately, your project is not compliant\n")
        self.assertEqual(source.reuse_summary(output),
                         "# SUMMARY * Bad licenses: 0 * Files with copyright information: 40 / 41 "
                         "Unfortunately, your project is not compliant ")
        self.assertEqual(source.reuse_summary("no summary\n"), "")


class Files(unittest.TestCase):
    @unittest.skipUnless(shutil.which("find"), "needs find")
    def test_the_unpacked_tarball_leaves_builds_out(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name in ("src/main.cpp", "tools/dist", "build.txt", "dist/matice.deb", "build/matice",
                         "build-win64/x", "web/node_modules/x.js", "node_modules/y", "docs/dist/kept",
                         "tests/builder.cpp", "tests/build/kept", "tools/release/__pycache__/a.pyc"):
                (Path(tmp) / name).parent.mkdir(parents=True, exist_ok=True)
                (Path(tmp) / name).write_text("")
            (Path(tmp) / "src" / "link").symlink_to("main.cpp")
            found = subprocess.run(["find", ".", "(", "-path", "./dist", "-o", "-path", "./build*", "-o",
                                    "-name", "node_modules", "-o", "-name", "__pycache__", ")",
                                    "-prune", "-o", "-type", "f", "-print"],
                                   cwd=tmp, capture_output=True, text=True, check=True).stdout
            self.assertEqual(sorted(source.source_files(tmp, {})),
                             sorted(line[2:] for line in found.splitlines()))
            self.assertIn("docs/dist/kept", found)
