"""The AUR's packages: matice-V-aur.tar.gz holds, each in a folder of its
name, the PKGBUILD and .SRCINFO of matice-bin, the released static
programs for four of Arch Linux's machines, and of matice, built with
CMake from the source tarball, with its tests in check().  Each folder is
what goes into the package's own repository of the AUR.  Each package
holds /usr/bin/matice, both manual pages, and the licence under
/usr/share/licenses/.

.SRCINFO is what makepkg --printsrcinfo writes of the PKGBUILD: both are
written here from one description of the package, and CI holds the one to
makepkg's output of the other.

The check: the tarball holds exactly what these would write from the
release's own files.
"""

from . import build as steps, manifests

NEEDS = []
LICENSE = "ISC"
# Arch Linux's name of each machine that matice-bin is for, and the
# release's name of its static program's machine.
MACHINES = {"x86_64": "x86_64", "i686": "i686", "aarch64": "aarch64", "armv7h": "armv7l"}
# makepkg's hash algorithms, in the order in which it writes their sums.
HASHES = ("ck", "md5", "sha1", "sha224", "sha256", "sha384", "sha512", "b2")
# The fields of a .SRCINFO in makepkg's order: those of one value, those
# of many, and those of many that a machine may have its own of.
SINGLE = ("pkgdesc", "pkgver", "pkgrel", "epoch", "url", "install", "changelog")
MULTIPLE = ("arch", "groups", "license", "checkdepends", "makedepends", "depends",
            "optdepends", "provides", "conflicts", "replaces", "noextract", "options",
            "backup", "source", "validpgpkeys", *(f"{h}sums" for h in HASHES))
PER_MACHINE = ("source", "provides", "conflicts", "depends", "replaces", "optdepends",
               "makedepends", "checkdepends", *(f"{h}sums" for h in HASHES))

# What both packages install, from where the package's build leaves it.
BIN_PACKAGE = """\
package() {
	case $CARCH in
%s	esac
	install -Dm755 matice "$pkgdir/usr/bin/matice"
	install -Dm644 matice.1 "$pkgdir/usr/share/man/man1/matice.1"
	install -Dm644 matice.cs.1 "$pkgdir/usr/share/man/cs/man1/matice.1"
	install -Dm644 LICENSE "$pkgdir/usr/share/licenses/$pkgname/LICENSE"
	install -Dm644 THIRD-PARTY-NOTICES "$pkgdir/usr/share/licenses/$pkgname/THIRD-PARTY-NOTICES"
}
"""
SOURCE_FUNCTIONS = """\
build() {
	cmake -B build -S "matice-$pkgver" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build build
}

check() {
	ctest --test-dir build --output-on-failure
}

package() {
	DESTDIR="$pkgdir" cmake --install build
	install -Dm644 "matice-$pkgver/LICENSE" "$pkgdir/usr/share/licenses/$pkgname/LICENSE"
}
"""


def make_needs(platforms, root):
    return [("gzip", "gzip")]


def quoted(value):
    """A word of the shell that is value, in single quotes."""
    return "'" + value.replace("'", "'\\''") + "'"


def pkgbuild(maintainer, fields, functions):
    """The PKGBUILD of the fields, (name, value or list) in order, and the
    text of its functions."""
    lines = [f"# Maintainer: {maintainer}"]
    for name, value in fields:
        if isinstance(value, (list, tuple)):
            lines.append(f"{name}=({' '.join(quoted(v) for v in value)})")
        else:
            lines.append(f"{name}={quoted(value)}")
    return "\n".join(lines) + "\n\n" + functions


def srcinfo(fields):
    """The .SRCINFO that makepkg --printsrcinfo writes of a PKGBUILD of
    one package with the fields."""
    values = dict(fields)
    lines = [f"pkgbase = {values['pkgname']}"]

    def attribute(name):
        value = values.get(name)
        if value is None:
            return
        for each in value if isinstance(value, (list, tuple)) else [value]:
            lines.append(f"\t{name} = {each}")

    for name in (*SINGLE, *MULTIPLE):
        attribute(name)
    for machine in values["arch"]:
        if machine != "any":
            for name in PER_MACHINE:
                attribute(f"{name}_{machine}")
    lines += ["", f"pkgname = {values['pkgname']}"]
    return "\n".join(lines) + "\n"


def common(facts, name):
    page = manifests.source_file(facts, "man/matice.1")
    return [("pkgname", name), ("pkgver", facts.version), ("pkgrel", "1"),
            ("pkgdesc", manifests.sentence(manifests.summary(page))),
            ("arch", list(MACHINES)), ("url", facts.homepage), ("license", [LICENSE])]


def binary_fields(facts):
    """matice-bin: the static program of each machine, as released."""
    platforms = {p.name: p for p in facts.having("static")}
    fields = common(facts, "matice-bin") + [
        ("provides", ["matice"]), ("conflicts", ["matice"]),
        # The programs are the released ones, byte for byte.
        ("options", ["!strip", "!debug"])]
    for machine, name in MACHINES.items():
        archive = facts.name("static", platforms[name])
        fields.append((f"source_{machine}", [facts.url(archive)]))
        fields.append((f"sha256sums_{machine}", [facts.sha256(archive)]))
    return fields


def binary_functions(facts):
    platforms = {p.name: p for p in facts.having("static")}
    cases = "".join(f'\t{machine}) cd "{manifests.top(facts.name("static", platforms[name]))}" ;;\n'
                    for machine, name in MACHINES.items())
    return BIN_PACKAGE % cases


def source_fields(facts):
    """matice: built from the source tarball, its tests run."""
    archive = facts.name("source")
    return common(facts, "matice") + [
        ("depends", ["gcc-libs", "glibc"]), ("makedepends", ["cmake", "gtest"]),
        ("checkdepends", ["python"]), ("conflicts", ["matice-bin"]),
        ("source", [facts.url(archive)]), ("sha256sums", [facts.sha256(archive)])]


def texts(facts):
    """The packages' files, path in the tarball -> text."""
    found = {}
    for name, fields, functions in (("matice-bin", binary_fields(facts), binary_functions(facts)),
                                    ("matice", source_fields(facts), SOURCE_FUNCTIONS)):
        found[f"{name}/PKGBUILD"] = pkgbuild(facts.maintainer, fields, functions)
        found[f"{name}/.SRCINFO"] = srcinfo(fields)
    return found


def write(facts, out):
    return manifests.write_tarball("aur", texts, facts, out)


def make(build):
    """After every other kind, whose files it hashes."""
    steps.made(build, write(manifests.of_build(build), build.work))


def check(release):
    manifests.check_tarball(release, "aur", texts)


def main(argv):
    return manifests.main(argv, "aur", write)
