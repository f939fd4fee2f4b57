import json
import unittest
from pathlib import Path

from release import npm

DATA = Path(__file__).parent / "data" / "npm"
# The list of the package of tar-tv.txt.
ENTRIES = (("matice.wasm", "module"), ("matice.js", "+npm/matice.js"), ("package.json", "build/package.json"),
           ("README.md", "README.md"), ("LICENSE", "LICENSE"), ("matice.1", "man/matice.1"),
           ("matice.cs.1", "man/cs/matice.1"), ("THIRD-PARTY-NOTICES", "build/THIRD-PARTY-NOTICES"))


class Package(unittest.TestCase):
    def test_listing(self):
        """The modes and names of a real package, as the check compares them."""
        listing = (DATA / "tar-tv.txt").read_text()
        self.assertEqual(npm.modes_and_names(listing), npm.expected_files(ENTRIES))
        changed = listing.replace("-rwxr-xr-x", "-rw-r--r--")
        self.assertIn("-rw-r--r-- package/matice.js", npm.modes_and_names(changed))
        self.assertNotEqual(npm.modes_and_names(changed), npm.expected_files(ENTRIES))
        # A file that the list adds is one that the package lacks.
        more = ENTRIES + (("FAQ.md", "FAQ.md"),)
        self.assertEqual(npm.expected_files(more)[:2], ["-rw-r--r-- package/FAQ.md", "-rw-r--r-- package/LICENSE"])

    def test_command(self):
        """The one executable file of the list, which package.json's bin
        must name."""
        self.assertEqual(npm.command(ENTRIES), "matice.js")
        self.assertEqual(npm.command((("run.js", "+npm/run.js"), ("matice.wasm", "module"))), "run.js")
        for entries in ENTRIES[:1], ENTRIES + (("other.js", "+npm/other.js"),):
            with self.subTest(entries=entries[-1]):
                self.assertIsNone(npm.command(entries))

    def test_package_json(self):
        """npm's version of the release's: three numbers."""
        def package(**fields):
            p = {"name": "matice", "version": "1.0.0", "bin": {"matice": "matice.js"}}
            p.update(fields)
            return json.dumps(p, indent=2)
        cases = [(package(), "1.0", None),
                 (package(version="1.0.1"), "1.0.1", None),
                 (package(version="1.0"), "1.0",
                  'Error: says {"name":"matice","version":"1.0","bin":{"matice":"matice.js"}}'),
                 (package(version="1.0.0"), "1.0.1",
                  'Error: says {"name":"matice","version":"1.0.0","bin":{"matice":"matice.js"}}'),
                 (package(name="matrix"), "1.0",
                  'Error: says {"name":"matrix","version":"1.0.0","bin":{"matice":"matice.js"}}'),
                 (package(bin="matice.js"), "1.0",
                  'Error: says {"name":"matice","version":"1.0.0","bin":"matice.js"}')]
        for text, version, fault in cases:
            with self.subTest(text=text, version=version):
                self.assertEqual(npm.package_fault(text, version, "matice.js"), fault)
        self.assertTrue(npm.package_fault("{", "1.0", "matice.js").startswith("is no JSON: "))
        self.assertEqual(npm.package_fault(package(), "1.0", "run.js"),
                         'Error: says {"name":"matice","version":"1.0.0","bin":{"matice":"matice.js"}}')
