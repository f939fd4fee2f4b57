"""The NSIS installers: the file list that tools/installer.nsi takes, the
build of an installer, and its check.

An installer holds the files of its platform's staged folder, which
file_list() names for both halves of tools/installer.nsi: the install puts
them and the uninstall removes them, and a file that the list missed would
be left out, or left behind, without a word.

Its check: the signature, as every Windows program's (windowsfiles.signed);
what 7z unpacks of it, the program for the bill of materials; and then,
silently, in a Wine prefix of its own, the cases of CASES, for the user
alone and for all users, each with its own PATH, folder and registration;
both at once, each uninstaller taking its own copy alone; an install again
over an earlier one in a folder that the user chose, then the later version
by the version rule, built with makensis from the installer's own files; a
PATH too long to change.  Each case ends with everything as it was, byte for
byte, which the next begins from.
"""

import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from . import staged as lists, version as versions, windowsfiles
from .windowsfiles import ABSENT, ENVIRONMENT, USER_ENVIRONMENT

NEEDS = [("7z", "p7zip-full"), ("wine", "wine"), ("wineserver", "wine"),
         ("wineboot", "wine"), ("winepath", "wine")]

# The uninstaller, which the installer writes itself: no staged file.
UNINSTALLER = "uninstall.exe"
REGISTRATION = windowsfiles.UNINSTALL + r"\matice"
# The most that an installer's strings hold is 1023 characters: a PATH
# longer than that is left as it is, not cut short.
TOO_LONG = "C:\\" + "0" * 1000

# A step's folder: the mode's own, for the user or for all users.
USER, ALL = "USER", "ALL"


@dataclass(frozen=True)
class Case:
    """A case of the installer's: its name; the user's PATH that it begins
    with, ABSENT for none, or None to keep the one before (a PATH that ends
    in ";" is one to keep as it is); and its steps, each (what, mode) or
    (what, mode, folder).  The steps:
      install MODE [FOLDER]: /S with the mode's switch, and /D=FOLDER if named;
      installed MODE FOLDER: the files there, the mode's PATH with the folder
        once and the other mode's as it was, its registration, and a console
        that finds matice;
      upgrade MODE: the later version over it;
      uninstall MODE: the registered QuietUninstallString;
      gone MODE FOLDER: nothing of it left, and both PATHs as they were;
      long MODE: a PATH too long for the installer, which both halves leave
        alone."""
    name: str
    user_path: str | None
    steps: tuple


# Folders that the user chose with /D.
MINE, THEIRS = "C:\\mine\\matice", "C:\\tools\\matice"
CASES = (
    Case("for me", ABSENT,
         (("install", "user"), ("installed", "user", USER),
          ("uninstall", "user"), ("gone", "user", USER))),
    Case("for all users", None,
         (("install", "all"), ("installed", "all", ALL),
          ("uninstall", "all"), ("gone", "all", ALL))),
    Case("both at once", "C:\\bin;",
         (("install", "all"), ("installed", "all", ALL),
          ("install", "user"), ("installed", "user", USER),
          ("uninstall", "all"), ("gone", "all", ALL),
          ("installed", "user", USER), ("uninstall", "user"), ("gone", "user", USER))),
    Case("for me in a folder of one's own, then a later version", None,
         (("install", "user", MINE), ("installed", "user", MINE),
          ("upgrade", "user"), ("installed", "user", MINE),
          ("uninstall", "user"), ("gone", "user", MINE))),
    Case("for all users in a folder of their own, then a later version", None,
         (("install", "all", THEIRS), ("installed", "all", THEIRS),
          ("upgrade", "all"), ("installed", "all", THEIRS),
          ("uninstall", "all"), ("gone", "all", THEIRS))),
    Case("a PATH too long for me", None, (("long", "user"),)),
    Case("a PATH too long for all users", None, (("long", "all"),)),
)


@dataclass(frozen=True)
class Installer:
    """What the steps of one installer's cases share: the release, the
    prefix, the installer (its name and path), the later version (None
    without one), the prefix's registry view and folders, and the listing
    of a folder that it has installed."""
    release: object
    prefix: object
    name: str
    path: Path
    later: Path | None
    view: str
    program_files: str
    local_appdata: str
    files: str


