"""The Windows zips, and what the Windows files share: the folder that a
Windows program comes in, the check of an Authenticode signature, and Wine.

A zip is for its user: the program, the README, the licence and the manual
pages as text (cmake/files.cmake's windows kind), and none of the
developers' files.  Its README is the sources', its notices say what the
MinGW-w64 runtime's licences ask, and its program runs under Wine in a
prefix of its own, as the user's check asks.

With --authenticode-ca, the signature on each Windows program and package
verifies against that certificate (signed()); where the record names a
time-stamping authority, with a time stamp that verifies against --tsa-ca
or the system's CAs; and a copy with one byte changed fails.  osslsigncode
passes a signature whose time stamp fails, so its line on the time stamp
decides.

Each platform's build stages the zip's files, signed where a key is given;
the installer (installer.py) and the MSI package (msi.py) are written from
the same staged folder.
"""

import re
import shutil
import subprocess
from pathlib import Path

from . import build as steps, platforms as lists
from .checking import MINGW_NOTICES, declared, listing_of

NEEDS = [("cmake", "cmake"), ("wine", "wine"), ("wineserver", "wine"),
         ("wineboot", "wine"), ("winepath", "wine")]
NEEDS_WITH = {"authenticode_ca": [("osslsigncode", "osslsigncode")]}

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


def leaves(release, path):
    """What is left in and of path, as find lists it, on one line."""
    return release.run(["find", path]).stdout.replace("\n", " ")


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


def check(release):
    if not release.authenticode_ca:
        release.leave_out("the Authenticode signatures (no --authenticode-ca)")
    elif not release.tsa:
        release.warn(f"{release.name('record')} names no time-stamping authority, "
                     "so the Authenticode signatures lapse with their certificate")
    prefix = Prefix(release, release.scratch / "wine")
    expected = listing_of(declared(release.tree, "windows"))
    try:
        for platform in release.having("zip"):
            check_zip(release, prefix, platform, expected)
    finally:
        prefix.kill()


def check_zip(release, prefix, platform, expected):
    name = release.name("zip", platform)
    release.header(name)
    if not release.has(name):
        return
    folder = unpacked(release, platform)
    if folder is None:
        release.fault(name, "does not unpack")
        return
    found = release.listing(folder)
    if found != expected:
        release.fault(name, f"holds {found}")
    release.same_readme(name, folder / "README.md")
    release.notices(name, folder / "THIRD-PARTY-NOTICES.txt", MINGW_NOTICES)
    release.program(name, folder / "matice.exe", folder / "THIRD-PARTY-NOTICES.txt")
    if not (folder / "matice.exe").is_file():
        return
    signed(release, name, folder / "matice.exe")
    prefix.runs(name, folder / "matice.exe")


# The make side.

def mingw_package(triple):
    """Debian's package of a MinGW-w64 compiler: x86_64-w64-mingw32 is in
    g++-mingw-w64-x86-64-posix."""
    return f"g++-mingw-w64-{triple.split('-')[0].replace('_', '-')}-posix"


def make_needs(platforms, root):
    # CMake renders the manual pages as text with groff.
    return [(f"{p.triple}-g++-posix", mingw_package(p.triple))
            for p in lists.having(platforms, "zip")] + [
        ("groff", "groff-base"), ("makensis", "nsis"),
        # wixl builds the MSI packages, msibuild adds what wixl cannot.
        ("wixl", "wixl"), ("msibuild", "msitools")]


def licence_page(text):
    """The installers' licence page, which wraps the text itself: each
    paragraph of LICENSE on one line, each ended by a blank line, in
    Windows' line ends."""
    paragraphs = [p for p in text.strip("\n").split("\n\n") if p.strip("\n")]
    return "".join(p.strip("\n").replace("\n", " ") + "\r\n\r\n" for p in paragraphs)


def publisher(maintainer):
    """The publisher's name, without the address."""
    return maintainer.split(" <")[0]


def make(build):
    windows = steps.in_turn(build, [(p, p.release, ["--preset", p.release])
                                    for p in lists.having(build.platforms, "zip")])
    if build.sign is None:
        build.say("tools/dist: MATICE_AUTHENTICODE_CERT and MATICE_AUTHENTICODE_KEY are "
                  "not set, so nothing for Windows is signed")
    licence = build.work / "licence.txt"
    licence.write_bytes(licence_page((build.root / "LICENSE").read_text(encoding="utf-8"))
                        .encode("utf-8"))
    for p, folder in windows:
        steps.notices(build, p.release, folder / "THIRD-PARTY-NOTICES.txt")
        archive = steps.top("zip", build, p)
        files = steps.stage(build, p.release, archive)
        program = files / "matice.exe"
        if build.sign:
            steps.logged(build, p.release, [*build.sign, program])
        steps.program(build, steps.name("zip", build, p), f"{archive}/matice.exe", program, p.release)
        steps.program(build, steps.name("installer", build, p), "matice.exe", program, p.release)
        steps.pack_zip(build, p.release, archive)
        maintainer = steps.cache_value(folder, "MATICE_MAINTAINER")
        homepage = steps.cache_value(folder, "MATICE_HOMEPAGE")
        make_installer(build, p, files, licence, maintainer, homepage)
        make_msi(build, p, files, maintainer, homepage)


def make_installer(build, p, files, licence, maintainer, homepage):
    """An installer of the files of the zip, its list written from them."""
    # installer.py takes this module's tables, so it comes in when used.
    from . import installer
    out = build.work / steps.name("installer", build, p)
    installer.make(files, out, version=build.version, arch=p.name, licence=licence,
                   publisher=publisher(maintainer), homepage=homepage, tree=build.root,
                   sign=build.sign[0] if build.sign else None, run=steps.runner(build, p.release))
    steps.made(build, out)


def make_msi(build, p, files, maintainer, homepage):
    """The MSI package of the same files, for administrators who deploy
    it."""
    from . import msi
    out = build.work / steps.name("msi", build, p)
    try:
        msi.package(files, out, p.name, build.version, publisher(maintainer), homepage,
                    int(build.env["SOURCE_DATE_EPOCH"]), build.root,
                    run=steps.runner(build, p.release))
    except ValueError as e:
        raise steps.Failure(f"{out.name}: {e}")
    if build.sign:
        steps.logged(build, p.release, [*build.sign, out])
    steps.program(build, out.name, "matice.exe", files / "matice.exe", p.release)
    steps.made(build, out)
