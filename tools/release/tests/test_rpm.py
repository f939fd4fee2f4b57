import os
import tempfile
import unittest
from pathlib import Path

from release import rpm

DATA = Path(__file__).parent / "data" / "rpm"


class Rpm(unittest.TestCase):
    def test_rpmlint(self):
        self.assertIsNone(rpm.rpmlint_fault((DATA / "rpmlint-passes.txt").read_text()))
        self.assertEqual(rpm.rpmlint_fault((DATA / "rpmlint-fails.txt").read_text()),
                         "rpmlint: matice.x86_64: E: no-changelogs-entry matice.x86_64: W: no-documentation ")

    def test_regular_files(self):
        """The files that the deb and the RPM must share: regular ones,
        links and folders aside."""
        with tempfile.TemporaryDirectory() as d:
            Path(d, "usr/bin").mkdir(parents=True)
            Path(d, "usr/share/man").mkdir(parents=True)
            Path(d, "usr/bin/matice").touch()
            os.symlink("matice", Path(d, "usr/bin/link"))
            self.assertEqual(rpm.regular_files(d), ["usr/bin/matice"])


class Make(unittest.TestCase):
    def test_rpm_needs_without_rpmlib(self):
        requires = ("rtld(GNU_HASH)\nlibc.so.6()(64bit)\nrpmlib(CompressedFileNames) <= 3.0.4-1\n"
                    "libc.so.6(GLIBC_2.34)(64bit)\nlibstdc++.so.6()(64bit)\n")
        self.assertEqual(rpm.run_needs(requires),
                         "libc.so.6()(64bit),libc.so.6(GLIBC_2.34)(64bit),libstdc++.so.6()(64bit),rtld(GNU_HASH)")