@dataclass
class State:
    """Where a case stands: the PATHs that it began with, the PATH of each
    mode that is installed, and the version installed."""
    case: str
    before: dict
    expected: dict = field(default_factory=dict)
    now: str = ""


def other(mode):
    return "all" if mode == "user" else "user"


def switch(mode):
    return "/CurrentUser" if mode == "user" else "/AllUsers"


def key_of(mode):
    """The environment key of the mode's PATH."""
    return USER_ENVIRONMENT if mode == "user" else ENVIRONMENT


def registration_of(mode):
    return REGISTRATION.replace("HKLM", "HKCU", 1) if mode == "user" else REGISTRATION


def folder_of(setup, mode):
    """The mode's own folder."""
    if mode == "user":
        return setup.local_appdata + "\\Programs\\matice"
    return setup.program_files + "\\matice"


def with_entry(before, folder):
    """The PATH before (path_of's form) with folder added once, as the
    installer adds it: a PATH that ends in ";" keeps its end."""
    if before == ABSENT:
        return f"REG_EXPAND_SZ {folder}"
    value = windowsfiles.value_of(before)
    if value.endswith(";"):
        return f"REG_EXPAND_SZ {value}{folder};"
    return f"REG_EXPAND_SZ {value};{folder}"


def quiet_uninstall(query):
    """The uninstaller and its mode's switch, of reg query's output of the
    QuietUninstallString, or None."""
    for line in query.split("\n"):
        found = re.match(r' *QuietUninstallString *REG_SZ *"(.*)" /S (.*)', line)
        if found:
            program, _, mode = f"{found[1]} {found[2]}".rpartition(" ")
            return program, mode
    return None


def estimated(values):
    """Does the registration give a size, as Apps and features shows it?"""
    return any(re.match(r"EstimatedSize REG_DWORD 0x[0-9a-f]*[1-9a-f]", v) for v in values)


def fault(setup, state, message):
    setup.release.fault(setup.name, f"{state.case}: {message}")


def install(setup, state, mode, folder):
    setup.prefix.silently(setup.path, switch(mode), *([f"/D={folder}"] if folder else []))
    state.now = setup.release.version


def upgrade(setup, state, mode, folder):
    setup.prefix.silently(setup.later, switch(mode))
    state.now = versions.later(setup.release.version)


def installed(setup, state, mode, folder):
    release, prefix = setup.release, setup.prefix
    unix = prefix.unix(folder)
    found = release.listing(unix)
    if found != setup.files:
        fault(setup, state, f"puts {found} into {folder}")
    if (unix / UNINSTALLER).is_file() and state.now == release.version:
        windowsfiles.signed(release, setup.name, unix / UNINSTALLER)
    if (unix / "README.md").is_file():
        release.same_readme(setup.name, unix / "README.md")
    value = with_entry(state.before[mode], folder)
    if prefix.path(key_of(mode)) != value:
        fault(setup, state, f"leaves the {mode} PATH {prefix.path(key_of(mode))}, not {value}")
    if other(mode) not in state.expected and prefix.path(key_of(other(mode))) != state.before[other(mode)]:
        fault(setup, state, f"changes the {other(mode)} PATH to {prefix.path(key_of(other(mode)))}")
    state.expected[mode] = value
    release.say(f"{setup.name}: {state.case}: installed for {mode} in {folder}: the {mode} PATH {value}")
    prefix.runs(setup.name, "cmd", "/c", "matice")
    uninstaller = f'"{folder}\\{UNINSTALLER}"'
    held = windowsfiles.registers(release, prefix, setup.name, f"{state.case}: ", registration_of(mode),
                             setup.view, state.now,
                             f"InstallLocation REG_SZ {folder}",
                             f"UninstallString REG_SZ {uninstaller} {switch(mode)}",
                             f"QuietUninstallString REG_SZ {uninstaller} /S {switch(mode)}")
    if not estimated(held):
        fault(setup, state, "does not register its size")
    listed = prefix.programs()
    if listed.count("matice|||matice") != len(state.expected):
        fault(setup, state, f"Wine's list of programs holds {sum('matice' in l for l in listed)} "
                            f"of it, not {len(state.expected)}")


