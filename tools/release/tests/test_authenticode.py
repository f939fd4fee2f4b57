import contextlib
import io
import subprocess
import tempfile
import unittest
from pathlib import Path

from release import authenticode
from release.tests.test_windows import DATA


class Fits(unittest.TestCase):
    def test_fits(self):
        for name, fits in (("verify-fits.txt", True), ("verify-misfit.txt", False),
                           ("verify-unsigned.txt", False), ("verify-stamped.txt", True)):
            with self.subTest(name):
                self.assertEqual(authenticode.fits((DATA / name).read_text()), fits)

    def test_a_package(self):
        # An MSI package's signature signs the digest of its streams.
        self.assertTrue(authenticode.fits("Current DigitalSignature    : AB12\n"
                                          "Calculated DigitalSignature : AB12\n"))
        self.assertFalse(authenticode.fits("Current DigitalSignature    : AB12\n"
                                           "Calculated DigitalSignature : CD34     MISMATCH!!!\n"))
        self.assertFalse(authenticode.fits(""))


class Osslsigncode:
    """osslsigncode as the calls see it: attach-signature writes its output
    with the signature's bytes, verify says that it fits where the
    signature is the one named fitting."""

    def __init__(self, fitting=None):
        self.fitting, self.asked = fitting, []

    def __call__(self, argv, **kw):
        argv = [str(a) for a in argv]
        self.asked.append((argv, kw))
        out = ""
        if argv[1] in ("sign", "attach-signature"):
            source = argv[argv.index("-sigin") + 1] if "-sigin" in argv else argv[argv.index("-in") + 1]
            Path(argv[argv.index("-out") + 1]).write_bytes(Path(source).read_bytes() + b" signed")
        elif argv[1] == "verify":
            signed = Path(argv[-1]).read_bytes()
            fits = self.fitting is not None and signed.startswith(self.fitting.encode())
            out = (DATA / ("verify-fits.txt" if fits else "verify-misfit.txt")).read_text()
        return subprocess.CompletedProcess(argv, 0, out, "")


class Signing(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.program = self.folder / "matice.exe"
        self.program.write_bytes(b"MZ")
        self.signatures = self.folder / "signatures"
        self.signatures.mkdir()
        for name in ("a.der", "b.der", "c.der"):
            (self.signatures / name).write_text(name)

    def tearDown(self):
        for path in sorted(self.folder.rglob("*"), reverse=True):
            path.rmdir() if path.is_dir() else path.unlink()
        self.folder.rmdir()

    def test_sign(self):
        tool = Osslsigncode()
        env = {"MATICE_AUTHENTICODE_CERT": "/c.crt", "MATICE_AUTHENTICODE_KEY": "/c.key",
               "SOURCE_DATE_EPOCH": "1797919200", "MATICE_AUTHENTICODE_TSA": "http://tsa/",
               "MATICE_AUTHENTICODE_PASSPHRASE": "heslo"}
        self.assertEqual(authenticode.main([str(self.program)], env, run=tool), 0)
        argv, kw = tool.asked[0]
        self.assertEqual(argv, ["osslsigncode", "sign", "-h", "sha256", "-n", "matice", "-ts", "http://tsa/",
                                "-readpass", "-", "-certs", "/c.crt", "-key", "/c.key",
                                "-time", "1797919200", "-in", str(self.program), "-out", f"{self.program}.signed"])
        self.assertEqual(kw["input"], "heslo\n")
        self.assertEqual(self.program.read_bytes(), b"MZ signed")
        self.assertFalse(Path(f"{self.program}.signed").exists())

    def test_sign_plainly(self):
        tool = Osslsigncode()
        authenticode.sign(self.program, "/c.crt", "/c.key", 0, run=tool)
        argv, kw = tool.asked[0]
        self.assertNotIn("-ts", argv)
        self.assertNotIn("-readpass", argv)
        self.assertEqual(kw["input"], "\n")

    def test_the_signature_made_for_it(self):
        tool = Osslsigncode(fitting="b.der")
        self.assertTrue(authenticode.attach(self.program, self.signatures, run=tool))
        self.assertEqual(self.program.read_bytes(), b"b.der signed")
        # a.der was tried first, c.der never.
        tried = [a[a.index("-sigin") + 1] for a, _ in tool.asked if a[1] == "attach-signature"]
        self.assertEqual([Path(t).name for t in tried], ["a.der", "b.der"])
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), ["matice.exe", "signatures"])

    def test_none_fits(self):
        env = {"MATICE_AUTHENTICODE_SIGNATURES": str(self.signatures)}
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            self.assertEqual(authenticode.main([str(self.program)], env, run=Osslsigncode()), 0)
        self.assertEqual(err.getvalue(),
                         f"tools/authenticode: no signature fits {self.program}, which stays unsigned\n")
        self.assertEqual(self.program.read_bytes(), b"MZ")
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), ["matice.exe", "signatures"])

    def test_a_failed_signing(self):
        def fails(argv, **kw):
            raise subprocess.CalledProcessError(3, argv)
        env = {"MATICE_AUTHENTICODE_CERT": "/c.crt", "MATICE_AUTHENTICODE_KEY": "/c.key",
               "SOURCE_DATE_EPOCH": "0"}
        self.assertEqual(authenticode.main([str(self.program)], env, run=fails), 3)


if __name__ == "__main__":
    unittest.main()
