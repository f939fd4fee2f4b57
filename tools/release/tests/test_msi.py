import contextlib
import io
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock
from pathlib import Path

from release import checking, msi, msinormalise, platforms, staged, windowsfiles
from release.notices import MINGW_NOTICES
from release.tests.test_checking import Checked, HOMEPAGE, fake_release
from release.tests.test_windows import DATA, TREE

SIX = windowsfiles.staged_names(DATA / "staged")
# The order of the zip's files in the packages of 1.0.
ORDER = ["matice.exe", "README.md", "LICENSE", "THIRD-PARTY-NOTICES.txt", "matice.txt", "matice.cs.txt"]


class Rows(unittest.TestCase):
    def test_rows_of_a_staged_folder(self):
        self.assertEqual(msi.rows(windowsfiles.staged_names(DATA / "staged", ORDER)),
                         (DATA / "files.wxi").read_text())

    def test_file_id(self):
        for name, id in (("THIRD-PARTY-NOTICES.txt", "THIRD_PARTY_NOTICES.txt"),
                         ("matice.cs.txt", "matice.cs.txt"), ("1.txt", "_1.txt"),
                         (".hidden", "_.hidden"), ("čti mě.txt", "_ti_m_.txt")):
            with self.subTest(name):
                self.assertEqual(msi.file_id(name), id)

    def test_refused(self):
        with self.assertRaisesRegex(ValueError, "one identifier"):
            msi.rows(["matice.exe", "a-b", "a_b"])
        with self.assertRaisesRegex(ValueError, "key path"):
            msi.rows(["README.md"])

    def test_names_are_quoted(self):
        self.assertIn('Name="a&amp;b.txt"', msi.rows(["matice.exe", "a&b.txt"]))


class Codes(unittest.TestCase):
    def test_product_code(self):
        # The ProductCode of the released 1.0 packages: new for each
        # version and platform, the same at every build.
        self.assertEqual(msi.product_code(msi.ARCHES["win64"], "1.0", "win64"),
                         "3359828E-5E79-5121-9C39-87E0EB55D5A7")
        self.assertNotEqual(msi.product_code(msi.ARCHES["win64"], "1.0.1", "win64"),
                            msi.product_code(msi.ARCHES["win64"], "1.0", "win64"))

    def test_component_guid(self):
        win64, win32 = msi.ARCHES["win64"], msi.ARCHES["win32"]
        guid = msi.component_guid(win64, SIX)
        # Changed, the GUID would make every later package another
        # component of the same files.
        self.assertEqual(guid, "FAD42C45-B3D7-5ECE-B9C0-4385E474847D")
        self.assertEqual(msi.component_guid(win64, list(reversed(SIX))), guid)
        others = {"a file added": SIX + ["FAQ.txt"], "a file taken out": SIX[1:],
                  "a file renamed": ["LICENCE"] + SIX[1:]}
        for what, names in others.items():
            with self.subTest(what):
                self.assertNotEqual(msi.component_guid(win64, names), guid)
        self.assertNotEqual(msi.component_guid(win32, SIX), guid)

    def test_component_guid_of_other_bytes(self):
        # A later version of the same files is the same component: the
        # package's folder is named, not hashed.
        with tempfile.TemporaryDirectory() as folder:
            changed = Path(folder) / "staged"
            shutil.copytree(DATA / "staged", changed)
            (changed / "matice.exe").write_text("MZ: another program\n")
            self.assertEqual(msi.component_guid(msi.ARCHES["win64"], windowsfiles.staged_names(changed)),
                             msi.component_guid(msi.ARCHES["win64"], SIX))


class Output(unittest.TestCase):
    def test_product_version(self):
        self.assertEqual(msi.product_version((DATA / "msi-property.idt").read_text()), "1.0")
        self.assertIsNone(msi.product_version("Property\tValue\r\nProductName\tmatice\r\n"))

    def test_products(self):
        listed = (DATA / "uninstaller-list-both.txt").read_text().replace("\r", "").split("\n")
        self.assertEqual(msi.products(listed), ["{3359828E-5E79-5121-9C39-87E0EB55D5A7}"])
        self.assertEqual(msi.products(["matice|||matice", "{0-A}|||maticex", ""]), [])


