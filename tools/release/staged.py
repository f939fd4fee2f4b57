"""What each kind of archive holds: the list of cmake/files.cmake, which
CMake's install rules of the kind stage, read through CMake itself so that
the list has one reader of its syntax; and how a staged or unpacked folder
differs from it."""

import os
import subprocess
from pathlib import Path


def declared(tree, kind):
    """The paths of the kind's files, as they stand in its archive, in the
    list's order."""
    out = subprocess.run(["cmake", f"-DKIND={kind}", "-P", str(Path(tree) / "cmake/files.cmake")],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise ValueError(out.stderr.strip() or f"cmake/files.cmake has no kind {kind}")
    return out.stdout.split()


def present(folder):
    """The paths of the files below folder, sorted."""
    found = []
    for top, _, files in os.walk(folder):
        for name in files:
            found.append(os.path.relpath(os.path.join(top, name), folder))
    return sorted(found)


def differences(found, expected):
    """What a folder of the paths found lacks of the expected ones, and
    what it holds beyond them, one phrase each."""
    found, expected = set(found), set(expected)
    return ([f"lacks {p}" for p in sorted(expected - found)] +
            [f"holds {p}, which is no file of its kind" for p in sorted(found - expected)])
