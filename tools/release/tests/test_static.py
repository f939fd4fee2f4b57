import unittest
from pathlib import Path

from release import static
from release.tests.test_checking import PLATFORMS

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
