"""What each kind of archive holds: the list of cmake/files.cmake, which
CMake's install rules of the kind stage, read through CMake itself so that
the list has one reader of its syntax."""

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