def fake_run(asked, seen, fails=()):
    """A stand-in for subprocess.run for package(): what wixl is given is
    kept in seen, and a tool of fails fails, as run fails with check."""
    def run(argv, cwd=None, check=False):
        argv = [str(a) for a in argv]
        asked.append(argv)
        if argv[0] == "wixl":
            work = Path(cwd)
            seen["rows"] = (work / "files.wxi").read_text()
            seen["source"] = (work / "matice.wxs").read_text()
            seen["times"] = {os.stat(work / n).st_mtime for n in SIX}
            (work / "out.msi").write_bytes(b"msi")
        status = 1 if argv[0] in fails else 0
        if check and status:
            raise subprocess.CalledProcessError(status, argv)
        return subprocess.CompletedProcess(argv, status)
    return run


class Package(unittest.TestCase):
    def test_package(self):
        # Each platform's machine, folder and Win64, which wixl's -a alone
        # would not set.
        for name, machine, upgrade, folder, win64 in (
                ("win32", "x86", "EADE39D1-3D36-4C7B-A526-95ACD0F0E14F", "ProgramFilesFolder", "no"),
                ("win64", "x64", "4A4111B5-F960-4708-BAD9-3B02434814CA", "ProgramFiles64Folder", "yes")):
            with self.subTest(name):
                self.package(name, machine, upgrade, folder, win64)

    def package(self, name, machine, upgrade, folder_name, win64):
        asked, seen = [], {}
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "p.msi"
            normalised = []
            msi.package(DATA / "staged", out, name, "1.0.1", "Jana & <Novák>", "https://e.org/?a&b",
                        1797919200, TREE, run=fake_run(asked, seen),
                        normalise=lambda path, epoch: normalised.append((Path(path).name, epoch)))
            self.assertEqual(out.read_bytes(), b"msi")
        wixl = asked[0]
        defines = dict(wixl[i + 1].split("=", 1) for i, a in enumerate(wixl) if a == "-D")
        self.assertEqual(defines, {
            "Version": "1.0.1", "ProductCode": msi.product_code(msi.ARCHES[name], "1.0.1", name),
            "UpgradeCode": upgrade, "ComponentGuid": msi.component_guid(msi.ARCHES[name], SIX),
            "ProgramFiles": folder_name, "Win64": win64, "Files": "files.wxi"})
        self.assertEqual(wixl[:3], ["wixl", "-a", machine])
        self.assertEqual(seen["rows"], msi.rows(windowsfiles.staged_names(DATA / "staged",
                                                                          staged.declared(TREE, "windows"))))
        self.assertEqual(seen["times"], {1797919200})
        self.assertIn('Manufacturer="Jana &amp; &lt;Novák&gt;"', seen["source"])
        self.assertIn('Value="https://e.org/?a&amp;b"', seen["source"])
        self.assertEqual([a[0] for a in asked], ["wixl", "msibuild", "msibuild"])
        self.assertEqual(normalised, [("out.msi", 1797919200)])

    def test_an_unnormalised_package_is_not_shipped(self):
        def normalise(path, epoch):
            raise msinormalise.Unexpected("odd")
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "p.msi"
            with self.assertRaises(ValueError) as raised:
                msi.package(DATA / "staged", out, "win64", "1.0", "Jana", "https://e.org/", 1797919200,
                            TREE, run=fake_run([], {}), normalise=normalise)
            self.assertEqual(str(raised.exception), "out.msi: odd")
            self.assertFalse(out.exists())

    def test_a_failed_tool_stops_it(self):
        """A package without its PATH would install without a word."""
        for tool in "wixl", "msibuild":
            with self.subTest(tool), tempfile.TemporaryDirectory() as folder:
                with self.assertRaises(subprocess.CalledProcessError):
                    msi.package(DATA / "staged", Path(folder) / "p.msi", "win64", "1.0", "Jana",
                                "https://e.org/", 1797919200, TREE, run=fake_run([], {}, fails={tool}),
                                normalise=lambda path, epoch: None)
                self.assertFalse((Path(folder) / "p.msi").exists())

    def test_main(self):
        """main's status: 0 once the package is made, 1 where it is not."""
        made = []
        original = msi.package
        self.addCleanup(setattr, msi, "package", original)
        msi.package = lambda *args: made.append(args)
        err = io.StringIO()
        with mock.patch.dict(os.environ, SOURCE_DATE_EPOCH="1797919200"), contextlib.redirect_stderr(err):
            self.assertEqual(msi.main(["f", "o.msi", "win32", "1.0", "p", "h"]), 0)
            self.assertEqual(made[0][2:7], ("win32", "1.0", "p", "h", 1797919200))
            msi.package = original
            self.assertEqual(msi.main([str(DATA), "o.msi", "win64", "1.0", "p", "h"]), 1)
        self.assertRegex(err.getvalue(), "^msi: .*files alone\n$")

    def test_usage(self):
        for argv, status, message in (
                ([], 2, "usage: msi FILES OUT.msi ARCH VERSION PUBLISHER HOMEPAGE"),
                (["f", "o.msi", "arm64", "1.0", "p", "h"], 2, "msi: no such architecture: arm64")):
            with self.subTest(argv):
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    self.assertEqual(msi.main(argv), status)
                self.assertEqual(err.getvalue(), message + "\n")


