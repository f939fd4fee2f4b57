import base64
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from release import build, keys

ENV = {"PATH": "/usr/bin:/bin"}


class Keys(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)
        self.tree = self.tmp / "tree"
        self.tree.mkdir()

    def test_authenticode_variables(self):
        together = "MATICE_AUTHENTICODE_CERT and MATICE_AUTHENTICODE_KEY go together"
        instead = "MATICE_AUTHENTICODE_SIGNATURES takes the place of a certificate and key"
        for cert, key, signatures, expected in (
                ("", "", "", None), ("c", "k", "", "key"), ("", "", "s", "signatures"),
                ("c", "", "", together), ("", "k", "", together),
                ("c", "k", "s", instead), ("c", "", "s", instead), ("", "k", "s", instead)):
            with self.subTest(cert=cert, key=key, signatures=signatures):
                if expected in (None, "key", "signatures"):
                    self.assertEqual(keys.authenticode_mode(cert, key, signatures), expected)
                else:
                    with self.assertRaises(build.Failure) as caught:
                        keys.authenticode_mode(cert, key, signatures)
                    self.assertEqual(caught.exception.message, expected)

    def test_minisign_key_kinds(self):
        secret = b"Ed" + b"\0\0" + bytes(range(154))
        for decoded, kind in ((secret, "secret"), (b"EdSc" + secret[4:], "encrypted"),
                              (b"Ed" + bytes(40), "public"), (secret[:-1], None),
                              (b"RW" + secret[2:], None), (b"", None), (None, None)):
            with self.subTest(decoded=decoded and decoded[:4], size=decoded and len(decoded)):
                self.assertEqual(keys.key_kind(decoded), kind)

    def key_file(self, name, second):
        path = self.tmp / name
        path.write_bytes(b"untrusted comment: minisign key\n" + second + b"\n")
        return path

    def test_minisign_key_files(self):
        secret = self.key_file("secret", base64.b64encode(b"Ed\0\0" + bytes(154)))
        public = self.key_file("public", base64.b64encode(b"Ed" + bytes(40)))
        garbled = self.key_file("garbled", b"not base64 at all!")
        self.assertEqual(keys.key_kind(keys.decoded_key(secret)), "secret")
        with self.assertRaises(build.Failure) as caught:
            keys.minisign_passphrase(public, {})
        self.assertEqual(caught.exception.message,
                         f"MATICE_MINISIGN_KEY names a minisign public key, {public}; it takes the secret key")
        for path in garbled, self.tmp / "none":
            with self.subTest(path.name), self.assertRaises(build.Failure) as caught:
                keys.minisign_passphrase(path, {})
            self.assertEqual(caught.exception.message, f"MATICE_MINISIGN_KEY names no minisign secret key: {path}")

    def test_key_files(self):
        outside = self.tmp / "minisign.key"
        outside.write_text("x")
        inside = self.tree / "keys" / "minisign.key"
        inside.parent.mkdir()
        inside.write_text("x")
        cert = self.tmp / "cert.pem"
        cert.write_text("x")
        self.assertEqual(keys.check_key_files({"MATICE_MINISIGN_KEY": str(outside)}, self.tree),
                         (None, [("minisign", "minisign")]))
        self.assertEqual(keys.check_key_files({"MATICE_AUTHENTICODE_SIGNATURES": str(self.tmp)}, self.tree),
                         ("signatures", [("osslsigncode", "osslsigncode")]))
        self.assertEqual(keys.check_key_files({"MATICE_OPENPGP_KEY": str(outside)}, self.tree),
                         (None, keys.SIGNERS["openpgp"] + [("rpmsign", "rpm")]))
        for env, message in (
                ({"MATICE_MINISIGN_KEY": str(self.tmp / "no")}, f"MATICE_MINISIGN_KEY: no such file: {self.tmp / 'no'}"),
                ({"MATICE_MINISIGN_KEY": str(inside)},
                 "MATICE_MINISIGN_KEY lies in the source tree; keep it elsewhere"),
                ({"MATICE_OPENPGP_KEY": str(self.tmp / "no")}, f"MATICE_OPENPGP_KEY: no such file: {self.tmp / 'no'}"),
                ({"MATICE_OPENPGP_KEY": str(inside)},
                 "MATICE_OPENPGP_KEY lies in the source tree; keep it elsewhere"),
                ({"MATICE_AUTHENTICODE_SIGNATURES": str(outside)},
                 f"MATICE_AUTHENTICODE_SIGNATURES: no such folder: {outside}"),
                ({"MATICE_AUTHENTICODE_CERT": str(cert), "MATICE_AUTHENTICODE_KEY": str(self.tmp / "no")},
                 f"no such file: {self.tmp / 'no'}"),
                ({"MATICE_AUTHENTICODE_CERT": str(cert), "MATICE_AUTHENTICODE_KEY": str(inside)},
                 "MATICE_AUTHENTICODE_KEY lies in the source tree; keep it elsewhere"),
                ({"MATICE_AUTHENTICODE_TSA": "https://tsa.example.org"},
                 "MATICE_AUTHENTICODE_TSA stamps the signatures of MATICE_AUTHENTICODE_CERT and "
                 "MATICE_AUTHENTICODE_KEY"),
                ({"MATICE_AUTHENTICODE_CERT": str(cert), "MATICE_AUTHENTICODE_KEY": str(outside),
                  "MATICE_AUTHENTICODE_TSA": "tsa.example.org"},
                 "MATICE_AUTHENTICODE_TSA is tsa.example.org, not an http or https URL")):
            with self.subTest(message), self.assertRaises(build.Failure) as caught:
                keys.check_key_files(env, self.tree)
            self.assertEqual(caught.exception.message, message)

    def test_inside(self):
        (self.tmp / "tree-other").mkdir()
        (self.tree / "link").symlink_to(self.tmp)
        self.assertTrue(keys.inside(self.tree / "a" / "b", self.tree))
        self.assertFalse(keys.inside(self.tmp / "tree-other" / "key", self.tree))
        self.assertFalse(keys.inside(self.tree / "link" / "key", self.tree))

    def test_url(self):
        for value in ("https://example.org/matice", "http://tsa.example.org:8080/x?y=1"):
            with self.subTest(value):
                keys.check_url("MATICE_HOMEPAGE", value)
        for value in ("example.org", "ftp://example.org", "https://", "https://exa mple.org",
                      'https://example.org/"x', "https://example.org/\tx", "HTTPS://example.org"):
            with self.subTest(value), self.assertRaises(build.Failure) as caught:
                keys.check_url("MATICE_AUTHENTICODE_TSA", value)
            self.assertEqual(caught.exception.message,
                             f"MATICE_AUTHENTICODE_TSA is {value}, not an http or https URL")


