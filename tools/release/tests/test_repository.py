import contextlib
import email.utils
import io
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from release import checksums, files, openpgp, platforms, record, repository
from release.build import Failure
from release.tests.test_openpgp import DATA, KEY, KEY_CREATED, OTHER, tiny_rpm

ROOT = Path(__file__).resolve().parents[3]
PLATFORMS = platforms.load(ROOT)
URL = "https://example.org/matice/repository"
ENV = {"MATICE_REPOSITORY_URL": URL, "MATICE_OPENPGP_KEY": str(KEY)}
# The older release was made before the key, the newer after it.
OLD, NEW = ("1.0", 1700000000), ("1.0.1", KEY_CREATED + 86400)
TOOLS = ("apt-ftparchive", "createrepo_c", "minisign", "gpg", "gpg-agent", "gpgv", "rpmbuild",
         "rpmsign", "dpkg-deb")


def tiny_deb(folder, version, arch, text="a matrix"):
    root = folder / f"deb-{arch}"
    (root / "DEBIAN").mkdir(parents=True)
    (root / "DEBIAN" / "control").write_text(
        f"Package: matice\nVersion: {version}\nArchitecture: {arch}\n"
        f"Maintainer: Jana Nováková <jana@novakova.example>\nDescription: {text}\n")
    deb = folder / files.name_of("deb", version, next(p for p in PLATFORMS if p.debian == arch))
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", str(root), str(deb)], check=True,
                   capture_output=True, env={"PATH": openpgp.PATH, "SOURCE_DATE_EPOCH": "1"})
    shutil.rmtree(root)


def seal(folder, minisign_key):
    """SHA256SUMS of the folder's release files, and its signature."""
    (folder / "SHA256SUMS").write_text("".join(
        f"{checksums.digest(folder / n)}  {n}\n" for n in checksums.summed(folder)))
    (folder / "SHA256SUMS.minisig").unlink(missing_ok=True)
    subprocess.run(["minisign", "-S", "-s", str(minisign_key), "-m", str(folder / "SHA256SUMS")],
                   check=True, capture_output=True, input=b"\n")


def tiny_release(folder, version, epoch, minisign, text="a matrix"):
    """A release folder of the files that the repository takes: a deb
    for each Debian architecture, the RPM, the record, the signed sums
    and the publisher's matice.pub."""
    folder.mkdir()
    for p in platforms.having(PLATFORMS, "deb"):
        tiny_deb(folder, version, p.debian, text)
    tiny_rpm(folder, version, epoch)
    record.write(folder / files.name_of("record", version), version, "amd64",
                 checksums.sums(folder), [("dpkg", "1.21.22")], {"SOURCE_DATE_EPOCH": str(epoch)})
    seal(folder, minisign / "matice.key")
    shutil.copyfile(minisign / "matice.pub", folder / "matice.pub")
    return folder


def contents(folder):
    """Every file under folder, by its path there, with its bytes."""
    return {str(p.relative_to(folder)): p.read_bytes()
            for p in sorted(Path(folder).rglob("*")) if p.is_file()}


@unittest.skipUnless(all(shutil.which(t, path=openpgp.PATH) for t in TOOLS),
                     f"needs {', '.join(TOOLS)}")