SYSTEM = (r"%SystemRoot%\system32;%SystemRoot%;%SystemRoot%\system32\wbem;"
          r"%SystemRoot%\system32\WindowsPowershell\v1.0")
README = "# matice\nglibc 2.34 or later\n"
PROGRAM = "MZ matice\n"


def package_files(folder, bugs):
    """The files of a package of 1.0, as msiextract or msiexec puts them."""
    folder.mkdir(parents=True, exist_ok=True)
    for name in ORDER:
        (folder / name).write_text(name + "\n")
    (folder / "matice.exe").write_text("MZ another\n" if "another program" in bugs else PROGRAM)
    (folder / "README.md").write_text(README)
    notices = MINGW_NOTICES[1:] if "short notices" in bugs else MINGW_NOTICES
    (folder / "THIRD-PARTY-NOTICES.txt").write_text("\n".join(notices) + "\n")


class FakeMsiexec:
    """A Windows under Wine with Windows Installer, as it treats the
    packages of tools/msi.wxs; bugs names what it does wrong."""

    def __init__(self, root, versions, bugs):
        self.root, self.versions, self.bugs = Path(root), versions, bugs
        self.system = SYSTEM
        self.installed = {}  # code -> (version, folder, view)
        self.ran = []

    def boot(self):
        pass

    def wait(self):
        pass

    def kill(self):
        pass

    def unix(self, folder):
        return self.root / folder.replace(":", "").replace("\\", "/")

    def system_path(self):
        return self.system

    def runs(self, file, *argv):
        self.ran.append(argv)

    def programs(self):
        return [f"{{{code}}}|||matice" for code in self.installed] + [""]

    def registration(self, key, view):
        for code, (version, folder, wanted) in self.installed.items():
            if key == rf"{windowsfiles.UNINSTALL}\{{{code}}}" and view == wanted:
                publisher = "Jana" if "another publisher" in self.bugs else "Jana Nováková"
                return ["DisplayName REG_SZ matice", f"DisplayVersion REG_SZ {version}",
                        f"Publisher REG_SZ {publisher}", "URLInfoAbout REG_SZ https://novakova.example/matice"]
        return []

    def run(self, wine, msiexec, action, package, *args):
        version, wide = self.versions[str(package)]
        code = f"{version.replace('.', 'A')}-{'64' if wide else '32'}"
        if action == "/x":
            self.uninstall(code)
            return subprocess.CompletedProcess([], 0)
        if any(v > version for v, _, _ in self.installed.values()) and "downgrades" not in self.bugs:
            return subprocess.CompletedProcess([], 1638)
        chosen = [a.split("=", 1)[1] for a in args if a.startswith("INSTALLDIR=")]
        folder = chosen[0] if chosen else (r"C:\Program Files" if wide else r"C:\Program Files (x86)") + r"\matice"
        # A later version takes the earlier one's place.
        for old in [c for c, (v, _, _) in self.installed.items() if v < version]:
            if "keeps the earlier" not in self.bugs:
                self.uninstall(old)
        package_files(self.unix(folder), set())
        if "misses a file" in self.bugs:
            (self.unix(folder) / "matice.txt").unlink()
        if "no PATH" not in self.bugs and not self.system.startswith(folder + "\\;"):
            self.system = f"{folder}\\;{self.system}"
        self.installed[code] = (version, folder, "/reg:64" if wide else "/reg:32")
        if "twice" in self.bugs:
            self.installed[code + "-B"] = self.installed[code]
        return subprocess.CompletedProcess([], 0)

    def uninstall(self, code):
        if code not in self.installed:
            return
        folder = self.installed[code][1]
        if "keeps the registration" not in self.bugs:
            del self.installed[code]
        self.installed.pop(code + "-B", None)
        unix = self.unix(folder)
        for path in unix.iterdir():
            if not (path.name == "README.md" and "leaves a file" in self.bugs):
                path.unlink()
        if not any(unix.iterdir()):
            unix.rmdir()
        if "keeps the entry" not in self.bugs:
            self.system = self.system.replace(f"{folder}\\;", "", 1)


