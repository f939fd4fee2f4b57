"""The MSI packages, for administrators who deploy matice: their build from
a staged folder, and their check.

package() builds one: tools/msi.wxs through wixl, with the <File> rows of
the staged folder's files (rows()), the system PATH added with msibuild,
which wixl cannot write, and the result made reproducible by
msinormalise.  The UpgradeCode of each
platform is the same for every version, so that a later version finds and
replaces an earlier one; the ProductCode is new for each version and
platform alone, as a major upgrade wants.  The component's GUID is named
by what it installs (component_guid()), as Windows Installer's component
rules ask: a file added, taken out or renamed, another key path or another
folder is another component, while a later version of the same files is
the same component.

The check: the signature (windowsfiles.signed); msiextract unpacks the
windows kind's files, the program the zip's own; the ProductVersion is the
version rule's.  Under Wine, in a prefix of its own, msiexec installs it silently
into Program Files or INSTALLDIR, with the folder first on the system PATH
and its registration; a later version by the version rule, made from its
files by package(), replaces it, the release then refuses to go back, and
the uninstall leaves nothing and the PATH as it was.
"""

import html
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid
from dataclasses import dataclass
from pathlib import Path
from xml.sax.saxutils import quoteattr

from . import msinormalise, staged, version as versions, windowsfiles
from .archives import same_bytes
from .notices import MINGW_NOTICES

NEEDS = [("msiextract", "msitools"), ("msiinfo", "msitools"), ("wine", "wine"),
         ("wineserver", "wine"), ("wineboot", "wine"), ("winepath", "wine")]

# The component's key path: the file by which Windows Installer tells
# whether the component is installed.
KEY = "matice.exe"


@dataclass(frozen=True)
class Arch:
    """What an MSI package differs in by platform.  The UpgradeCode must
    never change: it is how a later version finds an earlier one."""
    upgrade: str
    machine: str
    program_files: str
    win64: str


ARCHES = {
    "win64": Arch("4A4111B5-F960-4708-BAD9-3B02434814CA", "x64", "ProgramFiles64Folder", "yes"),
    "win32": Arch("EADE39D1-3D36-4C7B-A526-95ACD0F0E14F", "x86", "ProgramFilesFolder", "no"),
}


def product_code(arch, version, name):
    """A ProductCode of "*" would be new at every build; this one is new
    for each version and platform alone."""
    return str(uuid.uuid5(uuid.UUID(arch.upgrade), f"matice {version} {name}")).upper()


def file_id(name):
    """An identifier for the file name, as the File table's key wants one:
    letters, digits, "_" and ".", not beginning with a digit or "."."""
    found = re.sub(r"[^A-Za-z0-9_.]", "_", name)
    return found if re.match(r"[A-Za-z_]", found) else "_" + found


def rows(names):
    """tools/msi.wxs's <File> rows of the files names, as the text of the
    include file that its Files names."""
    ids = [file_id(n) for n in names]
    if len(set(ids)) != len(ids):
        raise ValueError(f"two files of {' '.join(names)} would have one identifier")
    if KEY not in names:
        raise ValueError(f"the files hold no {KEY}, the component's key path")
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             "<!-- The files of the staged folder: written by tools/release/msi.py. -->",
             '<Include xmlns="http://schemas.microsoft.com/wix/2006/wi">']
    for name, id in zip(names, ids):
        key = ' KeyPath="yes"' if name == KEY else ""
        lines.append(f"  <File Id={quoteattr(id)} Name={quoteattr(name)} "
                     f"Source={quoteattr(name)}{key}/>")
    lines.append("</Include>")
    return "".join(line + "\n" for line in lines)


def component_guid(arch, names):
    """The GUID of the component that installs the files names into the
    platform's Program Files\\matice, KEY its key path: named by those
    alone, so that it changes when one of them does, and not when a file's
    bytes change."""
    held = [arch.program_files + "\\matice", f"key {KEY}", *sorted(names, key=str.encode)]
    return str(uuid.uuid5(uuid.UUID(arch.upgrade), "\n".join(held))).upper()


def source(tree, publisher, homepage):
    """tools/msi.wxs with the publisher and the home page put in: wixl
    0.101 takes nothing but ASCII in a -D, and the publisher may be a
    Czech name."""
    text = (Path(tree) / "tools/msi.wxs").read_text(encoding="utf-8")
    for name, value in ("Publisher", publisher), ("Homepage", homepage):
        text = text.replace(f"$(var.{name})", html.escape(value))
    return text


