"""What the build record says of a build, found from the build itself: the
Debian packages that hold each file that it used (the tools, the files that
CMake found, Python's modules), with Debian's own closure of them as
dpkg-genbuildinfo gives it, and the settings that tools/dist fixes; and the
record written from them, with the checksums of the release's files
(record.write gives its bytes)."""

import os
import re
import shutil
import subprocess
from pathlib import Path

from . import checksums, manifests, record
from .build import Failure
from .keys import inside

def python_file(module, package):
    """The file of a module of Debian's Python, which the record names:
    contents, notices and the bill of materials need more of the standard
    library than python3-minimal holds, the MSI's normalisation olefile."""
    done = subprocess.run(["/usr/bin/python3", "-c", f"import {module}; print({module.split(',')[0]}.__file__)"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"needs {package}")
    return done.stdout.strip()


def owners_of(listing, own):
    """What dpkg-query -S printed, as path -> the Debian packages that hold
    it; a package of the machine's own architecture without its :arch."""
    found = {}
    for line in listing.splitlines():
        if line.startswith("diversion ") or ": /" not in line:
            continue
        packages, path = line.split(": /", 1)
        for package in packages.split(", "):
            if package.endswith(f":{own}"):
                package = package[:-len(own) - 1]
            found.setdefault("/" + path, set()).add(package)
    return found


def names_of(file):
    """The names under which dpkg may know a file: its own and the one
    it resolves to, each with and without /usr, as under a merged /usr
    dpkg may know /usr/bin/tar as /bin/tar."""
    names = []
    for name in file, os.path.realpath(file):
        names.append(name)
        if name.startswith("/usr/"):
            names.append(name[len("/usr"):])
    return list(dict.fromkeys(names))


def owners(files, own, env):
    """The Debian packages that hold each of the files, all of them asked
    of dpkg at once."""
    names = {file: names_of(file) for file in files}
    asked = sorted({n for each in names.values() for n in each})
    listing = subprocess.run(["dpkg-query", "-S", *asked], capture_output=True, text=True,
                             env=env).stdout if asked else ""
    held = owners_of(listing, own)
    result = {}
    for file in files:
        packages = set().union(*(held.get(n, set()) for n in names[file]))
        if not packages:
            raise Failure(f"{file} is in no Debian package, so the build record cannot name it")
        result[file] = packages
    return result


def cache_files(work, root):
    """The files that CMake found for the builds, less the sources' own
    (the toolchain files), which the tarball records."""
    found = set()
    for cache in Path(work).glob("*/CMakeCache.txt"):
        for line in cache.read_text(encoding="utf-8", errors="replace").splitlines():
            hit = re.match(r"^[A-Za-z0-9_]*:FILEPATH=(/.*)", line)
            if hit:
                found.add(hit.group(1))
    return [f for f in sorted(found, key=os.fsencode) if os.path.isfile(f) and not inside(f, root)]


def build_packages(used, foreign, own, env):
    """The packages of the build: those that hold each file used, and the
    foreign C libraries."""
    held = owners(used, own, env)
    packages = set().union(*held.values()) | {f"libc6:{arch}" for arch in foreign}
    return sorted(packages, key=os.fsencode)


def genbuildinfo(work, root, packages, env):
    """dpkg-genbuildinfo's record of a source package that build-depends
    on the packages: Debian's own closure of them, with the essential
    packages, as Debian records its own builds."""
    folder = Path(work) / "record"
    (folder / "debian").mkdir(parents=True)
    shutil.copyfile(Path(root) / "changelog", folder / "debian" / "changelog")
    (folder / "debian" / "control").write_text(
        f"Source: matice\nBuild-Depends: {', '.join(packages)}\n\n"
        "Package: matice\nArchitecture: any\n", encoding="utf-8")
    # It wants a file of the build to name, but takes nothing else from it.
    (folder / "debian" / "files").write_text("matice.deb math optional\n")
    (folder / "matice.deb").write_bytes(b"")
    done = subprocess.run(["dpkg-genbuildinfo", "--build=binary", "-u.", "-O"], cwd=folder,
                          env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure("dpkg-genbuildinfo failed")
    return done.stdout


def record_environment(env, maintainer, homepage):
    """The settings of the build that the record names."""
    found = {"LC_ALL": env["LC_ALL"], "MATICE_HOMEPAGE": homepage,
             "MATICE_MAINTAINER": maintainer, "SOURCE_DATE_EPOCH": env["SOURCE_DATE_EPOCH"],
             "TZ": env["TZ"], "umask": "0022",
             manifests.VARIABLE: manifests.download_of({}, env)}
    if env.get("MATICE_AUTHENTICODE_TSA"):
        found["MATICE_AUTHENTICODE_TSA"] = env["MATICE_AUTHENTICODE_TSA"]
    return found


def write(build, used, foreign, own, maintainer, homepage):
    """The record of the build, in work/, whose path it returns: used are
    the files that the build ran or read, foreign the Debian architectures
    whose C library it took, own the build machine's."""
    packages = build_packages(list(dict.fromkeys(used)), foreign, own, build.env)
    info = genbuildinfo(build.work, build.root, packages, build.env)
    path = build.work / f"matice-{build.version}.buildinfo"
    record.write(path, build.version, own, checksums.sums(build.dist), record.build_depends(info),
                 record_environment(build.env, maintainer, homepage))
    return path
