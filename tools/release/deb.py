"""The Debian packages: lintian passes each, and its program runs, a
foreign one under qemu-user with the C library of its architecture.  The
package of the build machine's own architecture also shows both manual
pages, and README gives the packages' glibc floor, the latest symbol
version that its program asks for."""

import re

NEEDS = [("lintian", "lintian"), ("dpkg-deb", "dpkg"), ("man", "man-db"),
         ("objdump", "binutils")]
# The page's first heading in each language.
PAGES = {"en": "NAME", "cs": "JMÉNO"}


def lintian_faults(output):
    """The lines of lintian's output that fail a package: its errors,
    warnings, and anything of hardening."""
    return [line.strip(" \t") for line in output.split("\n")
            if re.match(r"[EW]: ", line) or "hardening" in line]


def version_key(text):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", text)]


def glibc_floor(symbols):
    """The latest glibc symbol version in objdump -T's output, or ""."""
    found = set(re.findall(r"GLIBC_([0-9.]*)", symbols))
    return max(found, key=version_key) if found else ""


def emulated(platform, program):
    """The command that runs the platform's packaged program here."""
    return ([f"qemu-{platform.qemu}"] if platform.qemu else []) + [program]


def unpacked(release, platform):
    """The platform's package unpacked, or None."""
    def unpack(path, folder):
        return release.run(["dpkg-deb", "-x", path, folder], stdout=None, stderr=None).returncode == 0
    return release.unpack(release.name("deb", platform), unpack)


def control(release, path, field):
    return release.run(["dpkg-deb", "-f", path, field], stderr=None).stdout.rstrip("\n")


def check_package(release, platform, name):
    path = release.path(name)
    lint = release.run(["lintian", "--display-info", path], merge=True)
    for line in lintian_faults(lint.stdout):
        release.fault(name, f"lintian: {line}")
    folder = unpacked(release, platform)
    if folder is None:
        release.fault(name, "does not unpack")
        return
    program = folder / "usr/bin/matice"
    release.runs(name, emulated(platform, program), "\n")
    release.program(name, program)
    release.publisher(name, control(release, path, "Maintainer"), control(release, path, "Homepage"))


def check_native(release, platform):
    """The manual pages and the glibc floor, of the package that runs here."""
    folder = unpacked(release, platform)
    if folder is None:
        return
    name = release.name("deb", platform)
    for lang, heading in PAGES.items():
        page = release.run(["man", "--warnings", "-L", lang, "matice"],
                           env={"MANPATH": str(folder / "usr/share/man"), "LC_ALL": "C.UTF-8"})
        if page.stderr:
            release.fault(name, f"man -L {lang}: {page.stderr.rstrip(chr(10))}")
        if heading not in page.stdout:
            release.fault(name, f"man -L {lang} shows no page of that language")
    symbols = release.run(["objdump", "-T", folder / "usr/bin/matice"], stderr=None).stdout
    floor = glibc_floor(symbols)
    readme = release.readme()
    if readme and not re.search(f"glibc {floor} or later",
                                readme.read_text(encoding="utf-8", errors="surrogateescape")):
        release.fault(release.name("source"),
                      f"README.md does not give the packages' floor, glibc {floor}")


def check(release):
    for platform, name in release.each("deb"):
        check_package(release, platform, name)
    native = [p for p in release.having("deb") if p.native and not p.toolchain]
    if native:
        check_native(release, native[0])