def uninstall(setup, state, mode, folder):
    quiet = quiet_uninstall(setup.prefix.query(registration_of(mode), "QuietUninstallString",
                                               setup.view))
    if quiet is None:
        fault(setup, state, "registers no QuietUninstallString")
        return
    setup.prefix.silently(*quiet)


def gone(setup, state, mode, folder):
    release, prefix = setup.release, setup.prefix
    unix = prefix.unix(folder)
    if unix.exists():
        fault(setup, state, f"its uninstall leaves {windowsfiles.leaves(unix)}")
    state.expected.pop(mode, None)
    for each in ("user", "all"):
        if each in state.expected:
            continue
        if prefix.path(key_of(each)) != state.before[each]:
            fault(setup, state, f"its uninstall leaves the {each} PATH {prefix.path(key_of(each))}, "
                                f"not {state.before[each]}")
        if prefix.has(registration_of(each), setup.view):
            fault(setup, state, f"its uninstall leaves the registration for {each}")
    listed = sum("matice" in line for line in prefix.programs())
    if listed != len(state.expected):
        fault(setup, state, f"its uninstall leaves Wine's list of programs with {listed} of it")


def long(setup, state, mode, folder):
    prefix, key = setup.prefix, key_of(mode)
    kind, value = state.before[mode].split(" ", 1)[0], windowsfiles.value_of(state.before[mode])
    path = f"{value};{TOO_LONG}"
    prefix.set_path(key, "REG_EXPAND_SZ", path)
    prefix.silently(setup.path, switch(mode))
    if prefix.path(key) != f"REG_EXPAND_SZ {path}":
        fault(setup, state, f"/S changes a {mode} PATH too long for it")
    prefix.silently(folder_of(setup, mode) + "\\" + UNINSTALLER, switch(mode))
    if prefix.path(key) != f"REG_EXPAND_SZ {path}":
        fault(setup, state, f"{UNINSTALLER} /S changes a {mode} PATH too long for it")
    prefix.set_path(key, kind, value)


STEPS = {"install": install, "upgrade": upgrade, "installed": installed,
         "uninstall": uninstall, "gone": gone, "long": long}


def step(setup, state, what, mode, folder=""):
    """One step of a case; without a later version, an upgrade is the same
    version again."""
    if what == "upgrade" and setup.later is None:
        what = "install"
    folder = {USER: folder_of(setup, "user"), ALL: folder_of(setup, "all")}.get(folder, folder)
    STEPS[what](setup, state, mode, folder)


def run_case(setup, case):
    prefix = setup.prefix
    if case.user_path == ABSENT:
        prefix.delete_path(USER_ENVIRONMENT)
    elif case.user_path is not None:
        prefix.set_path(USER_ENVIRONMENT, "REG_EXPAND_SZ", case.user_path)
    state = State(case.name, {"user": prefix.path(USER_ENVIRONMENT), "all": prefix.path(ENVIRONMENT)})
    say = setup.release.say
    say(f"{setup.name}: {case.name}: the PATHs before: user {state.before['user']}; "
        f"all users {state.before['all']}")
    for each in case.steps:
        step(setup, state, *each)
    say(f"{setup.name}: {case.name}: the PATHs after: user {prefix.path(USER_ENVIRONMENT)}; "
        f"all users {prefix.path(ENVIRONMENT)}")


def run_cases(release, platform, name, later, prefix):
    """Every case of the installer name of the platform, in the prefix."""
    prefix.boot()
    setup = Installer(release, prefix, name, release.path(name), later,
                      windowsfiles.view(platform), windowsfiles.program_files(platform),
                      prefix.echo("LOCALAPPDATA"),
                      lists.listing_of((*lists.declared(release.tree, "windows"), UNINSTALLER)))
    # An entry that begins as the folder does, which must stay.
    prefix.set_path(ENVIRONMENT, "REG_EXPAND_SZ",
                    f"{prefix.system_path()};C:\\matice-other;{folder_of(setup, 'all')}\\bin")
    for case in CASES:
        run_case(setup, case)


def check(release):
    for platform, name in windowsfiles.signed_files(release, "installer"):
        check_installer(release, platform, name)


