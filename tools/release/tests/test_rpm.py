import shutil
import subprocess
import unittest
from pathlib import Path
from unittest import mock

from release import files, openpgp, rpm, staged
from release.tests.test_checking import HOMEPAGE, MAINTAINER, PLATFORMS, ROOT, Checked, fake_release
from release.tests.test_openpgp import DATA as KEYS, tiny_rpm

DATA = Path(__file__).parent / "data" / "rpm"


class Rpm(unittest.TestCase):
    def test_rpmlint(self):
        self.assertIsNone(rpm.rpmlint_fault((DATA / "rpmlint-passes.txt").read_text()))
        self.assertEqual(rpm.rpmlint_fault((DATA / "rpmlint-fails.txt").read_text()),
                         "rpmlint: matice.x86_64: E: no-changelogs-entry matice.x86_64: W: no-documentation ")


@unittest.skipUnless(shutil.which("cmake"), "needs cmake, which reads the lists")
class Listed(Checked):
    """The RPM holds the files of the deb's list, below /usr, and no others;
    rpmlint's, rpm's and cpio's runs stubbed."""

    def test_the_list(self):
        listed = [f"usr/{n}" for n in staged.declared(ROOT, "deb")]
        x86_64 = next(p for p in PLATFORMS if "rpm" in p.artifacts)
        name = files.name_of("rpm", "1.0", x86_64)
        said = {"PACKAGER": MAINTAINER, "URL": HOMEPAGE, "VENDOR": "Jana Nováková",
                "RSAHEADER:pgpsig": "(none)"}

        def run(argv, **kw):
            argv = [str(a) for a in argv]
            out = said[argv[4][2:-1]] if argv[:2] == ["rpm", "-qp"] else " 0 errors, 0 warnings\n"
            return subprocess.CompletedProcess(argv, 0, out, "")
        for held, faults in ((listed, []),
                             (listed[:-1], [f"{name}: misses {listed[-1][4:]}"]),
                             (listed + ["usr/lib/.build-id/x"],
                              [f"{name}: holds lib/.build-id/x, which its list does not name"])):
            def unpack(release, path, folder):
                for each in held:
                    (Path(folder) / each).parent.mkdir(parents=True, exist_ok=True)
                    (Path(folder) / each).write_text(each)
                return True
            with self.subTest(held=held[-1]), mock.patch.object(rpm, "unpack", unpack):
                fake_release(self.folder)
                release = self.release()
                release.run = run
                release.runs = lambda *args, **kw: None
                rpm.check_package(release, x86_64, name)
                self.assertEqual(self.faults(release), faults)


@unittest.skipUnless(all(shutil.which(t, path=openpgp.PATH)
                         for t in ("gpg", "gpg-agent", "rpmbuild", "rpmsign")),
                     "needs gpg, gpg-agent, rpmbuild and rpmsign")
class Signature(Checked):
    """rpm's own signature, with the publisher's public key and without."""

    def test_cases(self):
        unsigned = tiny_rpm(self.folder / "unsigned")
        signed = tiny_rpm(self.folder / "signed")
        other = tiny_rpm(self.folder / "other")
        for key, path in (KEYS / "key.asc", signed), (KEYS / "other.asc", other):
            with openpgp.unlocked(key) as unlocked:
                openpgp.sign_rpm(unlocked, path, 1700000000)
        public = KEYS / "public.asc"
        name = unsigned.name
        for path, key, said in (
                (signed, public, []),
                (unsigned, None, []),
                (signed, None, [f"left out: the OpenPGP signature of {name} (no --openpgp-key)"]),
                (unsigned, public, [f"{name}: carries no OpenPGP signature"]),
                (other, public, [f"{name}: its signature does not verify with rpm and {public}"])):
            with self.subTest(path=path.parent.name, key=key):
                release = self.release(openpgp_key=key)
                rpm.check_signature(release, name, path)
                self.assertEqual(self.faults(release), said)


class Make(unittest.TestCase):
    def test_regular_members(self):
        """The regular files of cpio's own archive (cpio -o -H newc), which
        the RPM's list is held to: folders and links aside."""
        payload = (DATA / "payload.cpio").read_bytes()
        self.assertEqual(rpm.regular_members(payload),
                         ["usr/bin/matice", "usr/share/doc/matice/copyright"])
        for cut in payload[:300], payload[:-600], b"070701" + b"z" * 200:
            with self.subTest(size=len(cut)), self.assertRaises(ValueError):
                rpm.regular_members(cut)

    def test_rpm_needs_without_rpmlib(self):
        requires = ("rtld(GNU_HASH)\nlibc.so.6()(64bit)\nrpmlib(CompressedFileNames) <= 3.0.4-1\n"
                    "libc.so.6(GLIBC_2.34)(64bit)\nlibstdc++.so.6()(64bit)\n")
        self.assertEqual(rpm.run_needs(requires),
                         "libc.so.6()(64bit),libc.so.6(GLIBC_2.34)(64bit),libstdc++.so.6()(64bit),rtld(GNU_HASH)")
