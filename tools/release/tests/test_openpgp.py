import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from release import openpgp
from release.build import Failure

DATA = Path(__file__).resolve().parent / "data" / "repository"
# The fixtures: two RSA 4096 keys without a pass phrase, the first one's
# public half, another RSA 4096 key with the pass phrase "matice", and an
# Ed25519 key.
KEY = DATA / "key.asc"
OTHER = DATA / "other.asc"
PROTECTED = DATA / "protected.asc"
KEY_CREATED = 1798665079


def tiny_rpm(folder, version="1.0", epoch=1700000000):
    """An RPM of no files, named as a release's, built at epoch."""
    folder = Path(folder)
    top = folder / "rpmbuild"
    folder.mkdir(exist_ok=True)
    top.mkdir()
    recipe = top / "matice.recipe"
    recipe.write_text(f"Name: matice\nVersion: {version}\nRelease: 1\nSummary: a matrix\n"
                    "License: ISC\n%description\nA matrix.\n%files\n")
    subprocess.run(["rpmbuild", "--quiet", "--target", "x86_64", "--define", f"_topdir {top}",
                    "--define", "use_source_date_epoch_as_buildtime 1", "-bb", str(recipe)],
                   check=True, capture_output=True, env={"PATH": openpgp.PATH,
                                                         "SOURCE_DATE_EPOCH": str(epoch)})
    made = folder / f"matice-{version}-1.x86_64.rpm"
    shutil.move(top / "RPMS" / "x86_64" / made.name, made)
    shutil.rmtree(top)
    return made


def refused(path, **kw):
    try:
        with openpgp.unlocked(path, **kw):
            pass
    except Failure as e:
        return e.message
    return None


def no_phrase(path, tool):
    raise AssertionError(f"asked the pass phrase of {path}")


def created(signature, home):
    """The creation time that gpg, in the home folder, reads in an armoured
    signature."""
    done = subprocess.run(["gpg", "--homedir", str(home), "--list-packets"], input=signature,
                          capture_output=True, env={"PATH": openpgp.PATH})
    for line in done.stdout.decode().splitlines():
        if "created " in line and "sigclass" in line:
            return int(line.split("created ")[1].split(",")[0])
    return None


@unittest.skipUnless(all(shutil.which(t, path=openpgp.PATH) for t in ("gpg", "gpg-agent", "gpgv")),
                     "needs gpg, gpg-agent and gpgv")
class Unlocked(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def test_kinds(self):
        """Only an RSA 4096 secret key is taken; nothing is asked of the
        others."""
        (self.folder / "text").write_text("no key\n")
        for path, message in [
                (DATA / "public.asc", f"MATICE_OPENPGP_KEY names a public key, {DATA}/public.asc; "
                                      "it takes the secret key"),
                (DATA / "ed25519.asc", "MATICE_OPENPGP_KEY is no RSA 4096 key, which apt and "
                                       f"EL9's rpm both verify: {DATA}/ed25519.asc"),
                (self.folder / "text", f"MATICE_OPENPGP_KEY names no OpenPGP key: {self.folder}/text"),
                (self.folder / "none", f"MATICE_OPENPGP_KEY: cannot read {self.folder}/none: "
                                       "No such file or directory"),
                (self.folder, f"MATICE_OPENPGP_KEY: cannot read {self.folder}: Is a directory")]:
            with self.subTest(path=path.name):
                self.assertEqual(refused(path, ask=no_phrase), message)
        with openpgp.unlocked(KEY, ask=no_phrase) as key:
            self.assertEqual((key.fingerprint, key.keyid, key.created),
                             ("589A6D5D137F046CB2915075FBB353524BAED730", "FBB353524BAED730",
                              KEY_CREATED))
            home = key.home
        self.assertFalse(home.exists())

    def test_pass_phrase(self):
        asked = []

        def ask(path, tool):
            asked.append((path, tool))
            return phrase
        phrase = "matice"
        with openpgp.unlocked(PROTECTED, "tools/x", ask=ask) as key:
            self.assertEqual(key.keyid, "ED3F79704FF753DF")
        self.assertEqual(asked, [(PROTECTED, "tools/x")])
        phrase = "wrong"
        self.assertEqual(refused(PROTECTED, ask=ask),
                         f"gpg cannot sign with {PROTECTED}: a wrong pass phrase?")

    def test_signatures(self):
        """The same bytes and time give the same signature, dated then,
        or when the key was made if that is later; gpgv takes it with the
        public key alone."""
        text = self.folder / "Release"
        text.write_text("Origin: matice\n")
        public = self.folder / "public.gpg"
        subprocess.run(["gpg", "--dearmor", "--output", str(public), str(DATA / "public.asc")],
                       check=True, env={"PATH": openpgp.PATH, "GNUPGHOME": str(self.folder)})
        later = KEY_CREATED + 86400
        with openpgp.unlocked(KEY) as key:
            for epoch, dated in (1, KEY_CREATED), (later, later):
                signatures = []
                for name in "a.asc", "b.asc":
                    openpgp.sign(key, text, self.folder / name, epoch)
                    signatures.append((self.folder / name).read_bytes())
                self.assertEqual(signatures[0], signatures[1])
                self.assertEqual(created(signatures[0], self.folder), dated)
            openpgp.sign(key, text, self.folder / "InRelease", later, clear=True)
            with self.assertRaises(Failure):
                openpgp.sign(key, text, self.folder / "x", 2**32)
        for argv in (["gpgv", "--keyring", str(public), str(self.folder / "a.asc"), str(text)],
                     ["gpgv", "--keyring", str(public), str(self.folder / "InRelease")]):
            self.assertEqual(subprocess.run(argv, capture_output=True).returncode, 0)
        self.assertIn(b"\nOrigin: matice\n", (self.folder / "InRelease").read_bytes())


@unittest.skipUnless(all(shutil.which(t, path=openpgp.PATH)
                         for t in ("gpg", "gpg-agent", "rpmbuild", "rpmsign")),
                     "needs gpg, gpg-agent, rpmbuild and rpmsign")
class SignedRpm(unittest.TestCase):
    def test_sign(self):
        """rpm's signature of the same RPM is the same bytes, and rpm finds
        it good with the key and bad with another."""
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        rpm = tiny_rpm(folder)
        copy = folder / "copy.rpm"
        shutil.copyfile(rpm, copy)
        self.assertIsNone(openpgp.rpm_signer(rpm))
        with openpgp.unlocked(KEY) as key:
            for path in rpm, copy:
                openpgp.sign_rpm(key, path, 1700000000)
            self.assertEqual(rpm.read_bytes(), copy.read_bytes())
            self.assertEqual(openpgp.rpm_signer(rpm), "fbb353524baed730")
            self.assertTrue(openpgp.rpm_verifies(openpgp.public(key), rpm))
        with openpgp.unlocked(OTHER) as other:
            self.assertFalse(openpgp.rpm_verifies(openpgp.public(other), rpm))
        # A rebuild, unsigned, takes the release's signature back.
        unsigned = tiny_rpm(folder / "again")
        self.assertEqual(openpgp.rpm_signed_as(unsigned.read_bytes(), rpm.read_bytes()),
                         rpm.read_bytes())
        for data in b"", rpm.read_bytes()[:200]:
            with self.assertRaises(ValueError):
                openpgp.rpm_split(data)


if __name__ == "__main__":
    unittest.main()
