import pathlib
import unittest

from release import notices

DATA = pathlib.Path(__file__).parent / "data" / "notices"
MAINTAINER = "Jan Novák <jan@example.org>"


def component(kind, name, concluded, asks, copyright, objects=3, **more):
    return {"kind": kind, "name": name, "concluded": concluded, "asks": asks,
            "copyright": str(DATA / copyright), "objects": [f"o{i}.o" for i in range(objects)],
            "package": f"{kind}-dev", "package-version": "1.0-1+b1", "source": kind,
            "version": "1.0-1", **more}


# What contents finds in each kind of program, with the fixtures' copyright
# files.
STATIC = [
    component("gcc", "GCC runtime libraries", "GPL-3.0-or-later WITH GCC-exception-3.1", False,
              "none", objects=2),
    component("glibc", "GNU C Library", "BSD-3-Clause AND LGPL-2.1-or-later", True, "glibc-copyright",
              objects=120),
    component("glibc-start", "GNU C Library start files", "LGPL-2.1-or-later WITH GCC-exception-2.0",
              False, "none")]
WINDOWS = [component("mingw-w64", "MinGW-w64 runtime", "LicenseRef-Keith-Marshall AND LicenseRef-Lucent"
                     " AND LicenseRef-public-domain AND ZPL-2.1", True, "mingw-copyright")]
WASI = [
    component("wasi-libc", "WASI C library", "CC0-1.0", False, "wasi-copyright",
              terms=[{"files": ["*"], "copyright": ["2018-2020 wasi-libc contributors"],
                      "licence": "CC0-1.0", "asks": False}]),
    component("musl", "musl C library", "MIT", True, "wasi-copyright", terms=[
        {"files": ["libc-top-half/musl/*"], "copyright": ["2005-2020 Rich Felker, et al."],
         "licence": "MIT", "asks": True},
        {"files": ["libc-top-half/musl/src/math/*"],
         "copyright": ["1993 Sun Microsystems", "2005-2020 Rich Felker, et al."],
         "licence": "MIT", "asks": True},
        {"files": ["x/*"], "copyright": ["Free Holder"], "licence": "CC0-1.0", "asks": False}])]


class Notices(unittest.TestCase):
    def text(self, components, toolchain=None):
        return notices.notices(components, "1.0", MAINTAINER, toolchain, lgpl=DATA / "LGPL-2.1")

    def test_programs(self):
        # The whole text of each kind of program, as the release's notices
        # have it of the same components.
        for name, components, toolchain in (("static", STATIC, "cmake/aarch64-linux-gnu.cmake"),
                                            ("windows", WINDOWS, None), ("wasi", WASI, None)):
            with self.subTest(name=name):
                self.assertEqual(self.text(components, toolchain),
                                 (DATA / f"{name}.txt").read_text(encoding="utf-8"))

    def test_lgpl_only_with_glibc(self):
        static = self.text(STATIC)
        for part in ("a written offer", "gives anyone who asks at jan@example.org",
                     "glibc 1.0-1, Debian's source package glibc", "cmake --preset release-static -B build",
                     "GNU LESSER GENERAL PUBLIC LICENSE",
                     "Copyright (C) 1991 Regents of the University of California."):
            self.assertIn(part, static)
        without_bsd = self.text([dict(STATIC[1], concluded="LGPL-2.1-or-later")])
        self.assertNotIn("Regents", without_bsd)
        self.assertNotIn("utilities", without_bsd)
        for components in (WINDOWS, WASI, [dict(STATIC[1], asks=False)]):
            self.assertNotIn("LESSER", self.text(components))

    def test_address(self):
        """The written offer's address, where the publisher has one."""
        for maintainer, address in ((MAINTAINER, "jan@example.org"), ("Jan Novák", "Jan Novák")):
            with self.subTest(maintainer):
                self.assertEqual(notices.address_of(maintainer), address)

    def test_missing(self):
        for components, message in (
                ([dict(WINDOWS[0], copyright=str(DATA / "wasi-copyright"))],
                 "wasi-copyright has no text of the licence ZPL-2.1"),
                ([dict(STATIC[1], copyright=str(DATA / "mingw-copyright"))],
                 "mingw-copyright has no block 'Most of the GNU C library'"),
                ([dict(STATIC[0], asks=True)], "no notice is known for gcc")):
            with self.subTest(message=message), self.assertRaisesRegex(notices.Missing, message):
                self.text(components)


if __name__ == "__main__":
    unittest.main()
