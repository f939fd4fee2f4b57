import io
import shutil
import subprocess
import tarfile
import unittest
from pathlib import Path

from release import deb, staged
from release.tests.test_checking import HOMEPAGE, MAINTAINER, PLATFORMS, ROOT, Checked, fake_release

DATA = Path(__file__).parent / "data" / "deb"


class Deb(unittest.TestCase):
    def test_lintian(self):
        self.assertEqual(deb.lintian_faults("running with root privileges is not recommended!\n"
                                            "I: matice: binary-has-unneeded-section .comment\n"), [])
        self.assertEqual(deb.lintian_faults((DATA / "lintian-fails.txt").read_text()), [
            "E: matice: copyright-file-contains-full-gpl-license",
            "W: matice: description-synopsis-starts-with-article",
            "I: matice: hardening-no-fortify-functions [usr/bin/matice]",
            "N:   the hardening flags were not applied"])

    def test_glibc_floor(self):
        """The latest version by number, not by text: 2.34 is later than
        2.4 and 2.3.4."""
        self.assertEqual(deb.glibc_floor((DATA / "objdump-T.txt").read_text()), "2.34")
        self.assertEqual(deb.glibc_floor("(GLIBC_2.9) a\n(GLIBC_2.17) b\n"), "2.17")
        self.assertEqual(deb.glibc_floor("no versions"), "")

    def test_emulated(self):
        """A foreign package's program runs under its qemu-user, a native
        one's as it is."""
        commands = {p.debian: deb.emulated(p, "matice") for p in PLATFORMS if "deb" in p.artifacts}
        self.assertEqual(commands, {"amd64": ["matice"], "i386": ["matice"],
                                    "arm64": ["qemu-aarch64", "matice"], "armhf": ["qemu-arm", "matice"]})


class Make(unittest.TestCase):
    def test_packed(self):
        """The regular files of a package's tree, as its list is held to."""
        out = io.BytesIO()
        with tarfile.open(fileobj=out, mode="w") as t:
            for name, kind in (("./", tarfile.DIRTYPE), ("./usr/bin/", tarfile.DIRTYPE),
                               ("./usr/bin/matice", tarfile.REGTYPE), ("./usr/bin/link", tarfile.SYMTYPE),
                               ("./usr/share/doc/matice/copyright", tarfile.REGTYPE)):
                info = tarfile.TarInfo(name)
                info.type = kind
                t.addfile(info, io.BytesIO(b""))
        self.assertEqual(deb.packed(out.getvalue()), ["./usr/bin/matice", "./usr/share/doc/matice/copyright"])

    def test_deb_needs_name_their_architecture(self):
        self.assertEqual(deb.qualified(" libc6 (>= 2.34), libgcc-s1 (>= 3.0),libstdc++6 (>= 12)", "arm64"),
                         "libc6:arm64 (>= 2.34),libgcc-s1:arm64 (>= 3.0),libstdc++6:arm64 (>= 12)")
        self.assertEqual(deb.qualified("libc6 (>= 2.34)", "i386"), "libc6:i386 (>= 2.34)")
        self.assertEqual(deb.qualified("", "amd64"), "")


def unpacks_into(files):
    """A stand-in for Release.run of the deb's check: lintian passes,
    dpkg-deb -x writes the paths files, and -f gives the record's
    publisher."""
    def run(argv, **kw):
        argv = [str(a) for a in argv]
        if argv[:2] == ["dpkg-deb", "-f"]:
            said = {"Maintainer": MAINTAINER, "Homepage": HOMEPAGE}[argv[3]]
            return subprocess.CompletedProcess(argv, 0, said, "")
        if argv[:2] == ["dpkg-deb", "-x"]:
            for path in files:
                (Path(argv[3]) / path).parent.mkdir(parents=True, exist_ok=True)
                (Path(argv[3]) / path).write_text(path)
        return subprocess.CompletedProcess(argv, 0, "", "")
    return run


@unittest.skipUnless(shutil.which("cmake"), "needs cmake, which reads the lists")
class Listed(Checked):
    """The package holds the files of the deb's list, below /usr, and no
    others; lintian's and dpkg-deb's runs stubbed."""

    def test_the_list(self):
        listed = [f"usr/{n}" for n in staged.declared(ROOT, "deb")]
        amd64 = next(p for p in PLATFORMS if p.debian == "amd64")
        name = "matice_1.0_amd64.deb"
        for files, faults in ((listed, []),
                              (listed[1:], [f"{name}: misses {listed[0][4:]}"]),
                              # Outside /usr, and a name that the list lacks.
                              (listed + ["etc/matice", listed[0] + "~"],
                               [f"{name}: holds {' '.join(sorted(['etc/matice', listed[0][4:] + '~']))}, "
                                "which its list does not name"])):
            with self.subTest(files=files[-1]):
                fake_release(self.folder)
                release = self.release()
                release.run = unpacks_into(files)
                release.runs = lambda *args, **kw: None
                deb.check_package(release, amd64, name)
                self.assertEqual(self.faults(release), faults)
