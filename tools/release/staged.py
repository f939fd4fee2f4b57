"""What each kind of archive holds: the list of cmake/files.cmake, which
CMake's install rules of the kind stage, read through CMake itself so that
the list has one reader of its syntax.  The packers hold what they pack to
it, and the checks what they unpack."""

import functools
import os
import shutil
import stat
import subprocess
from pathlib import Path


@functools.cache
def entries(tree, kind):
    """(name, source) of each of the kind's files, in the list's order:
    the path in its archive, and where it comes from."""
    out = subprocess.run(["cmake", f"-DKIND={kind}", "-P", str(Path(tree) / "cmake/files.cmake")],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise ValueError(out.stderr.strip() or f"cmake/files.cmake has no kind {kind}")
    found = []
    for line in out.stdout.splitlines():
        name, equals, source = line.partition("=")
        if not (name and equals and source):
            raise ValueError(f"cmake/files.cmake: {kind}: {line} is no NAME=SOURCE")
        found.append((name, source))
    return tuple(found)


def declared(tree, kind):
    """The paths of the kind's files, as they stand in its archive, in the
    list's order."""
    return tuple(name for name, _ in entries(tree, kind))


def executable(source):
    """Whether an entry's file is installed executable: the program, or a
    file after a "+"."""
    return source == "program" or source.startswith("+")


def unlisted(found, listed):
    """What is wrong with an archive that holds the files found, where its
    list names listed: None where they are the same."""
    held = set(found)
    missing = [n for n in listed if n not in held]
    extra = sorted(held - set(listed), key=os.fsencode)
    said = []
    if missing:
        said.append("misses " + " ".join(missing))
    if extra:
        said.append("holds " + " ".join(extra) + ", which its list does not name")
    return "; ".join(said) or None


def below(paths, prefix):
    """An archive's paths, "./" before each or not, as a list names them:
    relative to the install prefix; one outside it stays whole, and so
    matches no name of a list."""
    paths = [p.removeprefix("./") for p in paths]
    return [p.removeprefix(f"{prefix}/") for p in paths]


def stage(tree, kind, built, folder):
    """Copies each file of the kind into folder: a file of the tree, or
    build/FILE from the folder built, each readable by all and executable
    where its entry says, whatever the modes of the sources.  For a kind
    that no CMake build installs."""
    for name, source in entries(tree, kind):
        mode = 0o755 if executable(source) else 0o644
        source = source.removeprefix("+")
        if source.startswith("build/"):
            path = Path(built) / source[len("build/"):]
        elif source in ("program", "module"):
            raise ValueError(f"{kind}: {name}={source} is CMake's to install")
        else:
            path = Path(tree) / source
        target = Path(folder) / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, target)
        target.chmod(mode)


def regular_files(folder):
    """The regular files under folder, as paths relative to it, in the
    order of their names' bytes, as LC_ALL=C sort orders them: links and
    folders are no files of a list."""
    found = []
    for root, dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if stat.S_ISREG(os.lstat(path).st_mode):
                found.append(os.path.relpath(path, folder))
    return sorted(found, key=os.fsencode)


def listing(folder):
    """The folder's files and folders as find lists them from inside it, in
    C order, each followed by a blank; nothing for a folder that is not
    there."""
    folder = Path(folder)
    if not folder.is_dir():
        return ""
    found = ["."]
    for root, dirs, names in os.walk(folder):
        rel = os.path.relpath(root, folder)
        for name in dirs + names:
            found.append("./" + (name if rel == "." else f"{rel}/{name}"))
    return "".join(f"{p} " for p in sorted(found, key=os.fsencode))


def listing_of(paths):
    """listing() of a folder that holds exactly the paths: each path and
    each folder above it."""
    found = {"."}
    for path in paths:
        parts = Path(path).parts
        found.update("./" + "/".join(parts[:i]) for i in range(1, len(parts) + 1))
    return "".join(f"{p} " for p in sorted(found, key=os.fsencode))


def package_fault(folder, tree):
    """What an unpacked deb or RPM, whose files lie below usr/, misses of
    the deb's list or holds beyond it; None where it holds the list."""
    return unlisted(below(regular_files(folder), "usr"), declared(tree, "deb"))
