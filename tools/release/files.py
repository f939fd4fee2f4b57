"""The names of a release's files, and the check of the list: that the folder
holds every file of a release of its version and nothing else of one.

Each file's name follows from the version and its platform: the source
tarball, a deb for each platform with a Debian architecture, the RPM, a
static tarball for each Linux machine, a zip, an installer and an MSI
package for each Windows one, the module with its npm package and its page,
the manifests of winget, Scoop and the AUR, the
build record, the bill of materials, SHA256SUMS, and its signature where
the publisher signs.  A file named as a release's file is (checksums.py says
which) but of no kind here is a fault: it would be summed and published.
Anything else, such as the publisher's matice.pub or a user's notes, is
named once and left alone.
"""

import os
import sys
from pathlib import Path

from . import checksums, platforms, version as versions

NEEDS = []
SUMS = checksums.LIST
SIGNATURE = checksums.SIGNATURE
# The kinds of one file for each platform that gets them, and the order in
# which a Windows platform's three come.
PER_PLATFORM = ("deb", "rpm", "static")
WINDOWS = ("zip", "installer", "msi")


def name_of(kind, version, platform=None):
    """The name of the release's file of the kind, for the platform where
    the kind is one for each."""
    p = platform
    names = {
        "source": lambda: f"matice-{version}.tar.gz",
        "deb": lambda: f"matice_{version}_{p.debian}.deb",
        "rpm": lambda: f"matice-{version}-1.{p.machine}.rpm",
        "static": lambda: f"matice-{version}-{p.name}-linux.tar.gz",
        "zip": lambda: f"matice-{version}-{p.name}.zip",
        "installer": lambda: f"matice-{version}-{p.name}-setup.exe",
        "msi": lambda: f"matice-{version}-{p.name}.msi",
        "module": lambda: f"matice-{version}-{p.name}-{p.system}.wasm",
        "npm": lambda: f"matice-{versions.npm(version)}.tgz",
        "web": lambda: f"matice-{version}-web.zip",
        "winget": lambda: f"matice-{version}-winget.tar.gz",
        # Scoop names the app by its manifest's file.
        "scoop": lambda: "matice.json",
        "aur": lambda: f"matice-{version}-aur.tar.gz",
        "record": lambda: f"matice-{version}.buildinfo",
        "sbom": lambda: f"matice-{version}.cdx.json",
        "sums": lambda: SUMS,
        "signature": lambda: SIGNATURE,
    }
    return names[kind]()


def entries(version, all_platforms, signed=False):
    """(kind, platform or None, name) of every file of a release, in the
    order of the checks; the signature only where signed."""
    def each(kind):
        return [(kind, p, name_of(kind, version, p))
                for p in platforms.having(all_platforms, kind)]
    found = [("source", None, name_of("source", version))]
    for kind in PER_PLATFORM:
        found += each(kind)
    for p in all_platforms:
        found += [(kind, p, name_of(kind, version, p)) for kind in WINDOWS
                  if kind in p.artifacts]
    for kind in ("module", "npm", "web"):
        found += each(kind)
    found += [(kind, None, name_of(kind, version)) for kind in ("winget", "scoop", "aur")]
    found += [(kind, None, name_of(kind, version))
              for kind in ("record", "sbom", "sums") + (("signature",) if signed else ())]
    return found


def names(version, all_platforms):
    """The names of each kind of file of a release, kind -> list, the
    signature's too."""
    found = {}
    for kind, _, name in entries(version, all_platforms, signed=True):
        found.setdefault(kind, []).append(name)
    return found


def judge(expected, files, entries, release_files):
    """What the list check says: the expected names that are no file of the
    folder, and for each entry of the folder that is not expected, whether
    it is a file of a release (a fault) or none (left alone)."""
    missing = [n for n in expected if n not in files]
    strangers = [(n, n in release_files) for n in entries
                 if n not in expected and n != SIGNATURE]
    return missing, strangers


def check(release):
    expected = [name for _, _, name in
                entries(release.version, release.platforms, bool(release.minisign_key))]
    present = sorted(os.listdir(release.dir), key=os.fsencode)
    files = [n for n in present if (release.dir / n).is_file()]
    missing, strangers = judge(expected, files, present, checksums.release_files(release.dir))
    for name in missing:
        release.fault(name, "missing")
    for name, of_a_release in strangers:
        if of_a_release:
            release.fault(name, "is no file of a release")
        else:
            release.say(f"{name}: no part of the release, left alone")


def main(argv):
    """For CMake and shell callers: `files VERSION` prints every file of a
    release of the version for the tree's platforms, the signature's too,
    in the order of the checks, one a line: its kind, the machine that it
    is for (what uname -m prints there) or - for none, and its name."""
    if len(argv) != 1:
        print("usage: files VERSION", file=sys.stderr)
        return 2
    try:
        listed = platforms.load(Path(__file__).resolve().parents[2])
        found = entries(argv[0], listed, signed=True)
    except (OSError, ValueError) as e:
        print(f"files: {e}", file=sys.stderr)
        return 1
    for kind, platform, name in found:
        print(kind, platform.machine if platform else "-", name)
    return 0
