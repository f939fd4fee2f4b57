"""SHA256SUMS: each file that it lists has its sum, as sha256sum -c finds,
and it lists exactly the files that it must sum (checksums.summed)."""

import os
import re

from . import checksums

NEEDS = []
LINE = re.compile(r"\\?([0-9a-fA-F]{64}) [ *](.*)")


def listed(text):
    """The names of the list's lines, as a user's sed of the sums leaves
    them; a line that is no sum stays whole."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [re.sub(r"^[0-9a-f]*  ", "", line) for line in lines]


def sums_of(text):
    """The (sha256, name) of each line that sha256sum -c takes."""
    return [(m.group(1).lower(), m.group(2)) for m in map(LINE.fullmatch, text.split("\n")) if m]


def unmatched(folder, sums):
    """The names whose file is missing or has another sum, in the list's order."""
    bad = []
    for sha, name in sums:
        path = os.path.join(folder, name)
        try:
            ok = checksums.digest(path) == sha
        except OSError:
            ok = False
        if not ok:
            bad.append(name)
    return bad


def words(names):
    return "".join(f"{n} " for n in sorted(names, key=os.fsencode))


def check(release):
    name = release.name("sums")
    release.header(name)
    if not release.has(name):
        return
    text = release.path(name).read_text(encoding="utf-8", errors="surrogateescape")
    for file in unmatched(release.dir, sums_of(text)):
        release.fault(file, f"does not match {name}")
    names, present = words(listed(text)), words(checksums.summed(release.dir))
    if names != present:
        release.fault(name, f"lists {names}; the folder holds {present}")
