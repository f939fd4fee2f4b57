"""What the checks of several kinds do with the files of a release: unpack
a tarball, and compare two files byte for byte."""

import subprocess


def untar(path, folder):
    """Unpacks the tarball path into folder; whether tar could."""
    return subprocess.run(["tar", "-xzf", str(path), "-C", str(folder)]).returncode == 0


def same_bytes(a, b):
    """Whether the files a and b hold the same bytes; a missing one holds
    none."""
    try:
        with open(a, "rb") as f, open(b, "rb") as g:
            while True:
                x, y = f.read(1 << 20), g.read(1 << 20)
                if x != y:
                    return False
                if not x:
                    return True
    except OSError:
        return False