class Repository(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixtures = Path(tempfile.mkdtemp())
        minisign = cls.fixtures / "minisign"
        minisign.mkdir()
        for who in "", "other-":
            subprocess.run(["minisign", "-G", "-W", "-p", str(minisign / f"{who}matice.pub"),
                            "-s", str(minisign / f"{who}matice.key")], check=True, capture_output=True)
        cls.minisign = minisign
        cls.old = tiny_release(cls.fixtures / "old", *OLD, minisign)
        cls.new = tiny_release(cls.fixtures / "new", *NEW, minisign)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fixtures)

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def add(self, out, *releases, env=ENV, options=()):
        with contextlib.redirect_stdout(io.StringIO()) as said:
            repository.repository([*options, str(out), *map(str, releases)], env, ROOT)
        return said.getvalue()

    def refused(self, out, *releases, **kw):
        with self.assertRaises(Failure) as caught:
            self.add(out, *releases, **kw)
        return caught.exception.message

    def test_order(self):
        """The releases together, one at a time in either order, and one
        given again, give the same bytes; the tree is dated at the newer
        release, later than the key."""
        together, forth, back = self.folder / "together", self.folder / "forth", self.folder / "back"
        signed = "is signed here, as the release's own is not"
        self.assertEqual(self.add(together, self.old, self.new),
                         f"{together}: matice 1.0\n{together}: matice 1.0.1\n"
                         f"{together}: matice-1.0-1.x86_64.rpm {signed}\n"
                         f"{together}: matice-1.0.1-1.x86_64.rpm {signed}\n")
        for out, order in (forth, (self.old, self.new, self.old)), (back, (self.new, self.old)):
            for release in order:
                self.add(out, release)
        tree = contents(together)
        self.assertEqual(contents(forth), tree)
        self.assertEqual(contents(back), tree)
        pool = "debian/pool/main/m/matice"
        arches = [p.debian for p in platforms.having(PLATFORMS, "deb")]
        self.assertEqual(
            sorted(n for n in tree if not n.endswith(".xml.gz")),
            sorted([f"{pool}/matice_{v}_{a}.deb" for v in ("1.0", "1.0.1") for a in arches]
                   + [f"debian/dists/stable/main/binary-{a}/Packages{z}" for a in arches
                      for z in ("", ".gz")]
                   + [f"debian/dists/stable/{n}" for n in ("InRelease", "Release", "Release.gpg")]
                   + ["rpm/matice-1.0-1.x86_64.rpm", "rpm/matice-1.0.1-1.x86_64.rpm",
                      "rpm/repodata/repomd.xml", "rpm/repodata/repomd.xml.asc",
                      "matice.asc", "matice.repo", "matice.sources"]))
        release = tree["debian/dists/stable/Release"].decode()
        self.assertIn(f"\nDate: {email.utils.formatdate(NEW[1])[:-5]}+0000\n", release)
        self.assertIn("\nSuite: stable\n", release)
        self.assertIn(f"Architectures: {' '.join(arches)}\n", release)
        packages = tree["debian/dists/stable/main/binary-armhf/Packages"].decode()
        self.assertEqual([line for line in packages.splitlines() if line.startswith("Filename:")],
                         [f"Filename: {repository.POOL}/matice_1.0.1_armhf.deb",
                          f"Filename: {repository.POOL}/matice_1.0_armhf.deb"])

    def test_signed(self):
        """apt's, dnf's and rpm's signatures verify with the public key that
        the tree holds, which the user's two files name."""
        out = self.folder / "out"
        self.add(out, self.old)
        public = (out / "matice.asc").read_text()
        keyring = self.folder / "key.gpg"
        subprocess.run(["gpg", "--dearmor", "--output", str(keyring), str(out / "matice.asc")],
                       check=True, env={"PATH": openpgp.PATH, "GNUPGHOME": str(self.folder)})
        dists, repodata = out / "debian/dists/stable", out / "rpm/repodata"
        for signed in ([dists / "InRelease"], [dists / "Release.gpg", dists / "Release"],
                       [repodata / "repomd.xml.asc", repodata / "repomd.xml"]):
            with self.subTest(signed=signed[0].name):
                done = subprocess.run(["gpgv", "--keyring", str(keyring), *map(str, signed)],
                                      capture_output=True)
                self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(openpgp.rpm_verifies(public, out / "rpm/matice-1.0-1.x86_64.rpm"))
        armour = "".join(f" {line or '.'}\n" for line in public.rstrip("\n").split("\n"))
        self.assertEqual((out / "matice.sources").read_text(),
                         f"Types: deb\nURIs: {URL}/debian\nSuites: stable\nComponents: main\n"
                         f"Signed-By:\n{armour}")
        self.assertIn(" .\n m", (out / "matice.sources").read_text())
        self.assertEqual((out / "matice.repo").read_text(),
                         f"[matice]\nname=matice\nbaseurl={URL}/rpm\nenabled=1\ngpgcheck=1\n"
                         f"repo_gpgcheck=1\ngpgkey={URL}/matice.asc\n")

    def changed(self, name, change):
        """A copy of the newer release, changed by change(folder)."""
        folder = self.folder / name
        shutil.copytree(self.new, folder)
        change(folder)
        return folder

    def test_refused(self):
        """Each refusal is one line, and leaves OUT as it was."""
        out = self.folder / "out"
        self.add(out, self.old)
        before = contents(out)

        def append(folder):
            with open(folder / "matice_1.0.1_amd64.deb", "ab") as f:
                f.write(b"changed\n")
        deb = self.changed("deb", append)
        unkeyed = self.changed("unkeyed", lambda f: (f / "matice.pub").unlink())
        other = self.minisign / "other-matice.pub"
        again = self.folder / "again"
        tiny_release(again, *OLD, self.minisign, text="another matrix")
        stranger = self.folder / "stranger"

        def swap(folder):
            shutil.copyfile(folder / "matice_1.0.1_i386.deb", folder / "matice_1.0.1_amd64.deb")
            seal(folder, self.minisign / "matice.key")
        swapped = self.changed("swapped", swap)
        for case, releases, options, env, message in [
                ("sums", [self.new, deb], (), ENV,
                 f"{deb}/matice_1.0.1_amd64.deb does not match SHA256SUMS"),
                ("signature", [self.new], ("--minisign-key", str(other)), ENV,
                 f"{self.new}/SHA256SUMS.minisig does not verify with {other}"),
                ("no key", [unkeyed], (), ENV,
                 f"{unkeyed} has no matice.pub, and no --minisign-key is given"),
                ("held", [self.new, again], (), ENV,
                 f"the repository holds matice_1.0_amd64.deb already, with other bytes than "
                 f"{again}/matice_1.0_amd64.deb"),
                ("control", [swapped], (), ENV,
                 "matice_1.0.1_amd64.deb is matice_1.0.1_i386.deb by its control file"),
                ("no folder", [stranger], (), ENV, f"no such release folder: {stranger}"),
                ("OpenPGP key", [self.new], (), {**ENV, "MATICE_OPENPGP_KEY": str(DATA / "ed25519.asc")},
                 f"MATICE_OPENPGP_KEY is no RSA 4096 key, which apt and EL9's rpm both verify: "
                 f"{DATA}/ed25519.asc"),
                ("URL", [self.new], (), {**ENV, "MATICE_REPOSITORY_URL": "example.org"},
                 "MATICE_REPOSITORY_URL is example.org, not an http or https URL")]:
            with self.subTest(case=case):
                self.assertEqual(self.refused(out, *releases, env=env, options=options), message)
                self.assertEqual(contents(out), before)
        self.assertEqual(sorted(os.listdir(self.folder)), ["again", "deb", "out", "swapped", "unkeyed"])

    def test_rpm_of_another_key(self):
        """An RPM that rpm signed with another key is refused; one signed
        with the key is taken as it is."""
        def signed(key):
            def sign(folder):
                with openpgp.unlocked(key) as unlocked:
                    openpgp.sign_rpm(unlocked, folder / "matice-1.0.1-1.x86_64.rpm", 1)
                seal(folder, self.minisign / "matice.key")
            return sign
        mine = self.changed("mine", signed(KEY))
        theirs = self.changed("theirs", signed(OTHER))
        out = self.folder / "out"
        self.assertEqual(self.refused(out, theirs),
                         f"{theirs}/matice-1.0.1-1.x86_64.rpm is signed by the key a776ee43fe617723, "
                         "not by MATICE_OPENPGP_KEY's fbb353524baed730")
        self.assertFalse(out.exists())
        self.assertEqual(self.add(out, mine), f"{out}: matice 1.0.1\n")
        self.assertEqual((out / "rpm/matice-1.0.1-1.x86_64.rpm").read_bytes(),
                         (mine / "matice-1.0.1-1.x86_64.rpm").read_bytes())

    def test_foreign_folder(self):
        """OUT is replaced whole, so a folder that holds anything else is
        refused."""
        out = self.folder / "out"
        out.mkdir()
        (out / "notes.txt").write_text("mine\n")
        self.assertEqual(self.refused(out, self.old),
                         f"{out} holds notes.txt, which is no part of a repository: "
                         "OUT takes a folder of its own")
        self.assertEqual(os.listdir(out), ["notes.txt"])


class Parse(unittest.TestCase):
    def test_arguments(self):
        here = Path.cwd()
        self.assertEqual(repository.parse(["out", "a", "b"]),
                         (None, here / "out", [here / "a", here / "b"]))
        self.assertEqual(repository.parse(["--minisign-key", "k.pub", "out", "a"]),
                         (here / "k.pub", here / "out", [here / "a"]))
        for argv in [], ["out"], ["--minisign-key"], ["--minisign-key", "k"], ["-x", "out", "a"]:
            with self.subTest(argv=argv), self.assertRaises(Failure) as caught:
                repository.parse(argv)
            self.assertEqual(caught.exception.message, repository.USAGE)


if __name__ == "__main__":
    unittest.main()
