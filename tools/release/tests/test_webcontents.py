import hashlib
import json
import shutil
import tempfile
import unittest
from pathlib import Path

from release import webcontents

DATA = Path(__file__).parent / "data" / "webcontents"


def sha512(text):
    return hashlib.sha512(text.encode()).hexdigest()


class Packages(unittest.TestCase):
    """A lockfile of two packages that the sources ask for and one that a
    package of them holds, and esbuild's account of a script that takes
    files of all three."""

    def setUp(self):
        tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, tmp)
        self.modules = tmp / "modules"
        shutil.copytree(DATA / "modules", self.modules)
        # A package of its own version inside another, as npm nests one
        # that two packages ask for at different versions.
        nested = self.modules / "term" / "node_modules" / "old"
        nested.mkdir(parents=True)
        (nested / "package.json").write_text(json.dumps(
            {"name": "old", "version": "0.9.0", "repository": "https://example.org/old",
             "author": "Old Author"}))
        (nested / "LICENSE.md").write_text("Copyright 2020 Old Author\n\nBSD terms.\n")
        self.lock = json.loads((DATA / "package-lock.json").read_text())
        self.meta = json.loads((DATA / "meta.json").read_text())

    def found(self):
        return webcontents.packages(self.meta, self.lock, str(self.modules))

    def test_each_package_with_the_files_that_went_in(self):
        found = {c["name"]: c for c in self.found()}
        self.assertEqual(list(found), ["@ex/shim", "term", "old"])
        self.assertEqual(found["@ex/shim"]["objects"], ["dist/a.js", "dist/b.js"])
        self.assertEqual(found["old"]["objects"], ["index.js"])
        self.assertEqual(found["old"]["version"], "0.9.0")
        self.assertEqual(found["term"]["sha512"], sha512("term"))
        self.assertEqual(found["@ex/shim"]["purl"], "pkg:npm/%40ex/shim@1.0.0")

    def test_licence_and_home_page(self):
        found = {c["name"]: c for c in self.found()}
        # A choice is taken under MIT, whose own file is the notice.
        self.assertEqual((found["@ex/shim"]["declared"], found["@ex/shim"]["concluded"]),
                         ("MIT OR Apache-2.0", "MIT"))
        self.assertEqual(Path(found["@ex/shim"]["licence-file"]).name, "LICENSE-MIT")
        self.assertEqual(found["@ex/shim"]["url"], "https://example.org/shim.git")
        self.assertEqual(found["term"]["url"], "https://example.org/term")
        self.assertEqual(found["old"]["url"], "https://example.org/old")

    def test_what_cannot_be_said(self):
        def stray(meta, lock, modules):
            meta["inputs"]["node_modules/gone/x.js"] = {}

        def other_version(meta, lock, modules):
            package = modules / "term" / "package.json"
            package.write_text(package.read_text().replace("2.1.0", "2.2.0"))

        def sha1(meta, lock, modules):
            lock["packages"]["node_modules/term"]["integrity"] = "sha1-AAAA"

        def no_licence(meta, lock, modules):
            (modules / "term" / "LICENSE").unlink()

        def no_url(meta, lock, modules):
            (modules / "@ex" / "shim" / "package.json").write_text('{"version": "1.0.0"}')

        for plant, message in (
                (stray, "node_modules/gone/x.js is in no package of the lockfile"),
                (other_version, "holds term 2.2.0, the lockfile 2.1.0"),
                (sha1, "the lockfile pins term by sha1, not by SHA-512"),
                (no_licence, "holds no LICENSE file"),
                (no_url, "@ex/shim names no home page and no repository")):
            with self.subTest(plant.__name__):
                self.setUp()
                plant(self.meta, self.lock, self.modules)
                with self.assertRaises(webcontents.Unknown) as caught:
                    self.found()
                self.assertIn(message, str(caught.exception))

    def test_notices(self):
        text = webcontents.notices(self.found())
        self.assertIn("- @ex/shim: 2 files of npm's package @ex/shim 1.0.0; licence MIT OR\n"
                      "  Apache-2.0, taken under MIT\n", text)
        self.assertIn("- old: 1 file of npm's package old 0.9.0; licence BSD-2-Clause\n", text)
        # A licence that names no holder gets the package's author.
        self.assertIn(f"{webcontents.RULE}\nterm 2.1.0\n{webcontents.RULE}\n\n"
                      "The package names its author: Term Authors.\n\nMIT terms, no holder named.\n", text)
        self.assertNotIn("The package names its author: Old Author", text)
        self.assertTrue(text.endswith("BSD terms.\n"))

    def test_contents_follow_the_module(self):
        found = self.found()
        text = webcontents.contents({"components": [{"name": "libc"}], "shared": ["x"]}, found)
        self.assertEqual(json.loads(text), {"components": [{"name": "libc"}] + found, "shared": []})
        self.assertTrue(text.endswith("}\n"))

    def test_the_sources_dependencies_at_their_versions(self):
        self.assertEqual(webcontents.dependencies(self.lock), ("@ex/shim 1.0.0", "term 2.1.0"))


if __name__ == "__main__":
    unittest.main()
