"""The npm package: in npm's layout, it holds the released module byte for
byte and names itself matice at npm's version of the release; npm installs
it into a scratch prefix, where its matice runs under Node.js as the native
program does, and its manual page is where man looks.  It packs the
module's stage (wasm.make), in npm's layout: a folder package/, whose
package.json CMake wrote."""

import json
import os

from . import build as steps, files, staged as lists, version as versions, wasm
from .archives import same_bytes, untar
from .notices import WASI_NOTICES

NEEDS = [("node", "nodejs"), ("npm", "npm")]


def make_needs(platforms, root):
    return []


def make(build):
    """After wasm.make, whose stage it packs."""
    p = wasm.wasi(build)
    archive = steps.name("npm", build, p)
    steps.program(build, archive, "package/matice.wasm", build.stage / "package" / "matice.wasm",
                  p.release)
    steps.pack_tar(build, "npm", "package", archive)


def command(entries):
    """The file that package.json's bin must name, which npm links as the
    command: the one executable file of the package's entries, or None
    where they have none or several, which no package.json names."""
    found = [name for name, source in entries if lists.executable(source)]
    return found[0] if len(found) == 1 else None


def expected_files(entries):
    """The files of the package's entries as modes_and_names gives them."""
    return [f"{'-rwxr-xr-x' if lists.executable(source) else '-rw-r--r--'} package/{name}"
            for name, source in sorted(entries, key=lambda e: os.fsencode(e[0]))]


def modes_and_names(listing):
    """Each file's mode and name from tar -tv's listing, sorted by name."""
    lines = []
    for line in listing.split("\n"):
        if line:
            fields = line.split()
            lines.append(f"{fields[0]} {fields[5] if len(fields) > 5 else ''}")
    return sorted(lines, key=lambda l: (os.fsencode(l.partition(" ")[2]), os.fsencode(l)))


def package_fault(text, version, command):
    """What is wrong with the package.json text for the release's version:
    npm's version of it, the name matice and its command, the file
    command."""
    try:
        package = json.loads(text)
        good = package["name"] == "matice" and package["version"] == versions.npm(version) \
            and package["bin"]["matice"] == command
    except ValueError as e:
        return f"is no JSON: {e}"
    except (KeyError, TypeError):
        good = False
    if good:
        return None
    return "Error: says " + json.dumps(package, ensure_ascii=False, separators=(",", ":"))


def check(release):
    for platform, name in release.each("npm"):
        check_package(release, platform, name)


def check_package(release, platform, name):
    listing = release.run(["tar", "-tvzf", release.path(name)], stderr=None).stdout
    found = "".join(f"{l} " for l in modes_and_names(listing))
    entries = lists.entries(release.tree, "npm")
    if found != "".join(f"{l} " for l in expected_files(entries)):
        release.fault(name, f"holds {found}")
    folder = release.unpack(name, untar)
    if folder is None:
        release.fault(name, "does not unpack")
        return
    package = folder / "package"
    module = files.name_of("module", release.version, platform)
    if release.has(module) and not same_bytes(package / "matice.wasm", release.path(module)):
        release.fault(name, f"holds another module than {module}")
    release.same_readme(name, package / "README.md")
    release.notices(name, package / "THIRD-PARTY-NOTICES", WASI_NOTICES)
    release.program(name, package / "matice.wasm", package / "THIRD-PARTY-NOTICES")
    try:
        text = (package / "package.json").read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        text = str(e)
    fault = package_fault(text, release.version, command(entries))
    if fault:
        release.fault(name, f"its package.json {fault}")
    prefix = release.scratch / "npm-prefix"
    install = release.run(["npm", "install", "--global", "--prefix", prefix, "--offline",
                           "--no-audit", "--no-fund", "--update-notifier=false", release.path(name)],
                          env={"HOME": str(release.scratch)}, merge=True)
    if install.returncode != 0:
        tail = install.stdout.rstrip("\n").split("\n")[-3:] if install.stdout else []
        release.fault(name, "npm install fails: " + "".join(f"{l} " for l in tail))
        return
    if not (prefix / "share/man/man1/matice.1").is_file():
        release.fault(name, "npm install puts no manual page into share/man/man1")
    release.runs(name, [prefix / "bin/matice"], "\n")
