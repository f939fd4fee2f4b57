import shutil
import subprocess
import unittest
from pathlib import Path

from release import signature
from release.tests.test_checking import Checked, fake_release


def key_pair(folder, name):
    """A minisign key without a pass phrase: (public, secret)."""
    public, secret = folder / f"{name}.pub", folder / f"{name}.key"
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret],
                   check=True, capture_output=True)
    return public, secret


# What a verifier that takes too much is caught by: the two probes.
PROBES = ["SHA256SUMS.minisig: verifies a changed SHA256SUMS with minisign",
          "SHA256SUMS.minisig: verifies a changed SHA256SUMS with signify",
          "SHA256SUMS.minisig: verifies with another key"]


@unittest.skipUnless(shutil.which("minisign") and shutil.which("signify-openbsd"),
                     "needs minisign and signify-openbsd")
class Check(Checked):
    """A small release signed as tools/dist signs one, checked with the key
    that signed it and with others."""

    def setUp(self):
        super().setUp()
        fake_release(self.folder)
        keys = self.folder.parent / f"{self.folder.name}.keys"
        keys.mkdir()
        self.addCleanup(shutil.rmtree, keys)
        self.public, secret = key_pair(keys, "matice")
        self.other, _ = key_pair(keys, "other")
        subprocess.run(["minisign", "-S", "-l", "-s", secret, "-m", self.folder / "SHA256SUMS",
                        "-t", "matice 1.0"], check=True, capture_output=True, input=b"\n")

    def check(self, **options):
        release = self.release(**options)
        signature.check(release)
        return self.faults(release), release.faults

    def test_the_publishers_key(self):
        release = self.release(minisign_key=self.public)
        signature.check(release)
        self.assertEqual((self.lines(release), release.faults), (["== SHA256SUMS.minisig"], 0))

    def test_refused(self):
        """A list changed after it was signed, or another key: neither
        minisign nor signify takes it."""
        with self.subTest("another key"):
            self.assertEqual(self.check(minisign_key=self.other), ([
                f"SHA256SUMS.minisig: does not verify with minisign and {self.other}",
                f"SHA256SUMS.minisig: does not verify with signify and {self.other}"], 2))
        with self.subTest("a changed list"):
            with open(self.folder / "SHA256SUMS", "a") as f:
                f.write(f"{'0' * 64}  matice-1.0-notes.txt\n")
            self.assertEqual(self.check(minisign_key=self.public), ([
                f"SHA256SUMS.minisig: does not verify with minisign and {self.public}",
                f"SHA256SUMS.minisig: does not verify with signify and {self.public}"], 2))

    def test_without_a_key(self):
        """Without a key the signature is left out, and no tool runs."""
        (self.folder / "SHA256SUMS.minisig").write_text("not a signature\n")
        release = self.release()
        release.run = None
        signature.check(release)
        self.assertEqual(self.faults(release), ["left out: the signature of SHA256SUMS (no --minisign-key)"])
        self.assertEqual(release.faults, 0)

    def test_a_verifier_that_takes_anything(self):
        """The check holds its tools to refusing a changed list and another
        key: a verifier that takes everything is a fault of its own."""
        release = self.release(minisign_key=self.public)
        real = release.run

        def taking(argv, **kw):
            done = real(argv, **kw)
            return subprocess.CompletedProcess(argv, 0) if "-V" in argv else done

        release.run = taking
        signature.check(release)
        self.assertEqual(self.faults(release), PROBES)

    def test_a_verifier_that_takes_any_key_it_finds(self):
        """The two probes must give the verifier something to refuse: the
        changed list beside its signature, and another key that is there.
        minisign and signify are stood in for: they take any key and any
        list, so long as the files are there."""
        release = self.release(minisign_key=self.public)
        keys = []

        def taking(argv, cwd=None, **kw):
            argv = [str(a) for a in argv]
            flags = dict(zip(argv, argv[1:]))
            if argv[:4] == ["minisign", "-G", "-W", "-p"] and argv[5:6] == ["-s"]:
                public, secret = Path(argv[4]), Path(argv[6])
                if public.parent.is_dir() and secret.parent.is_dir() and not public.is_dir() \
                        and not secret.is_dir():
                    public.write_text("public\n")
                    secret.write_text("secret\n")
                    keys.append(public)
                    return subprocess.CompletedProcess(argv, 0)
                return subprocess.CompletedProcess(argv, 1)
            self.assertIn(argv[:2], (["minisign", "-V"], ["signify-openbsd", "-V"]))
            sums = Path(cwd) / flags["-m"]
            signed = Path(cwd) / flags.get("-x", f"{flags['-m']}.minisig")
            there = Path(flags["-p"]).is_file() and sums.is_file() and signed.is_file()
            return subprocess.CompletedProcess(argv, 0 if there else 1)

        release.run = taking
        signature.check(release)
        self.assertEqual(self.faults(release), PROBES)
        # The other key is made in the scratch, and is not the publisher's.
        self.assertEqual([k.parent.parent for k in keys], [release.scratch])

    def test_missing(self):
        """A missing signature is the list check's fault, not this one's."""
        (self.folder / "SHA256SUMS.minisig").unlink()
        self.assertEqual(self.check(minisign_key=self.public), ([], 0))


if __name__ == "__main__":
    unittest.main()
