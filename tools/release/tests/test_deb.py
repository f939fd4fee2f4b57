import unittest
from pathlib import Path

from release import deb
from release.tests.test_checking import PLATFORMS

DATA = Path(__file__).parent / "data" / "deb"


class Deb(unittest.TestCase):
    def test_lintian(self):
        self.assertEqual(deb.lintian_faults("running with root privileges is not recommended!\n"
                                            "I: matice: binary-has-unneeded-section .comment\n"), [])
        self.assertEqual(deb.lintian_faults((DATA / "lintian-fails.txt").read_text()), [
            "E: matice: copyright-file-contains-full-gpl-license",
            "W: matice: description-synopsis-starts-with-article",
            "I: matice: hardening-no-fortify-functions [usr/bin/matice]",
            "N:   the hardening flags were not applied"])

    def test_glibc_floor(self):
        """The latest version by number, not by text: 2.34 is later than
        2.4 and 2.3.4."""
        self.assertEqual(deb.glibc_floor((DATA / "objdump-T.txt").read_text()), "2.34")
        self.assertEqual(deb.glibc_floor("(GLIBC_2.9) a\n(GLIBC_2.17) b\n"), "2.17")
        self.assertEqual(deb.glibc_floor("no versions"), "")

    def test_emulated(self):
        """A foreign package's program runs under its qemu-user, a native
        one's as it is."""
        commands = {p.debian: deb.emulated(p, "matice") for p in PLATFORMS if "deb" in p.artifacts}
        self.assertEqual(commands, {"amd64": ["matice"], "i386": ["matice"],
                                    "arm64": ["qemu-aarch64", "matice"], "armhf": ["qemu-arm", "matice"]})


class Make(unittest.TestCase):
    def test_deb_needs_name_their_architecture(self):
        self.assertEqual(deb.qualified(" libc6 (>= 2.34), libgcc-s1 (>= 3.0),libstdc++6 (>= 12)", "arm64"),
                         "libc6:arm64 (>= 2.34),libgcc-s1:arm64 (>= 3.0),libstdc++6:arm64 (>= 12)")
        self.assertEqual(deb.qualified("libc6 (>= 2.34)", "i386"), "libc6:i386 (>= 2.34)")
        self.assertEqual(deb.qualified("", "amd64"), "")
