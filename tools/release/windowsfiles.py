"""What the Windows files share: the folder that a Windows program comes
in, the check of an Authenticode signature, the registry's values, and
Wine.  The zips (windows.py), the installers (installer.py) and the MSI
packages (msi.py) take them from here.

With --authenticode-ca, the signature on each Windows program and package
verifies against that certificate (signed()); where the record names a
time-stamping authority, with a time stamp that verifies against --tsa-ca
or the system's CAs; and a copy with one byte changed fails.  osslsigncode
passes a signature whose time stamp fails, so its line on the time stamp
decides.
"""

import os
import re
import shutil
import subprocess
from pathlib import Path

SYSTEM_CAS = "/etc/ssl/certs/ca-certificates.crt"
# The line by which osslsigncode says that a time stamp verifies.
STAMPED = "Timestamp Server Signature verification: ok"
# Where a byte of the copy is changed: past every header, inside the
# signed part of any program or package.
CHANGED_AT = 2000

# The system's environment, whose Path is every user's PATH, the user's
# own, and where a program registers itself for Apps and features.
ENVIRONMENT = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
USER_ENVIRONMENT = r"HKCU\Environment"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# A PATH that is not there: a user may have none, and an uninstall must
# leave none then.
ABSENT = "absent"


def staged_names(folder, declared=()):
    """The names of the files of a staged Windows folder: those of the list
    declared in its order, which the installer and the package keep, then
    any other in C order.  The installer and the MSI put the files of one
    folder, and would put a file of a folder below it beside the others,
    or fail."""
    found = []
    for path in Path(folder).iterdir():
        if path.is_dir():
            raise ValueError(f"{path}: a Windows program's folder holds files alone")
        found.append(path.name)
    first = [n for n in declared if n in found]
    return first + sorted(set(found) - set(first), key=str.encode)


def wide(platform):
    """Is the platform's program a 64-bit one, as its triple says?"""
    return platform.triple.split("-")[0] in ("x86_64", "aarch64")


def program_files(platform):
    """Where the platform's program goes for all users."""
    return r"C:\Program Files" if wide(platform) else r"C:\Program Files (x86)"


def view(platform):
    """The registry view that the platform's programs read and write."""
    return "/reg:64" if wide(platform) else "/reg:32"


def last_lines(text, lines):
    """The last lines of text, as tail -n gives them."""
    return "".join(re.findall(r"[^\n]*\n|[^\n]+$", text)[-lines:])


def tail(text, lines):
    """The last lines of text on one line, each line's end a blank, as a
    fault quotes a tool's last words."""
    return last_lines(text, lines).replace("\n", " ")


def stamped(output):
    """Does osslsigncode verify's output say that the time stamp verifies?"""
    return STAMPED in output.split("\n")


def signed(release, file, program):
    """Said of file: the Authenticode signature on program verifies, with
    a time stamp where the record names an authority, and fails once a
    byte has changed."""
    if not release.authenticode_ca:
        return
    name = Path(program).name
    out = release.run(["osslsigncode", "verify", "-CAfile", release.authenticode_ca,
                       "-TSA-CAfile", release.tsa_ca or SYSTEM_CAS, "-in", program], merge=True)
    if out.returncode != 0:
        release.fault(file, f"the signature on {name} does not verify: {tail(out.stdout, 3)}")
        return
    if release.tsa and not stamped(out.stdout):
        release.fault(file, f"the signature on {name} has no time stamp that verifies")
    changed = release.scratch / "changed.exe"
    shutil.copyfile(program, changed)
    with open(changed, "r+b") as f:
        f.seek(CHANGED_AT)
        f.write(b"\1")
    if release.run(["osslsigncode", "verify", "-CAfile", release.authenticode_ca,
                    "-in", changed]).returncode == 0:
        release.fault(file, f"the signature on {name} verifies a changed copy")


def signed_files(release, kind):
    """(platform, name) of each platform's file of the kind, an installer
    or a package, that the release holds, once its header is said and its
    signature checked."""
    for platform in release.having(kind):
        name = release.name(kind, platform)
        release.header(name)
        if release.has(name):
            signed(release, name, release.path(name))
            yield platform, name


def path_of(query):
    """The Path of reg query's output as "TYPE VALUE", or ABSENT."""
    for line in query.replace("\r", "").split("\n"):
        found = re.match(r" *Path *(REG_[A-Z_]*) *(.*)", line)
        if found:
            return f"{found[1]} {found[2]}"
    return ABSENT


def value_of(path):
    """The value of a PATH in path_of's form: what follows its type."""
    return path.split(" ", 1)[-1]


def exported(text):
    """The values of reg export's text, each as "NAME TYPE DATA": the
    strings and numbers that a registration holds."""
    values = []
    for line in text.replace("\r", "").split("\n"):
        found = re.fullmatch(r'"([^"]*)"="(.*)"', line)
        if found:
            line = f"{found[1]} REG_SZ {found[2]}"
        else:
            found = re.fullmatch(r'"([^"]*)"=dword:(.*)', line)
            if not found:
                continue
            line = f"{found[1]} REG_DWORD 0x{found[2]}"
        values.append(line.replace("\\\\", "\\").replace('\\"', '"'))
    return values


