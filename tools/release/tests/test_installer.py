import contextlib
import io
import subprocess
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from release import checking, installer, platforms, staged, version as versions, windowsfiles
from release.tests.test_checking import source_tarball
from release.tests.test_windows import DATA, TREE, release_in, said

LOCAL = r"C:\users\root\AppData\Local"
SYSTEM = (r"%SystemRoot%\system32;%SystemRoot%;%SystemRoot%\system32\wbem;"
          r"%SystemRoot%\system32\WindowsPowershell\v1.0")
LONGEST = 1023
# Where Windows keeps each PATH and each registration, as the installer's
# users find them.
SYSTEM_KEY = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
KEYS = {"user": r"HKCU\Environment", "all": SYSTEM_KEY}
REGISTRATIONS = {"user": r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\matice",
                 "all": r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\matice"}
README = "# matice\nglibc 2.34 or later\n"


def declared():
    """The zip's files, which an installer holds: read when a test runs,
    not when it is imported."""
    return staged.declared(TREE, "windows")
# The order of the zip's files in the installers of 1.0.
ORDER = ["matice.exe", "README.md", "LICENSE", "THIRD-PARTY-NOTICES.txt", "matice.txt", "matice.cs.txt"]


class FakePrefix:
    """A Windows with tools/installer.nsi's installer in it, as it behaves
    under Wine, for the steps of the cases; bugs names what it does wrong."""

    def __init__(self, root, setup, later, version, bugs=()):
        self.root, self.bugs = Path(root), set(bugs)
        self.versions = {str(setup): version}
        if later:
            self.versions[str(later)] = versions.later(version)
        self.paths = {SYSTEM_KEY: ("REG_EXPAND_SZ", SYSTEM)}
        self.keys = {}
        self.ran = []

    # What the steps ask.
    def boot(self):
        pass

    def kill(self):
        pass

    def echo(self, variable):
        return LOCAL

    def unix(self, folder):
        return self.root / folder.replace(":", "").replace("\\", "/")

    def path(self, key):
        found = self.paths.get(key)
        return f"{found[0]} {found[1]}" if found else windowsfiles.ABSENT

    def system_path(self):
        return self.paths[SYSTEM_KEY][1]

    def set_path(self, key, kind, value):
        self.paths[key] = (kind, value)

    def delete_path(self, key):
        self.paths.pop(key, None)

    def has(self, key, view):
        return key in self.keys

    def query(self, key, name, view):
        if name not in self.keys.get(key, {}):
            return ""
        return f"\n{key}\n    {name}    REG_SZ    {self.keys[key][name]}\n\n"

    def registration(self, key, view):
        values = self.keys.get(key, {})
        return [f"{n} REG_DWORD 0x{v:08x}" if isinstance(v, int) else f"{n} REG_SZ {v}"
                for n, v in sorted(values.items())]

    def programs(self):
        return ["matice|||matice" for _ in self.keys] * (2 if "listed twice" in self.bugs else 1) + [""]

    def runs(self, file, *argv):
        self.ran.append(argv)

    def silently(self, program, *argv):
        self.ran.append((str(program), *argv))
        mode = "all" if "/AllUsers" in argv else "user"
        if str(program) in self.versions:
            chosen = [a[3:] for a in argv if a.startswith("/D=")]
            self.install(mode, self.versions[str(program)], chosen[0] if chosen else None)
        else:
            # An uninstaller runs where one is.
            folder, _, uninstaller = str(program).rpartition("\\")
            if uninstaller == installer.UNINSTALLER and (self.unix(folder) / uninstaller).is_file():
                self.uninstall(mode, folder)

    # The installer, as tools/installer.nsi has it.
    def environment(self, mode):
        return KEYS[mode]

    def install(self, mode, version, chosen):
        key = REGISTRATIONS[mode]
        folder = chosen or self.keys.get(key, {}).get("InstallLocation") or (
            LOCAL + r"\Programs\matice" if mode == "user" else r"C:\Program Files\matice")
        unix = self.unix(folder)
        unix.mkdir(parents=True, exist_ok=True)
        for name in declared():
            if not (name == "matice.txt" and "misses a file" in self.bugs):
                (unix / name).write_text(name)
        (unix / installer.UNINSTALLER).write_text(f"uninstall.exe {version}\n")
        (unix / "README.md").write_text("another README\n" if "another README" in self.bugs else README)
        uninstaller = f'"{folder}\\uninstall.exe"'
        switch = installer.switch(mode)
        self.keys[key] = {"DisplayName": "matice", "DisplayVersion": version, "Publisher": "",
                          "URLInfoAbout": "", "InstallLocation": folder,
                          "UninstallString": f"{uninstaller} {switch}",
                          "QuietUninstallString": f"{uninstaller} /S {switch}",
                          "NoModify": 1, "NoRepair": 1, "EstimatedSize": 65}
        if "no size" in self.bugs:
            del self.keys[key]["EstimatedSize"]
        if "no quiet" in self.bugs:
            del self.keys[key]["QuietUninstallString"]
        if "changes the other PATH" in self.bugs and mode == "user":
            kind, value = self.paths[SYSTEM_KEY]
            self.paths[SYSTEM_KEY] = (kind, value + ";C:\\x")
        path = self.readable(mode, folder)
        if path is None:
            return
        if f";{folder.lower()};" not in f";{path.lower()};" or "twice" in self.bugs:
            if path == "":
                path = folder
            elif path.endswith(";"):
                path = f"{path}{folder};"
            else:
                path = f"{path};{folder}"
            self.paths[self.environment(mode)] = ("REG_EXPAND_SZ", path)

    def readable(self, mode, folder):
        """The PATH that the installer may change, or None."""
        found = self.paths.get(self.environment(mode))
        if found is None and mode == "all":
            return None
        path = found[1] if found else ""
        if len(f"{path};{folder};") >= LONGEST and "cuts long" not in self.bugs:
            return None
        return path

    def uninstall(self, mode, folder):
        unix = self.unix(folder)
        for name in (*declared(), installer.UNINSTALLER):
            if not (name == "README.md" and "leaves a file" in self.bugs):
                (unix / name).unlink(missing_ok=True)
        if not any(unix.iterdir()):
            unix.rmdir()
        key = REGISTRATIONS[mode]
        if self.keys.get(key, {}).get("InstallLocation") == folder and "keeps the registration" not in self.bugs:
            del self.keys[key]
        found = self.paths.get(self.environment(mode))
        if "uninstaller cuts long" in self.bugs and found and len(f"{found[1]};{folder};") >= LONGEST:
            self.paths[self.environment(mode)] = (found[0], found[1][:-1])
            return
        path = self.readable(mode, folder)
        if path is None or "keeps the entry" in self.bugs:
            return
        # Each ";FOLDER" before a ";" goes, and the ends added for the search.
        around = f";{path};"
        while (at := around.lower().find(f";{folder.lower()};")) >= 0:
            around = around[:at] + around[at + len(folder) + 1:]
        kept = around[1:-1]
        if kept != path:
            if kept == "" and mode == "user":
                del self.paths[self.environment(mode)]
            else:
                self.paths[self.environment(mode)] = ("REG_EXPAND_SZ", kept)


def cases(bugs=(), later=True):
    """What the cases say of a win64 installer in a FakePrefix, and the
    prefix."""
    with tempfile.TemporaryDirectory() as folder:
        release = release_in(folder)
        source_tarball(release.path(release.name("source")), release.version, README)
        win64 = [p for p in platforms.load(TREE) if p.name == "win64"][0]
        name = release.name("installer", win64)
        later_path = Path(folder) / "later.exe" if later else None
        prefix = FakePrefix(Path(folder) / "c", release.path(name), later_path, release.version, bugs)
        installer.run_cases(release, win64, name, later_path, prefix)
        release.close()
        return said(release), prefix


class Cases(unittest.TestCase):
    def test_a_sound_installer(self):
        # Line for line what the cases said of the release's own installer
        # under Wine.
        lines, prefix = cases()
        self.assertEqual(lines, (DATA / "installer-win64.txt").read_text().splitlines())
        self.assertEqual(prefix.path(KEYS["user"]), r"REG_EXPAND_SZ C:\bin;")
        # The user's check, once a folder is installed.
        self.assertEqual(len(prefix.ran and [r for r in prefix.ran if r == ("cmd", "/c", "matice")]), 9)

    def test_the_later_version_over_it(self):
        _, prefix = cases()
        upgrades = [r for r in prefix.ran if r[0].endswith("later.exe")]
        self.assertEqual(upgrades, [(upgrades[0][0], "/CurrentUser"), (upgrades[0][0], "/AllUsers")])
        # Without one, the same version again, and the same lines.
        lines, prefix = cases(later=False)
        self.assertEqual(lines, (DATA / "installer-win64.txt").read_text().splitlines())
        self.assertFalse([r for r in prefix.ran if r[0].endswith("later.exe")])

    def test_faults(self):
        mine = LOCAL + r"\Programs\matice"
        for bug, fault in (
                ("keeps the entry", f"for me: its uninstall leaves the user PATH REG_EXPAND_SZ {mine}, not absent"),
                ("no size", "for all users: does not register its size"),
                ("cuts long", "a PATH too long for me: /S changes a user PATH too long for it"),
                ("twice", r"for me in a folder of one's own, then a later version: leaves the user PATH "
                          r"REG_EXPAND_SZ C:\bin;C:\mine\matice;C:\mine\matice;, not REG_EXPAND_SZ C:\bin;C:\mine\matice;"),
                ("no quiet", "for me: registers no QuietUninstallString"),
                ("another README", "holds another README than the sources'"),
                ("no quiet", f'for me: does not register QuietUninstallString REG_SZ "{mine}\\uninstall.exe" /S /CurrentUser'),
                ("misses a file", "for me: puts . ./LICENSE ./README.md ./THIRD-PARTY-NOTICES.txt ./matice.cs.txt "
                                  rf"./matice.exe ./uninstall.exe  into {mine}"),
                ("changes the other PATH", f"for me: changes the all PATH to REG_EXPAND_SZ {SYSTEM};"
                                           r"C:\matice-other;C:\Program Files\matice\bin;C:\x"),
                ("keeps the registration", "for me: its uninstall leaves the registration for user"),
                ("keeps the registration", "for me: its uninstall leaves Wine's list of programs with 1 of it"),
                ("listed twice", "for me: Wine's list of programs holds 2 of it, not 1"),
                ("uninstaller cuts long", "a PATH too long for me: uninstall.exe /S changes a user PATH too long for it"),
                ("leaves a file", "for me: its uninstall leaves {c}/C/users/root/AppData/Local/Programs/matice "
                                  "{c}/C/users/root/AppData/Local/Programs/matice/README.md ")):
            with self.subTest(bug):
                lines, prefix = cases({bug})
                faults = [l.split(": ", 1)[1] for l in lines if l.startswith("matice-1.0-win64-setup.exe: ")
                          and ": the PATHs " not in l and ": installed for " not in l]
                self.assertIn(fault.replace("{c}", str(prefix.root)), faults)


class Check(unittest.TestCase):
    """check() of a release's win64 installer: 7z, osslsigncode and Wine
    stood in for."""

    def check(self, unpacks=True, makensis=False, ca=None):
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(__import__("shutil").rmtree, folder)
        win64 = [p for p in platforms.load(TREE) if p.name == "win64"]
        release = checking.Release(folder, TREE, win64, out=io.StringIO(), version="1.0", authenticode_ca=ca)
        self.addCleanup(release.close)
        source_tarball(release.path(release.name("source")), "1.0", README)
        name = release.name("installer", win64[0])
        release.path(name).write_text("MZ setup\n")
        verified, made, prefixes = [], [], []

        def run(argv, **kw):
            argv = [str(a) for a in argv]
            if argv[:2] == ["7z", "x"]:
                unpacked = Path(argv[2][len("-o"):])
                for each in declared() if unpacks else ():
                    (unpacked / each).write_text(each)
                return subprocess.CompletedProcess(argv, 0 if unpacks else 2, "", "")
            if argv[:2] == ["osslsigncode", "verify"]:
                program = Path(argv[argv.index("-in") + 1])
                if program.name == "changed.exe":
                    return subprocess.CompletedProcess(argv, 1, "", "")
                verified.append(program.read_text())
                return subprocess.CompletedProcess(argv, 0, "", "")
            raise AssertionError(f"ran {argv}")
        release.run = run
        later = release.scratch / f"later-{name}"

        def make_later(release, platform, name, unpacked):
            made.append(unpacked)
            return later

        def prefix(release, path):
            prefixes.append(FakePrefix(path, release.path(name), later if makensis else None, "1.0"))
            return prefixes[-1]
        with mock.patch.object(windowsfiles, "Prefix", prefix), mock.patch.object(installer, "make_later", make_later), \
                mock.patch.object(installer.shutil, "which",
                                  lambda tool: "/usr/bin/makensis" if makensis and tool == "makensis" else None):
            installer.check(release)
        return said(release), release, made, prefixes, verified

    def test_check(self):
        cases = (DATA / "installer-win64.txt").read_text().splitlines()
        name = "matice-1.0-win64-setup.exe"
        left_out = f"left out: the upgrades of {name}, which take makensis to make a later version"
        for unpacks, makensis, lines in (
                (True, False, [left_out]),
                (True, True, []),
                (False, True, [f"{name}: does not unpack with 7z", left_out])):
            with self.subTest(unpacks=unpacks, makensis=makensis):
                found, release, made, prefixes, _ = self.check(unpacks, makensis)
                self.assertEqual(found, [f"== {name}", *lines, *cases])
                unpacked = release.scratch / f"{name}.d"
                self.assertEqual(release.programs, [(name, str(unpacked / "matice.exe"),
                                                     str(unpacked / "THIRD-PARTY-NOTICES.txt"))] if unpacks else [])
                self.assertEqual(made, [unpacked] if unpacks and makensis else [])
                # The cases ran, in a prefix of the platform's own.
                self.assertEqual(prefixes[0].root, release.scratch / "wine-win64")
                self.assertIn(("cmd", "/c", "matice"), prefixes[0].ran)

    def test_the_uninstallers_signature(self):
        """The uninstaller that the release's installer puts is verified,
        not a later version's."""
        with tempfile.NamedTemporaryFile() as ca:
            found, release, _, _, verified = self.check(makensis=True, ca=ca.name)
        self.assertEqual(set(verified), {"MZ setup\n", "uninstall.exe 1.0\n"})
        self.assertEqual(release.faults, 0, found)


class Steps(unittest.TestCase):
    def test_with_entry(self):
        for before, path in (("absent", r"REG_EXPAND_SZ C:\m"),
                             (r"REG_EXPAND_SZ C:\bin;", r"REG_EXPAND_SZ C:\bin;C:\m;"),
                             (r"REG_SZ C:\bin", r"REG_EXPAND_SZ C:\bin;C:\m"),
                             ("REG_EXPAND_SZ ;", r"REG_EXPAND_SZ ;C:\m;"),
                             ("REG_SZ ", r"REG_EXPAND_SZ ;C:\m")):
            with self.subTest(before):
                self.assertEqual(installer.with_entry(before, r"C:\m"), path)

    def test_quiet_uninstall(self):
        self.assertEqual(installer.quiet_uninstall((DATA / "reg-query-quiet.txt").read_text().replace("\r", "")),
                         (r"C:\users\root\AppData\Local\Programs\matice\uninstall.exe", "/CurrentUser"))
        self.assertIsNone(installer.quiet_uninstall(""))
        self.assertIsNone(installer.quiet_uninstall('    QuietUninstallString    REG_SZ    "C:\\u.exe"\n'))

    def test_estimated(self):
        self.assertTrue(installer.estimated(["EstimatedSize REG_DWORD 0x00000041"]))
        self.assertFalse(installer.estimated(["EstimatedSize REG_DWORD 0x00000000", "NoModify REG_DWORD 0x1"]))

    def test_the_table_names_known_steps(self):
        for case in installer.CASES:
            for step in case.steps:
                self.assertIn(step[0], installer.STEPS, case.name)
                self.assertIn(step[1], ("user", "all"), case.name)


class Make(unittest.TestCase):
    def test_file_list(self):
        self.assertEqual(installer.file_list(windowsfiles.staged_names(DATA / "staged", ORDER)),
                         (DATA / "files.nsh").read_text())
        self.assertIn('!insertmacro ${do} "a$$b.txt"', installer.file_list(["a$b.txt"]))
        for name in ('a"b', "a\\b", "a:b"):
            with self.subTest(name), self.assertRaises(ValueError):
                installer.file_list([name])

    def test_main(self):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            self.assertEqual(installer.main(["files", str(DATA / "staged")]), 0)
            self.assertEqual(installer.main(["files", str(DATA)]), 1)
            self.assertEqual(installer.main([]), 2)
        self.assertEqual(out.getvalue(),
                         installer.file_list(windowsfiles.staged_names(DATA / "staged", declared())))
        self.assertEqual(err.getvalue().splitlines()[1], "usage: installer files FOLDER")

    def test_later_version(self):
        # A signed installer's uninstaller comes out of 7z as
        # uninstall.exe.nsis, beside its plug-ins: neither is a file of it.
        with tempfile.TemporaryDirectory() as folder:
            release = release_in(folder)
            unpacked = Path(folder) / "setup.d"
            unpacked.mkdir()
            for name in declared():
                (unpacked / name).write_text(name)
            (unpacked / "uninstall.exe.nsis").write_text("MZ")
            (unpacked / "$PLUGINSDIR").mkdir()
            (unpacked / "$PLUGINSDIR" / "System.dll").write_text("MZ")
            win64 = [p for p in release.platforms if p.name == "win64"][0]
            asked = []

            def run(argv, **kw):
                listed = [a for a in argv if a.startswith("-DFILELIST=")][0].split("=", 1)[1]
                asked.append((argv, Path(listed).read_text()))
                return subprocess.CompletedProcess(argv, status, "1\n2\n3\n4\n\n", "")
            release.run = run
            status = 0
            later = installer.make_later(release, win64, "matice-1.0-win64-setup.exe", unpacked)
            self.assertEqual(later, release.scratch / "later-matice-1.0-win64-setup.exe")
            argv, listed = asked[0]
            self.assertEqual(listed, installer.file_list(declared()))
            self.assertIn("-DVERSION=1.0.1", argv)
            self.assertIn("-V1", argv)
            status = 1
            self.assertIsNone(installer.make_later(release, win64, "matice-1.0-win64-setup.exe", unpacked))
            release.close()
            self.assertEqual(said(release), ["matice-1.0-win64-setup.exe: makensis cannot make a later version "
                                             "of it: 3", "4"])

    def test_make(self):
        asked = []

        def run(argv, **kw):
            asked.append(argv)
            # The list is there while makensis runs.
            listed = [a for a in argv if a.startswith("-DFILELIST=")][0].split("=", 1)[1]
            self.assertEqual(Path(listed).read_text(),
                             installer.file_list(windowsfiles.staged_names(DATA / "staged", declared())))
            return subprocess.CompletedProcess(argv, 0, "", "")
        installer.make(DATA / "staged", "/out/setup.exe", version="1.0.1", arch="win32",
                       licence="/l.txt", publisher="Jana Nováková", homepage="https://example.org/",
                       tree=TREE, sign="/tools/authenticode", run=run)
        argv = asked[0]
        self.assertEqual(argv[:2], ["makensis", "-V2"])
        for define in ("-DVERSION=1.0.1", "-DARCH=win32", f"-DFILES={DATA / 'staged'}",
                       "-DOUTFILE=/out/setup.exe", "-DLICENCE=/l.txt", "-DPUBLISHER=Jana Nováková",
                       "-DHOMEPAGE=https://example.org/", "-DSIGN=/tools/authenticode"):
            self.assertIn(define, argv)
        self.assertEqual(argv[-1], str(TREE / "tools/installer.nsi"))


if __name__ == "__main__":
    unittest.main()
