import gzip
import hashlib
import io
import json
import tarfile
import tempfile
import unittest
from pathlib import Path

from release import manifests, msi, winget
from release.tests.test_checking import HOMEPAGE, PLATFORMS, fake_release

DATA = Path(__file__).parent / "data" / "manifests"
DOWNLOAD = "https://novakova.example/matice/{version}/"


def sources(path, version):
    """A source tarball of what the manifests quote: the licence and both
    manual pages."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w") as tar:
        for name, fixture in (("LICENSE", "LICENSE"), ("man/matice.1", "matice.1"),
                              ("man/cs/matice.1", "matice.cs.1")):
            data = (DATA / fixture).read_bytes()
            info = tarfile.TarInfo(f"matice-{version}/{name}")
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    # The same bytes at every run, as the hashes of the captured .SRCINFO ask.
    path.write_bytes(gzip.compress(out.getvalue(), mtime=0))


def release(test, version="1.0", download=DOWNLOAD):
    """The facts of a fake release in a folder of its own: each file a line
    of text, but the sources."""
    folder = Path(tempfile.mkdtemp())
    test.addCleanup(lambda: __import__("shutil").rmtree(folder))
    fake_release(folder, version)
    sources(folder / f"matice-{version}.tar.gz", version)
    return manifests.of_record(folder, PLATFORMS, {"MATICE_DOWNLOAD_URL": download})


def registered(path):
    """What a fake MSI package registers, as msiinfo would read it."""
    arch = msi.ARCHES["win64" if "win64" in path.name else "win32"]
    return {"ProductCode": "{" + msi.product_code(arch, "1.0", path.name) + "}",
            "UpgradeCode": "{" + arch.upgrade + "}", "DisplayName": "matice",
            "Publisher": "Jana Nováková", "DisplayVersion": "1.0"}


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


class Identifier(unittest.TestCase):
    def test_identifier(self):
        """A segment of the publisher's name that the identifier's pattern
        takes: ASCII letters, none of its separators, 32 at most."""
        cases = [("Jana Nováková", "JanaNovakova.matice"),
                 ("the matice authors", "thematiceauthors.matice"),
                 ("J. R. \"Bob\" Dobbs/Co", "JRBobDobbsCo.matice"),
                 ("x" * 40, "x" * 32 + ".matice")]
        for vendor, expected in cases:
            with self.subTest(vendor=vendor):
                self.assertEqual(winget.identifier(vendor), expected)
        with self.assertRaises(ValueError):
            winget.identifier("... ")

    def test_entries(self):
        """Only what Windows registers otherwise than the manifest says, and
        the UpgradeCode, which has no other place."""
        own = {"DisplayName": "matice", "Publisher": "Jana", "DisplayVersion": "1.0"}
        self.assertEqual(winget.entries(own, dict(own)), {})
        self.assertEqual(winget.entries(own, {**own, "DisplayVersion": "1.0.0", "UpgradeCode": "{U}"}),
                         {"AppsAndFeaturesEntries": [{"DisplayVersion": "1.0.0", "UpgradeCode": "{U}"}]})

    def test_properties(self):
        """msiinfo export's Property table, past its three header lines."""
        exported = ("Property\tValue\r\ns72\tl0\r\nProperty\tProperty\r\n"
                    "ProductCode\t{3359828E-5E79-5121-9C39-87E0EB55D5A7}\r\nManufacturer\tJana Nováková\r\n")
        self.assertEqual(winget.properties(exported),
                         {"ProductCode": "{3359828E-5E79-5121-9C39-87E0EB55D5A7}",
                          "Manufacturer": "Jana Nováková"})


