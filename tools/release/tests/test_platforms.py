import unittest
from pathlib import Path

from release import platforms

ROOT = Path(__file__).resolve().parents[3]


def entry(**fields):
    base = {"name": "x", "system": "linux", "machine": "x", "triple": "x-linux-gnu",
            "legs": ["x"], "artifacts": ["static"]}
    base.update(fields)
    return base


class Platforms(unittest.TestCase):
    def test_tree(self):
        listed = platforms.load(ROOT)
        toolchains = {str(f.relative_to(ROOT)) for f in (ROOT / "cmake").glob("*.cmake")}
        self.assertEqual(platforms.unlisted(listed, platforms.presets_of(ROOT), toolchains), [])
        self.assertEqual([p.debian for p in platforms.having(listed, "deb")][0], "amd64")
        self.assertIn("g++-mips64-linux-gnuabi64", platforms.compilers(listed))
        self.assertNotIn("g++-x86_64-linux-gnu", platforms.compilers(listed))

    def test_refused(self):
        for bad in ([entry(system="beos")], [entry(artifacts=["floppy"])],
                    [entry(artifacts=["deb"])], [entry(colour="red")], [entry(), entry()]):
            with self.subTest(bad), self.assertRaises(ValueError):
                platforms.parse(bad)

    def test_unlisted(self):
        listed = platforms.parse([entry(legs=["a", "gone"], toolchain="cmake/x.cmake", release="r")])
        faults = platforms.unlisted(listed, {"configure": ["a"], "test": ["a", "new"]}, set())
        self.assertEqual(faults, ["the test preset new is no platform's leg",
                                  "the leg gone is no test preset",
                                  "x: no toolchain file cmake/x.cmake",
                                  "x: no configure preset r"])

    def test_qemu(self):
        native, foreign = platforms.parse([entry(name="a", emulator="i386", native=True),
                                           entry(name="b", emulator="arm")])
        self.assertIsNone(native.qemu)
        self.assertEqual(foreign.qemu, "arm")


if __name__ == "__main__":
    unittest.main()