@unittest.skipUnless(shutil.which("minisign") and shutil.which("openssl"), "needs minisign and openssl")
class RealKeys(unittest.TestCase):
    """Keys without a pass phrase, made here, with the tools that sign."""

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)

    def minisign_key(self):
        subprocess.run(["minisign", "-G", "-W", "-p", self.tmp / "m.pub", "-s", self.tmp / "m.key"],
                       check=True, capture_output=True)
        return self.tmp / "m.pub", self.tmp / "m.key"

    def certificate(self, name):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-noenc", "-days", "1", "-subj", f"/CN={name}", "-keyout", self.tmp / f"{name}.key",
                        "-out", self.tmp / f"{name}.crt"], check=True, capture_output=True)
        return self.tmp / f"{name}.crt", self.tmp / f"{name}.key"

    def test_sums_signed_alike(self):
        """The same key and list give the same signature, whose trusted
        comment names the version, and minisign verifies it."""
        public, secret = self.minisign_key()
        self.assertEqual(keys.minisign_passphrase(secret, ENV), "")
        (self.tmp / "dist").mkdir()
        (self.tmp / "dist" / "SHA256SUMS").write_text(f"{'0' * 64}  matice-2.3.tar.gz\n")
        signatures = []
        for _ in range(2):
            keys.sign_sums(self.tmp, str(secret), "", "2.3", ENV)
            signatures.append((self.tmp / "dist" / "SHA256SUMS.minisig").read_bytes())
        self.assertEqual(signatures[0], signatures[1])
        self.assertIn(b"\ntrusted comment: matice 2.3\n", signatures[0])
        done = subprocess.run(["minisign", "-V", "-p", public, "-m", self.tmp / "dist" / "SHA256SUMS"],
                              capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        (self.tmp / "dist" / "SHA256SUMS").unlink()
        with self.assertRaisesRegex(build.Failure, "^minisign could not sign dist/SHA256SUMS: "):
            keys.sign_sums(self.tmp, str(secret), "", "2.3", ENV)

    def test_a_key_that_does_not_sign(self):
        """A file that looks like a secret key but is none: the probe
        refuses it before the build."""
        fake = self.tmp / "fake.key"
        fake.write_bytes(b"untrusted comment: x\n" + base64.b64encode(b"Ed\0\0" + bytes(154)) + b"\n")
        with self.assertRaisesRegex(build.Failure, "^minisign cannot sign with .*fake.key: a wrong pass phrase"):
            keys.minisign_passphrase(fake, ENV)

    def test_authenticode(self):
        cert, key = self.certificate("matice")
        other_cert, other_key = self.certificate("other")
        self.assertEqual(keys.authenticode_passphrase(cert, key, ENV), "")
        for given, message in (((cert, other_key), "^MATICE_AUTHENTICODE_KEY is not the key of MATICE_AUTHENTICODE_CERT$"),
                               ((key, key), f"^MATICE_AUTHENTICODE_CERT names no PEM certificate: {key}$"),
                               ((cert, cert), f"^MATICE_AUTHENTICODE_KEY names no PEM private key: {cert}$")):
            with self.subTest(message), self.assertRaisesRegex(build.Failure, message):
                keys.authenticode_passphrase(*given, ENV)
        garbled = self.tmp / "garbled.key"
        garbled.write_text("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n")
        with self.assertRaisesRegex(build.Failure, "^openssl cannot read .*garbled.key: a wrong pass phrase"):
            keys.authenticode_passphrase(cert, garbled, ENV)

    def test_unlocked(self):
        """Each key given is checked, and its pass phrase goes where its
        signer takes it."""
        _, secret = self.minisign_key()
        cert, key = self.certificate("matice")
        env = {**ENV, "MATICE_MINISIGN_KEY": str(secret), "MATICE_AUTHENTICODE_CERT": str(cert),
               "MATICE_AUTHENTICODE_KEY": str(key)}
        self.assertEqual(keys.unlocked(env), "")
        self.assertEqual(env["MATICE_AUTHENTICODE_PASSPHRASE"], "")
        self.assertIsNone(keys.unlocked(dict(ENV)))


if __name__ == "__main__":
    unittest.main()
