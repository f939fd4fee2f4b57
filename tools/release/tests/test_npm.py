import json
import unittest
from pathlib import Path

from release import npm
from release.tests.test_checking import ROOT

DATA = Path(__file__).parent / "data" / "npm"


class Package(unittest.TestCase):
    def test_listing(self):
        """The modes and names of a real package, as the check compares them."""
        listing = (DATA / "tar-tv.txt").read_text()
        self.assertEqual(npm.modes_and_names(listing), npm.expected_files(ROOT, "1.0"))
        changed = listing.replace("-rwxr-xr-x", "-rw-r--r--")
        self.assertIn("-rw-r--r-- package/matice.js", npm.modes_and_names(changed))
        self.assertNotEqual(npm.modes_and_names(changed), npm.expected_files(ROOT, "1.0"))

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
                self.assertEqual(npm.package_fault(text, version), fault)
        self.assertTrue(npm.package_fault("{", "1.0").startswith("is no JSON: "))