# wixl stops on <Environment>, so the PATH is a table of its own, which the
# actions in tools/msi.wxs carry out.  The folder goes first in the system
# PATH ("[INSTALLDIR];[~]"): with "[~];" first, Wine's Installer left a ";"
# behind at the uninstall, and the next install then put an empty entry
# before the folder, where Wine's cmd stops looking.  "=-*" sets it at the
# install, removes it at the uninstall, in the system's environment.  An
# UPDATE of a table here would reorder its rows from one run to the next,
# so the sequence is wixl's alone.
ENVIRONMENT_TABLE = ("CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL,\n"
                     "    `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE,\n"
                     "    `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)")
PATH_ROW = ("INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`)\n"
            "    VALUES ('PATH', '=-*PATH', '[INSTALLDIR];[~]', 'matice')")


def package(files, out, name, version, publisher, homepage, epoch, tree, run=subprocess.run,
            normalise=msinormalise.normalise):
    """Builds the MSI package out of the files of the folder files, for the
    platform name, of the version; epoch gives every time in it.  Raises
    CalledProcessError where a tool fails, ValueError where the folder
    cannot be one component or wixl's package is not as normalise knows
    it."""
    arch = ARCHES[name]
    names = windowsfiles.staged_names(files, staged.declared(tree, "windows"))
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        # The cabinet stores each file's time from the disk.
        for each in names:
            shutil.copy2(Path(files) / each, work / each)
            os.utime(work / each, (epoch, epoch))
        (work / "matice.wxs").write_text(source(tree, publisher, homepage), encoding="utf-8")
        (work / "files.wxi").write_text(rows(names), encoding="utf-8")
        defines = {"Version": versions.msi(version), "ProductCode": product_code(arch, version, name),
                   "UpgradeCode": arch.upgrade, "ComponentGuid": component_guid(arch, names),
                   "ProgramFiles": arch.program_files, "Win64": arch.win64, "Files": "files.wxi"}
        built = work / "out.msi"
        run(["wixl", "-a", arch.machine, *(a for k, v in defines.items() for a in ("-D", f"{k}={v}")),
             "-o", built, "matice.wxs"], cwd=work, check=True)
        for query in ENVIRONMENT_TABLE, PATH_ROW:
            run(["msibuild", built, "-q", query], check=True)
        try:
            normalise(built, epoch)
        except msinormalise.Unexpected as e:
            raise ValueError(f"{built.name}: {e}")
        shutil.move(built, out)


# How the package's main is called: release.msi.
PROG = "msi"


def main(argv):
    """msi FILES OUT.msi ARCH VERSION PUBLISHER HOMEPAGE, with
    SOURCE_DATE_EPOCH for every time in it."""
    usage = f"usage: {PROG} FILES OUT.msi ARCH VERSION PUBLISHER HOMEPAGE"
    if len(argv) != 6:
        print(usage, file=sys.stderr)
        return 2
    files, out, name, version, publisher, homepage = argv
    if name not in ARCHES:
        print(f"{PROG}: no such architecture: {name}", file=sys.stderr)
        return 2
    try:
        package(files, Path(out).resolve(), name, version, publisher, homepage,
                int(os.environ["SOURCE_DATE_EPOCH"]), Path(__file__).resolve().parents[2])
    except (subprocess.CalledProcessError, ValueError, OSError, KeyError) as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    return 0


# The check.

def product_version(exported):
    """The ProductVersion of msiinfo export's Property table, or None."""
    for line in exported.replace("\r", "").split("\n"):
        if line.startswith("ProductVersion\t"):
            return line.split("\t", 1)[1]
    return None


def products(listed):
    """The ProductCodes of the lines of Wine's list of programs that are
    matice's."""
    return [m[1] for m in (re.fullmatch(r"(\{[-0-9A-F]*\})\|\|\|matice", line) for line in listed) if m]


def check(release):
    for platform, name in windowsfiles.signed_files(release, "msi"):
        check_msi(release, platform, name)