def check_installer(release, platform, name):
    unpacked = release.scratch / f"{name}.d"
    unpacked.mkdir()
    if release.run(["7z", "x", f"-o{unpacked}", release.path(name)]).returncode == 0:
        release.program(name, unpacked / "matice.exe", unpacked / "THIRD-PARTY-NOTICES.txt")
    else:
        release.fault(name, "does not unpack with 7z")
    later = None
    if shutil.which("makensis") and (unpacked / "matice.exe").is_file():
        later = make_later(release, platform, name, unpacked)
    else:
        release.leave_out(f"the upgrades of {name}, which take makensis to make a later version")
    prefix = windowsfiles.Prefix(release, release.scratch / f"wine-{platform.name}")
    try:
        run_cases(release, platform, name, later, prefix)
    finally:
        prefix.kill()


def make_later(release, platform, name, unpacked):
    """A later version of the installer's own files, as the next release
    would be; None, and the fault, where makensis cannot make it."""
    later = release.scratch / f"later-{name}"
    # Beside the installer's files, 7z gives its plug-ins and its
    # uninstaller, which it calls uninstall.exe.nsis in a signed one.
    names = [n for n in lists.declared(release.tree, "windows") if (unpacked / n).is_file()]
    out = make(unpacked, later, version=versions.later(release.version), arch=platform.name,
               licence=unpacked / "LICENSE", publisher=release.vendor,
               homepage=release.homepage, tree=release.tree,
               names=names, verbosity=1, run=release.run)
    if out.returncode != 0:
        tail = windowsfiles.last_lines(out.stdout, 3).rstrip("\n")
        release.fault(name, f"makensis cannot make a later version of it: {tail}")
        return None
    return later


# The make side.

def file_list(names):
    """tools/installer.nsi's list of the files, for both halves: the text
    of the file that FILELIST names."""
    lines = ["; The files of the staged folder, which both halves name: written by",
             "; tools/release/installer.py.", "!macro files do"]
    for name in names:
        if not re.fullmatch(r"[^\"\\/:*?<>|\0-\x1f]+", name):
            raise ValueError(f"{name}: no name of a file that NSIS and Windows both take")
        lines.append(f'\t!insertmacro ${{do}} "{name.replace("$", "$$")}"')
    lines.append("!macroend")
    return "".join(line + "\n" for line in lines)


def make(staged, out, *, version, arch, licence, publisher, homepage, tree, names=None,
         sign=None, verbosity=2, defines=(), run=subprocess.run):
    """Builds the installer out of the files of the folder staged (names,
    or all of them) with makensis, which prints what -V says: version,
    arch (the platform's name), the licence page's text, the publisher and
    home page for Apps and features, sign the command that signs each
    program it writes, defines further -D's.  makensis's CompletedProcess,
    its output in stdout."""
    with tempfile.TemporaryDirectory() as work:
        listed = Path(work) / "files.nsh"
        if names is None:
            names = windowsfiles.staged_names(staged, lists.declared(tree, "windows"))
        listed.write_text(file_list(names),
                          encoding="utf-8")
        argv = ["makensis", f"-V{verbosity}", f"-DVERSION={version}", f"-DARCH={arch}",
                f"-DFILES={staged}", f"-DFILELIST={listed}", f"-DOUTFILE={out}",
                f"-DLICENCE={licence}", f"-DPUBLISHER={publisher}", f"-DHOMEPAGE={homepage}",
                *([f"-DSIGN={sign}"] if sign else []), *(f"-D{d}" for d in defines),
                str(Path(tree) / "tools/installer.nsi")]
        return run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def main(argv):
    """For shell callers: `installer files FOLDER` prints the list of the
    folder's files that makensis takes as FILELIST."""
    if len(argv) != 2 or argv[0] != "files":
        print("usage: installer files FOLDER", file=sys.stderr)
        return 2
    try:
        tree = Path(__file__).resolve().parents[2]
        sys.stdout.write(file_list(windowsfiles.staged_names(argv[1], lists.declared(tree, "windows"))))
    except (OSError, ValueError) as e:
        print(f"installer: {e}", file=sys.stderr)
        return 1
    return 0
