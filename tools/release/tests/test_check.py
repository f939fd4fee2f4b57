import contextlib
import io
import os
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from release import check, deb, signature
from release.tests.test_checking import PLATFORMS, Checked, fake_release


def run_main(argv, **env):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err), \
            mock.patch.dict(os.environ, env):
        status = check.main(argv)
    return status, out.getvalue(), err.getvalue()


class Arguments(unittest.TestCase):
    def test_usage(self):
        for argv in (["-x"], ["--minisign-key"], ["a", "b"], ["--", "a"], ["a", "--tsa-ca", "c"]):
            with self.subTest(argv):
                self.assertEqual(run_main(argv), (2, "", check.USAGE + "\n"))

    def test_folders(self):
        with tempfile.TemporaryDirectory() as d:
            d = os.path.realpath(d)
            Path(d, "key").touch()
            options, folder = check.parse(["--minisign-key", f"{d}/key", "--tsa-ca", f"{d}/ca",
                                           "--openpgp-key", f"{d}/key.asc", d])
            self.assertEqual(options, {"minisign_key": f"{d}/key", "authenticode_ca": None,
                                       "tsa_ca": f"{d}/ca", "openpgp_key": f"{d}/key.asc"})
            self.assertEqual(folder, Path(d))
            with contextlib.chdir(d):
                self.assertEqual(run_main([]), (2, "", f"tools/check-release: no such folder: {d}/dist\n"))
            self.assertEqual(run_main([f"{d}/no/where"]),
                             (2, "", f"realpath: {d}/no/where: No such file or directory\n"))

    def test_a_missing_tool(self):
        """stops it before any check, naming its package, whatever the
        release holds: CI's case, every tool there but lintian."""
        with tempfile.TemporaryDirectory() as d:
            options = dict.fromkeys(check.OPTIONS.values())
            needs = check.needs(check.CHECKS, PLATFORMS, options)
            first = needs[0]
            self.assertEqual(run_main([d], PATH=d),
                             (2, "", f"tools/check-release: needs {first[0]}, from Debian's {first[1]}\n"))
            for tool, _ in needs:
                if tool != "lintian":
                    Path(d, tool).touch(mode=0o755)
            self.assertEqual(run_main([d], PATH=d),
                             (2, "", "tools/check-release: needs lintian, from Debian's lintian\n"))


class Needs(unittest.TestCase):
    def test_needs(self):
        options = {"minisign_key": None, "authenticode_ca": None, "tsa_ca": None}
        found = check.needs([deb, signature], PLATFORMS, options)
        self.assertEqual(found[:len(deb.NEEDS)], deb.NEEDS)
        qemus = [tool for tool, package in found if package == "qemu-user"]
        self.assertEqual(qemus[0], "qemu-aarch64")
        self.assertEqual(set(qemus[-2:]), {"qemu-x86_64", "qemu-i386"})
        self.assertEqual(len(qemus), len(set(qemus)))
        self.assertNotIn(("minisign", "minisign"), found)
        options["minisign_key"] = "/key"
        self.assertIn(("minisign", "minisign"), check.needs([deb, signature], PLATFORMS, options))


class Summary(Checked):
    def test_summary(self):
        fake_release(self.folder)
        release = self.release()
        self.assertEqual(check.summary(release)[1:],
                         [f"check-release: {self.folder} holds a sound release of matice 1.0"])
        release.leave_out("the signature")
        release.warn("a placeholder")
        release.fault("a", "b")
        release.fault("c", "d")
        self.assertEqual(check.summary(release), [
            "==", "check-release: left out the signature", "check-release: warning: a placeholder",
            f"check-release: 2 faults in {self.folder}"])
