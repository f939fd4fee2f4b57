"""Which files of a folder are the release's, and their sums.

A release's files are named matice- or matice_, beside matice.json (the
Scoop manifest, whose name Scoop gives the app), SHA256SUMS and its
signature; anything else that a user keeps there, the publisher's
matice.pub or notes, is no part of it.  Of those, SHA256SUMS sums all but
itself and its signature, and the build record lists all but the record
itself, the checksum list and its signature, and the bill of materials,
which names the record.  tools/dist writes the record's list with sums(),
and the checks of a release compare with it.  Names come in C order, the
record's, whatever the caller's locale.

usage: checksums [--files | --summed] DIR
prints the SHA-256, size and name of each file that the record lists; with
--files the name of each file of the release instead, with --summed the
name of each that SHA256SUMS sums.
"""

import hashlib
import os
import re
import sys

LIST = "SHA256SUMS"
SIGNATURE = "SHA256SUMS.minisig"


def files_named(folder, names):
    return [n for n in names if os.path.isfile(os.path.join(folder, n))]


def summed(folder):
    """The files that SHA256SUMS sums: every matice- or matice_ file, and
    matice.json, the Scoop manifest, which Scoop names its app by."""
    try:
        names = sorted((n for n in os.listdir(folder) if re.match(r"matice[-_]|matice\.json$", n)),
                       key=os.fsencode)
    except (FileNotFoundError, NotADirectoryError):
        return []
    return files_named(folder, names)


def release_files(folder):
    """Every file of the release in the folder, the checksum list and its
    signature too."""
    return summed(folder) + files_named(folder, [LIST, SIGNATURE])


def recorded(folder):
    """The files that the build record sums."""
    return [n for n in summed(folder) if not n.endswith((".buildinfo", ".cdx.json"))]


def digest(path, alg="sha256"):
    """The hexadecimal digest of a file by the hash alg."""
    with open(path, "rb") as f:
        return hashlib.file_digest(f, alg).hexdigest()


def sha256(path):
    return digest(path)


def sums(folder):
    """The (sha256, size, name) of each file that the build record sums."""
    return [(digest(os.path.join(folder, n)), os.path.getsize(os.path.join(folder, n)), n)
            for n in recorded(folder)]


def main(argv):
    modes = {"--files": release_files, "--summed": summed}
    mode = argv[0] if argv and argv[0] in modes else None
    folders = argv[1:] if mode else argv
    if len(folders) != 1:
        print("usage: checksums [--files | --summed] DIR", file=sys.stderr)
        return 1
    if mode:
        lines = modes[mode](folders[0])
    else:
        lines = [f"{sha} {size} {name}" for sha, size, name in sums(folders[0])]
    sys.stdout.write("".join(f"{line}\n" for line in lines))
    return 0
