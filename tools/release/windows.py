"""The Windows zips, and the make of every Windows file.

A zip is for its user: the program, the README, the licence and the manual
pages as text (cmake/files.cmake's windows kind), and none of the
developers' files.  Its README is the sources', its notices say what the
MinGW-w64 runtime's licences ask, and its program runs under Wine in a
prefix of its own, as the user's check asks.

With --authenticode-ca, the signature on each program verifies
(windowsfiles.signed).

Each platform's build stages the zip's files, signed where a key is given;
the installer (installer.py) and the MSI package (msi.py) are written from
the same staged folder.
"""

from . import build as steps, installer, msi, platforms as lists, staged
from .notices import MINGW_NOTICES
from .windowsfiles import Prefix, signed, unpacked

NEEDS = [("cmake", "cmake"), ("wine", "wine"), ("wineserver", "wine"),
         ("wineboot", "wine"), ("winepath", "wine")]
NEEDS_WITH = {"authenticode_ca": [("osslsigncode", "osslsigncode")]}


def check(release):
    if not release.authenticode_ca:
        release.leave_out("the Authenticode signatures (no --authenticode-ca)")
    elif not release.tsa:
        release.warn(f"{release.name('record')} names no time-stamping authority, "
                     "so the Authenticode signatures lapse with their certificate")
    prefix = Prefix(release, release.scratch / "wine")
    expected = staged.listing_of(staged.declared(release.tree, "windows"))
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
        steps.pack_zip(build, "windows", p.release, archive)
        maintainer = steps.cache_value(folder, "MATICE_MAINTAINER")
        homepage = steps.cache_value(folder, "MATICE_HOMEPAGE")
        make_installer(build, p, files, licence, maintainer, homepage)
        make_msi(build, p, files, maintainer, homepage)


def make_installer(build, p, files, licence, maintainer, homepage):
    """An installer of the files of the zip, its list written from them."""
    out = build.work / steps.name("installer", build, p)
    installer.make(files, out, version=build.version, arch=p.name, licence=licence,
                   publisher=publisher(maintainer), homepage=homepage, tree=build.root,
                   sign=build.sign[0] if build.sign else None, run=steps.runner(build, p.release))
    steps.made(build, out)


def make_msi(build, p, files, maintainer, homepage):
    """The MSI package of the same files, for administrators who deploy
    it."""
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