def check_msi(release, platform, name):
    extracted = release.scratch / f"{name}.d"
    extracted.mkdir()
    if release.run(["msiextract", release.path(name)], cwd=extracted).returncode != 0:
        release.fault(name, "does not unpack with msiextract")
        return
    declared = staged.declared(release.tree, "windows")
    found = sorted((p.name for p in extracted.rglob("*") if p.is_file()), key=str.encode)
    if found != sorted((Path(p).name for p in declared), key=str.encode):
        release.fault(name, f"holds {''.join(n + ' ' for n in found)}")
    programs = sorted(extracted.rglob("matice.exe"))
    if not programs:
        return
    folder = programs[0].parent
    zipped = windowsfiles.unpacked(release, platform)
    if zipped and (zipped / "matice.exe").is_file() and \
            not same_bytes(folder / "matice.exe", zipped / "matice.exe"):
        release.fault(name, f"holds another matice.exe than {release.name('zip', platform)}")
    release.same_readme(name, folder / "README.md")
    release.notices(name, folder / "THIRD-PARTY-NOTICES.txt", MINGW_NOTICES)
    release.program(name, folder / "matice.exe", folder / "THIRD-PARTY-NOTICES.txt")
    if product_version(release.run(["msiinfo", "export", release.path(name), "Property"]).stdout) \
            != versions.msi(release.version):
        release.fault(name, f"is not of version {release.version}")

    later = None
    if shutil.which("wixl"):
        later = release.scratch / f"later-{name}"
        try:
            package(folder, later, platform.name, versions.later(release.version), release.vendor,
                    release.homepage, 0, release.tree, run=release.run)
        except (subprocess.CalledProcessError, ValueError, OSError):
            release.fault(name, "cannot be made again at a later version")
            later = None
    else:
        release.leave_out(f"the upgrade of {name}, which takes wixl to make a later version")
    prefix = windowsfiles.Prefix(release, release.scratch / f"wine-{name}")
    try:
        prefix.boot()
        before = prefix.system_path()
        release.say(f"{name}: the PATH before: {before}")
        expected = staged.listing_of(declared)
        here = Install(release, prefix, name, windowsfiles.view(platform), expected, before)
        msi_case(here, windowsfiles.program_files(platform) + "\\matice", later)
        msi_case(here, "C:\\tools\\matice", None, "INSTALLDIR=C:\\tools\\matice")
        release.say(f"{name}: the PATH after: {prefix.system_path()}")
    finally:
        prefix.kill()


@dataclass(frozen=True)
class Install:
    """What the cases of one package share: the release, the prefix, the
    package's name, its registry view, the listing of its folder, and the
    system PATH before it."""
    release: object
    prefix: object
    name: str
    view: str
    files: str
    before: str


def msi_case(here, folder, later, *args):
    """msiexec /i with args puts the package into folder; the later version,
    where there is one, replaces it and refuses the release; msiexec /x
    takes whichever is installed."""
    release, prefix, name = here.release, here.prefix, here.name
    package, entry = release.path(name), folder + "\\"
    unix = prefix.unix(folder)
    said = " ".join(args)
    prefix.run("wine", "msiexec", "/i", package, "/qn", *args)
    prefix.wait()
    if prefix.system_path() != f"{entry};{here.before}":
        release.fault(name, f"msiexec /i {said} leaves the PATH {prefix.system_path()}")
    found = release.listing(unix)
    if found != here.files:
        release.fault(name, f"msiexec /i {said} puts {found} into {folder}")
    prefix.runs(name, "cmd", "/c", "matice")
    codes = products(prefix.programs())
    if len(codes) != 1:
        release.fault(name, f"is in Wine's list of programs {len(codes)} times")
    windowsfiles.registers(release, prefix, name, "", f"{windowsfiles.UNINSTALL}\\{codes[0] if codes else ''}",
                      here.view, release.version)
    if later:
        prefix.run("wine", "msiexec", "/i", later, "/qn")
        prefix.wait()
        listed = sum("matice" in line for line in prefix.programs())
        if not (listed == 1 and prefix.system_path() == f"{entry};{here.before}"
                and (unix / "matice.exe").is_file()):
            release.fault(name, f"an upgrade to {versions.later(release.version)} leaves {listed} "
                                f"registrations, the PATH {prefix.system_path()}")
        status = prefix.run("wine", "msiexec", "/i", package, "/qn").returncode
        prefix.wait()
        if status == 0:
            release.fault(name, "installs over a later version")
        prefix.run("wine", "msiexec", "/x", later, "/qn")
    else:
        prefix.run("wine", "msiexec", "/x", package, "/qn")
    prefix.wait()
    if unix.exists():
        release.fault(name, f"msiexec /x leaves {windowsfiles.leaves(unix)}")
    if prefix.system_path() != here.before:
        release.fault(name, f"msiexec /x leaves the PATH {prefix.system_path()}")
    if any("matice" in line for line in prefix.programs()):
        release.fault(name, "msiexec /x leaves it in Wine's list of programs")
