import json
import re
import unittest

from release import scoop
from release.tests.test_winget import release, sha256


class Manifest(unittest.TestCase):
    def test_manifest(self):
        """Each zip at its address with its hash and its folder, and an
        autoupdate that gives this release's very addresses for its own
        version, though the host's name holds the version too."""
        facts = release(self, "1.0", "https://1.0.example/matice/{version}")
        found = json.loads(scoop.text(facts))
        self.assertEqual([found[k] for k in ("version", "homepage", "license", "bin")],
                         ["1.0", "https://novakova.example/matice", "ISC", "matice.exe"])
        self.assertEqual(sorted(found["architecture"]), ["32bit", "64bit"])
        for bits, name in ("64bit", "win64"), ("32bit", "win32"):
            with self.subTest(bits=bits):
                zip = f"matice-1.0-{name}.zip"
                here, later = found["architecture"][bits], found["autoupdate"]["architecture"][bits]
                self.assertEqual(here, {"url": f"https://1.0.example/matice/1.0/{zip}",
                                        "hash": sha256(facts.folder / zip),
                                        "extract_dir": f"matice-1.0-{name}"})
                self.assertEqual(later["url"].replace("$version", "1.0"), here["url"])
                self.assertEqual(later["url"].replace("$version", "2.3"),
                                 f"https://1.0.example/matice/2.3/matice-2.3-{name}.zip")
                self.assertEqual(later["extract_dir"].replace("$version", "1.0"), here["extract_dir"])
        self.assertEqual(found["autoupdate"]["hash"], {"url": "$baseurl/SHA256SUMS"})

    def test_checkver(self):
        """The regex finds the version of the latest zip on the home page,
        and nothing of another file."""
        regex = json.loads(scoop.text(release(self)))["checkver"]["regex"]
        page = '<a href="1.0.10/matice-1.0.10-win64.zip">matice-1.0.10-win64.zip</a>'
        self.assertEqual(re.search(regex, page).group(1), "1.0.10")
        self.assertIsNone(re.search(regex, "matice-1.0.10-win64.msi matice-1.0.10-win64xzip"))


if __name__ == "__main__":
    unittest.main()