class Manifests(unittest.TestCase):
    def setUp(self):
        self.facts = release(self)
        self.texts = winget.texts(self.facts, registered)
        folder = "manifests/j/JanaNovakova/matice/1.0/JanaNovakova.matice"
        self.files = {kind: self.texts[f"{folder}{suffix}"] for kind, suffix in
                      (("version", ".yaml"), ("installer", ".installer.yaml"),
                       ("defaultLocale", ".locale.en-US.yaml"), ("locale", ".locale.cs-CZ.yaml"))}

    def test_files(self):
        """Four files in the community repository's folder, each beginning
        with its schema and ending with the manifest version that its
        validation takes."""
        self.assertEqual(len(self.texts), 4)
        for kind, text in self.files.items():
            with self.subTest(kind=kind):
                self.assertTrue(text.startswith(
                    f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.1.12.0.schema.json\n"))
                self.assertTrue(text.endswith(f"ManifestType: {kind}\nManifestVersion: 1.12.0\n"))
                self.assertIn('PackageIdentifier: JanaNovakova.matice\nPackageVersion: "1.0"\n', text)

    def test_installers(self):
        """Each NSIS installer for the user and for the machine, each MSI
        package for the machine with its codes, every one at its address
        with its hash."""
        text = self.files["installer"]
        blocks = ["Architecture: " + b for b in text.split("\n- Architecture: ")[1:]]
        self.assertEqual(len(blocks), 6)
        seen = []
        for block in blocks:
            fields = dict(line.strip(" -").split(": ", 1) for line in block.split("\n")
                          if ": " in line and not line.startswith("Manifest"))
            url = json.loads(fields["InstallerUrl"])
            name = url.rsplit("/", 1)[1]
            self.assertEqual(url, f"https://novakova.example/matice/1.0/{name}")
            self.assertEqual(fields["InstallerSha256"].strip('"'),
                             sha256(self.facts.folder / name).upper())
            seen.append((fields["Architecture"], fields["InstallerType"], fields["Scope"]))
            if fields["InstallerType"] == "nullsoft":
                switch = {"user": "/CurrentUser", "machine": "/AllUsers"}[fields["Scope"]]
                self.assertEqual(fields["Custom"], switch)
                self.assertEqual(fields["Silent"], "/S")
                self.assertEqual(fields["ProductCode"], "matice")
                self.assertNotIn("AppsAndFeaturesEntries", block)
            else:
                codes = registered(self.facts.folder / name)
                self.assertEqual(json.loads(fields["ProductCode"]), codes["ProductCode"])
                self.assertEqual(json.loads(fields["UpgradeCode"]), codes["UpgradeCode"])
        self.assertEqual(seen, [("x64", "nullsoft", "user"), ("x64", "nullsoft", "machine"),
                                ("x86", "nullsoft", "user"), ("x86", "nullsoft", "machine"),
                                ("x64", "msi", "machine"), ("x86", "msi", "machine")])
        self.assertIn("Commands:\n- matice\n", text)

    def test_locales(self):
        """The publisher of the record, and what the program does in each
        language, from its manual page."""
        english, czech = self.files["defaultLocale"], self.files["locale"]
        for text in english, czech:
            self.assertIn('Publisher: "Jana Nováková"\n', text)
            self.assertIn("License: ISC\n", text)
            self.assertIn(f'PackageUrl: "{HOMEPAGE}"\n', text)
        self.assertIn("ShortDescription: Print a matrix of random decimal digits\n", english)
        self.assertIn('ShortDescription: "Vypíše matici náhodných desítkových číslic"\n', czech)

    def test_same_bytes(self):
        """The same release gives the same tarball, whoever makes it when."""
        paths = []
        for _ in range(2):
            folder = Path(tempfile.mkdtemp())
            self.addCleanup(lambda f=folder: __import__("shutil").rmtree(f))
            paths.append(folder / "m.tar.gz")
            manifests.tarball(paths[-1], "m", self.texts, self.facts.epoch)
        self.assertEqual(paths[0].read_bytes(), paths[1].read_bytes())
        self.assertEqual(manifests.unpacked_texts(paths[0]), self.texts)


class Yaml(unittest.TestCase):
    def test_scalars(self):
        """A string goes plain only where YAML reads it back as that string:
        a version of two numbers would be a float, yes a truth, a GUID a
        mapping, a URL or a colon a key."""
        plain = ["matice", "/S", "/CurrentUser", "1.12.0", "en-US", "x64",
                 "Copyright (c) 2026 the matice authors"]
        quoted = ["1.0", "10", "yes", "On", "null", "{4A4111B5-F960-4708-BAD9-3B02434814CA}",
                  "https://example.org/", "a: b", "# no", "", " x", "Vypíše", "5411DFA8"]
        for value in plain:
            with self.subTest(value=value):
                self.assertEqual(manifests.scalar(value), value)
        for value in quoted:
            with self.subTest(value=value):
                self.assertEqual(json.loads(manifests.scalar(value)), value)
                self.assertTrue(manifests.scalar(value).startswith('"'))

    def test_nesting(self):
        """Lists of mappings as the community repository writes them."""
        text = manifests.yaml({"A": "x", "B": [{"C": "c", "D": {"E": "z"}}, {"F": ["w"]}]}, ("# h",))
        self.assertEqual(text, "# h\nA: x\nB:\n- C: c\n  D:\n    E: z\n- F:\n  - w\n")


class Addresses(unittest.TestCase):
    def test_download(self):
        """The folder of a release, by its version; an address that a
        manifest could not quote as it stands is refused."""
        for download in (DOWNLOAD, "https://novakova.example/matice/{version}",
                         "http://10.0.0.1/r/{version}/"):
            with self.subTest(download=download):
                manifests.check_download(download)
                self.assertEqual(manifests.address(download, "1.0.1", "matice.json"),
                                 download.replace("{version}", "1.0.1").rstrip("/") + "/matice.json")
        for download in ("https://novakova.example/matice/", "ftp://x/{version}/",
                         "https://x/{version}/'", "https://x/$(id)/{version}", "https://x y/{version}"):
            with self.subTest(download=download):
                with self.assertRaises(ValueError):
                    manifests.check_download(download)

    def test_differences(self):
        """The first line that differs of each manifest, and what is missing
        or more."""
        want = {"a": "one\ntwo\n", "b": "x\n"}
        self.assertEqual(manifests.differences(dict(want), want), [])
        self.assertEqual(manifests.differences({"a": "one\nTWO\n", "c": ""}, want),
                         ["holds no b", "holds c, of no manifest", "its a says at line 2 TWO, not two"])
        self.assertEqual(manifests.differences({"a": "one\n", "b": "x\n"}, want),
                         ["its a says at line 2 its end, not two"])


if __name__ == "__main__":
    unittest.main()