class Prefix:
    """One Windows under Wine, in a prefix of its own: its registry, its
    programs and its folders.  What Wine's programs print goes through,
    unless a method reads it."""

    def __init__(self, release, prefix):
        self.release = release
        self.prefix = Path(prefix)
        self.env = {"WINEPREFIX": str(self.prefix)}

    def run(self, *argv, **kw):
        kw.setdefault("stdout", None)
        kw.setdefault("stderr", None)
        return self.release.run(argv, env=self.env, **kw)

    def out(self, *argv):
        """What the command prints, its status aside."""
        return self.run(*argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout

    def boot(self):
        self.run("wineboot", "-i", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait(self):
        """Until every program of the prefix has ended."""
        self.run("wineserver", "-w")

    def kill(self):
        self.run("wineserver", "-k", stderr=subprocess.DEVNULL)

    def silently(self, program, *argv):
        """Runs an installer or uninstaller silently, to its end: an
        uninstaller returns at once and goes on from a copy of itself."""
        self.run("wine", program, "/S", *argv)
        self.wait()

    def unix(self, folder):
        """The Unix path of a Windows folder."""
        return Path(self.out("winepath", "-u", folder).rstrip("\n"))

    def echo(self, variable):
        """The value of an environment variable, as a console sees it."""
        return self.out("wine", "cmd", "/c", "echo", f"%{variable}%").replace("\r", "").rstrip("\n")

    def runs(self, file, *argv):
        """The user's check of the program that argv starts under Wine."""
        self.release.runs(file, ["wine", *argv], "\r\n", env=self.env)

    def path(self, key):
        """The Path of the environment key, as path_of gives it."""
        return path_of(self.out("wine", "reg", "query", key, "/v", "Path", "/reg:64"))

    def set_path(self, key, kind, value):
        self.run("wine", "reg", "add", key, "/v", "Path", "/t", kind, "/f", "/reg:64",
                 "/d", value, stdout=subprocess.DEVNULL)

    def delete_path(self, key):
        self.run("wine", "reg", "delete", key, "/v", "Path", "/f",
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def system_path(self):
        """The system PATH's value alone."""
        found = self.path(ENVIRONMENT)
        return "" if found == ABSENT else value_of(found)

    def query(self, key, name, view):
        """What reg query prints of the value name of key."""
        return self.out("wine", "reg", "query", key, "/v", name, view).replace("\r", "")

    def has(self, key, view):
        return self.run("wine", "reg", "query", key, view, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode == 0

    def registration(self, key, view):
        """The values of the key, as exported() gives them.  reg export
        writes UTF-16, where reg query would print in the console's code
        page, which has no room for most names."""
        out = self.release.scratch / "registration.reg"
        out.unlink(missing_ok=True)
        self.run("wine", "reg", "export", key, out, view, "/y",
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return exported(out.read_bytes().decode("utf-16"))
        except (OSError, UnicodeError):
            return []

    def programs(self):
        """The lines of Wine's list of programs, that of Apps and features."""
        return self.out("wine", "uninstaller", "--list").replace("\r", "").split("\n")


def registers(release, prefix, file, before, key, view, version, *values):
    """Said of file, each fault after before: the registration under key
    holds what Apps and features shows, of the version, and each further
    value, "NAME TYPE DATA".  Its values, for further checks."""
    held = prefix.registration(key, view)
    for value in ("DisplayName REG_SZ matice", f"DisplayVersion REG_SZ {version}",
                  f"Publisher REG_SZ {release.vendor}",
                  f"URLInfoAbout REG_SZ {release.homepage}", *values):
        if value not in held:
            release.fault(file, f"{before}does not register {value}")
    return held


def leaves(path):
    """What is left in and of path, as find lists it, on one line: each
    path, then what a folder holds, in the order of its entries."""
    found = []

    def walk(path):
        found.append(path)
        if os.path.isdir(path) and not os.path.islink(path):
            for entry in os.scandir(path):
                walk(entry.path)
    if os.path.lexists(path):
        walk(str(path))
    return "".join(f"{p} " for p in found)


def unzip(release):
    """How Release.unpack unpacks a zip, its complaints let through."""
    def how(path, folder):
        return release.run(["cmake", "-E", "tar", "xf", path], cwd=folder,
                           stdout=None, stderr=None).returncode == 0
    return how


def unpacked(release, platform):
    """The folder of the platform's zip, unpacked once for the checks of
    the zip and of the MSI, which holds the same files; None where the zip
    is missing or does not unpack."""
    folder = release.unpack(release.name("zip", platform), unzip(release))
    return folder / f"matice-{release.version}-{platform.name}" if folder else None
