"""The Debian packages: lintian passes each, each holds the files of its
list, and its program runs, a foreign one under qemu-user with the C
library of its architecture.  The package of the build machine's own
architecture also shows both manual pages, and README gives the packages'
glibc floor, the latest symbol version that its program asks for.  CPack
makes each, and the RPM of the machine that has one in the same run; each
is held to the list before it is made."""

import io
import re
import tarfile

from . import build as steps, platforms as lists, rpm, staged

NEEDS = [("lintian", "lintian"), ("dpkg-deb", "dpkg"), ("man", "man-db"),
         ("objdump", "binutils")]
# The page's first heading in each language.
PAGES = {"en": "NAME", "cs": "JMÉNO"}


def make_needs(platforms, root):
    # CPack's DEB generator runs file on each file that it packs.
    return [("cpack", "cmake"), ("g++", "g++"), ("file", "file"),
            ("dpkg-shlibdeps", "dpkg-dev"), ("dpkg-deb", "dpkg")] + rpm.MAKE_NEEDS + \
        steps.cross_compilers(lists.having(platforms, "deb"))


def qualified(depends, architecture):
    """A deb's Depends with each package named with its architecture, as
    the bill of materials names a package's needs: comma-separated."""
    needs = []
    for item in depends.split(","):
        words = item.split()
        if words:
            needs.append(" ".join([f"{words[0]}:{architecture}"] + words[1:]))
    return ",".join(needs)


def member(archive_bytes, path):
    """The bytes of the member path of an uncompressed tarball."""
    with tarfile.open(fileobj=io.BytesIO(archive_bytes)) as t:
        return t.extractfile(path).read()


def packed(archive_bytes):
    """The paths of the regular files of an uncompressed tarball."""
    with tarfile.open(fileobj=io.BytesIO(archive_bytes)) as t:
        return [m.name for m in t.getmembers() if m.isfile()]


def make(build):
    debs = [(p, p.release, ["--preset", p.release]) for p in lists.having(build.platforms, "deb")]
    (build.work / "programs").mkdir(exist_ok=True)
    for p, folder in steps.in_turn(build, debs):
        generators = "DEB;RPM" if "rpm" in p.artifacts else "DEB"
        steps.logged(build, p.release, ["cpack", "-G", generators], cwd=folder)
        steps.dynamic(build, p.release)
        deb = steps.name("deb", build, p)
        package = folder / deb
        tree = steps.output(build, ["dpkg-deb", "--fsys-tarfile", package], f"dpkg-deb cannot read {deb}")
        steps.held(build, "deb", deb, staged.below(packed(tree), "usr"))
        steps.made(build, package)
        record_program(build, deb, package, tree, p.release)
        if "rpm" in p.artifacts:
            rpm.made(build, p, folder)


def record_program(build, deb, package, tree, folder):
    """Records the program of the deb, whose files are the tarball tree,
    built in the folder."""
    def field(field):
        return steps.output(build, ["dpkg-deb", "-f", package, field],
                            f"dpkg-deb cannot read {deb}").decode().strip()
    copy = build.work / "programs" / deb
    copy.write_bytes(member(tree, "./usr/bin/matice"))
    steps.program(build, deb, "usr/bin/matice", copy, folder,
                  qualified(field("Depends"), field("Architecture")))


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
    fault = staged.package_fault(folder, release.tree)
    if fault:
        release.fault(name, fault)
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