class Check(Checked):
    """The check of the MSI packages of a fake release, msitools and Wine
    stood in for."""

    def check(self, bugs=(), wixl=False):
        bugs = set(bugs)
        folder = fake_release(tempfile.mkdtemp(dir=self.folder))
        release = checking.Release(folder, TREE, platforms.load(TREE), out=io.StringIO())
        self.addCleanup(release.close)
        names = {p: release.name("msi", p) for p in release.having("msi")}
        versions = {str(release.path(n)): ("1.0", windowsfiles.wide(p)) for p, n in names.items()}
        made = []

        def run(argv, env=None, cwd=None, **kw):
            argv = [str(a) for a in argv]
            if cwd and not Path(cwd).is_dir():
                raise FileNotFoundError(cwd)
            if argv[0] == "msiextract":
                if "does not unpack" in bugs:
                    return subprocess.CompletedProcess(argv, 1, "", "")
                package_files(Path(cwd) / "Program Files" / "matice", bugs)
                if "no program" in bugs:
                    (Path(cwd) / "Program Files" / "matice" / "matice.exe").unlink()
                if "another file" in bugs:
                    (Path(cwd) / "Program Files" / "matice" / "FAQ.txt").write_text("FAQ\n")
                if "another README" in bugs:
                    (Path(cwd) / "Program Files" / "matice" / "README.md").write_text("# another\n")
                return subprocess.CompletedProcess(argv, 0, "", "")
            if argv[:2] == ["msiinfo", "export"] and argv[3:] == ["Property"]:
                said = "1.0.1" if "another version" in bugs else "1.0"
                return subprocess.CompletedProcess(argv, 0, f"Property\tValue\r\nProductVersion\t{said}\r\n", "")
            if argv[:4] == ["cmake", "-E", "tar", "xf"]:
                # The zip of the platform, beside the package.
                package_files(Path(cwd) / Path(argv[4]).name.removesuffix(".zip"), set())
                return subprocess.CompletedProcess(argv, 0, "", "")
            raise AssertionError(f"ran {argv}")
        release.run = run

        def package(folder, later, name, version, vendor, homepage, epoch, tree, run):
            made.append((Path(folder).name, name, version, vendor, homepage))
            if "cannot be made again" in bugs:
                raise subprocess.CalledProcessError(1, ["wixl"])
            later.write_text("later\n")
            versions[str(later)] = ("1.0.1", name == "win64")

        prefixes = []

        def prefix(release, path):
            prefixes.append(FakeMsiexec(path, versions, bugs))
            return prefixes[-1]
        with mock.patch.object(windowsfiles, "Prefix", prefix), mock.patch.object(msi, "package", package), \
                mock.patch.object(msi.shutil, "which", lambda tool: "/usr/bin/wixl" if wixl and tool == "wixl" else None):
            msi.check(release)
        lines = release.out.getvalue().splitlines()
        self.assertEqual([l for l in lines if l.startswith("== ")],
                         ["== matice-1.0-win64.msi", "== matice-1.0-win32.msi"])
        faults = [l for l in lines if not l.startswith("== ")]
        return faults, release, prefixes, made

    def test_a_sound_package(self):
        for wixl in False, True:
            with self.subTest(wixl=wixl):
                faults, release, prefixes, made = self.check(wixl=wixl)
                lines = []
                for name in "matice-1.0-win64.msi", "matice-1.0-win32.msi":
                    if not wixl:
                        lines.append(f"left out: the upgrade of {name}, which takes wixl to make a later version")
                    lines += [f"{name}: the PATH before: {SYSTEM}", f"{name}: the PATH after: {SYSTEM}"]
                self.assertEqual(faults, lines)
                self.assertEqual(release.faults, 0)
                # The user's check of each folder installed.
                self.assertEqual([p.ran for p in prefixes], [[("cmd", "/c", "matice")] * 2] * 2)
                # The program for the bill of materials, as the package holds it.
                self.assertEqual([(a, Path(p).name, Path(n).name) for a, p, n in release.programs],
                                 [(n, "matice.exe", "THIRD-PARTY-NOTICES.txt")
                                  for n in ("matice-1.0-win64.msi", "matice-1.0-win32.msi")])
                if wixl:
                    self.assertEqual(made, [("matice", "win64", "1.0.1", "Jana Nováková", HOMEPAGE),
                                            ("matice", "win32", "1.0.1", "Jana Nováková", HOMEPAGE)])

    def test_faults(self):
        mine = r"C:\Program Files\matice"
        for bug, wixl, fault in (
                ("does not unpack", False, "does not unpack with msiextract"),
                ("another file", False,
                 "holds FAQ.txt LICENSE README.md THIRD-PARTY-NOTICES.txt matice.cs.txt matice.exe matice.txt "),
                ("no program", False, "holds LICENSE README.md THIRD-PARTY-NOTICES.txt matice.cs.txt matice.txt "),
                ("short notices", False, 'its THIRD-PARTY-NOTICES.txt does not say "MinGW-w64 runtime"'),
                ("another program", False, "holds another matice.exe than matice-1.0-win64.zip"),
                ("another README", False, "holds another README than the sources'"),
                ("another version", False, "is not of version 1.0"),
                ("no PATH", False, f"msiexec /i  leaves the PATH {SYSTEM}"),
                ("no PATH", False, rf"msiexec /i INSTALLDIR=C:\tools\matice leaves the PATH {SYSTEM}"),
                ("misses a file", False, f"msiexec /i  puts . ./LICENSE ./README.md ./THIRD-PARTY-NOTICES.txt "
                                         f"./matice.cs.txt ./matice.exe  into {mine}"),
                ("twice", False, "is in Wine's list of programs 2 times"),
                ("another publisher", False, "does not register Publisher REG_SZ Jana Nováková"),
                ("keeps the entry", False, f"msiexec /x leaves the PATH {mine}\\;{SYSTEM}"),
                ("keeps the registration", False, "msiexec /x leaves it in Wine's list of programs"),
                ("leaves a file", False, "msiexec /x leaves {c}/C/Program Files/matice "
                                         "{c}/C/Program Files/matice/README.md "),
                ("cannot be made again", True, "cannot be made again at a later version"),
                ("downgrades", True, "installs over a later version"),
                ("keeps the earlier", True, f"an upgrade to 1.0.1 leaves 2 registrations, the PATH {mine}\\;{SYSTEM}")):
            with self.subTest(bug):
                faults, release, prefixes, _ = self.check({bug}, wixl)
                ours = [l.split(": ", 1)[1] for l in faults if l.startswith("matice-1.0-win64.msi: ")
                        and ": the PATH " not in l]
                root = str(prefixes[0].root) if prefixes else ""
                self.assertIn(fault.replace("{c}", root), ours)
                self.assertGreater(release.faults, 0)


if __name__ == "__main__":
    unittest.main()
