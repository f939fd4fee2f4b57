"""The version of a release: the one written in CMakeLists.txt's project(),
which the changelog's latest entry repeats, and the one rule that every
format's version follows from it.

The rule: two or three numbers, without leading zeros.  Windows Installer
compares only the first three fields of a ProductVersion, major and minor
up to 255 and the third up to 65535, so a fourth number, or a larger one,
would make a later release the same version or an earlier one to it; npm
takes exactly three numbers, so a version of two gets a third, 0."""

import re
import sys
from pathlib import Path

LIMITS = (255, 255, 65535)
PROJECT = re.compile(r"^project\(matice VERSION (\S+?)[ )]", re.MULTILINE)


def check(version):
    """Raises ValueError, saying why, for a version that some format of the
    release cannot order."""
    fields = version.split(".")
    if not 2 <= len(fields) <= 3:
        raise ValueError(f"version {version} has {len(fields)} numbers, "
                         "not 2 or 3, which every format can order")
    for field, limit in zip(fields, LIMITS):
        if not re.fullmatch(r"0|[1-9][0-9]*", field):
            raise ValueError(f"version {version}: {field} is no number without leading zeros")
        if int(field) > limit:
            raise ValueError(f"version {version}: {field} is more than {limit}, "
                             "which Windows Installer cannot order")


def of_text(text):
    """The version that CMakeLists.txt's text gives project(), checked."""
    found = PROJECT.search(text)
    if not found:
        raise ValueError("CMakeLists.txt gives no project(VERSION)")
    check(found.group(1))
    return found.group(1)


def of_tree(root):
    """The version of the source tree root."""
    return of_text((Path(root) / "CMakeLists.txt").read_text(encoding="utf-8"))


def npm(version):
    """npm's version: three numbers."""
    check(version)
    return version if version.count(".") == 2 else version + ".0"


def msi(version):
    """Windows Installer's ProductVersion: the version itself, which the
    rule keeps within what it compares."""
    check(version)
    return version


def later(version):
    """The next patch level, later by every format's order: what an
    upgrade test installs over the version."""
    major, minor, patch = npm(version).split(".")
    result = f"{major}.{minor}.{int(patch) + 1}"
    check(result)
    return result


def main(argv):
    """For shell and CMake callers: `version` prints the tree's version,
    `version npm` npm's, `version later` the next patch level's; a version
    after the word is taken instead of the tree's."""
    words = {"npm": npm, "later": later, "check": lambda v: v}
    if len(argv) > 2 or (argv and argv[0] not in words):
        print("usage: version [npm | later | check] [VERSION]", file=sys.stderr)
        return 2
    try:
        given = argv[1] if len(argv) == 2 else of_tree(Path(__file__).resolve().parents[2])
        check(given)
        print(words[argv[0]](given) if argv else given)
    except (OSError, ValueError) as e:
        print(f"version: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
