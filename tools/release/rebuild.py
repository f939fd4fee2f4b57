"""Rebuilds a release from its own source tarball in a clean Debian 12 root,
with the packages that its build record names, and compares every file.

usage: tools/rebuild [--sources FILE] DIR

DIR holds a release as a user downloads it: the record, the source tarball
and the files.  The root comes from Debian's archive (mmdebstrap), holding
only the recorded packages, at the recorded versions where the archive
still has them; it sees nothing of this machine's /etc, HOME or working
tree.  The archive is the one that this machine's apt takes Debian's
packages from, mirror or proxy alike, with its backports where the record
names a package from them; FILE, lines in the form of sources.list, names
others instead.

Inside it another user builds, at another path, with umask 077 and another
time zone.  Each file is then said to be OK or FAILED, as sha256sum -c does,
with diffoscope's account of each that failed; the status is 0 only when all
are OK.  The files that only describe the others are checked to describe
DIR's files truly: the checksum list, the record and the bill of materials
name the signed files and the packages of the build as they were.  Files
that are no part of a release (checksums.release_files), such as the
publisher's matice.pub, are named once and change nothing.

Needs root (mmdebstrap makes the root and runs the build in it with chroot),
Debian's mmdebstrap, osslsigncode and p7zip-full (for a signed release),
diffoscope-minimal and npm; about 5 GB in TMPDIR, and a few minutes, most of
it the download and the build.

The steps inside the root run here too, as mmdebstrap's customize hook
calls back into in_root(); what they leave for the comparison is in the
work folder's out/.
"""

import filecmp
import fnmatch
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path

from release import buildrecord, checksbom, checksums, openpgp, record as records, sums

USAGE = "usage: tools/rebuild [--sources FILE] DIR"
NEEDS = [("mmdebstrap", "mmdebstrap"), ("diffoscope", "diffoscope-minimal"),
         ("osslsigncode", "osslsigncode"), ("7z", "p7zip-full"), ("npm", "npm")]
FIELDS = ("Version", records.SUMS, records.PACKAGES, records.ENVIRONMENT)
SUITE = "bookworm"
# The record's Environment, but for the time zone and the umask, which
# tools/dist sets itself: a rebuild elsewhere must not depend on them.  The
# publisher is in the files; the time-stamping authority stamps nothing
# without the key.
KEPT = ("LC_ALL", "MATICE_DOWNLOAD_URL", "MATICE_HOMEPAGE", "MATICE_MAINTAINER", "SOURCE_DATE_EPOCH")
# The builder inside the root: nobody of this machine, at a path of no tree.
UID = 2000
HOME = "/home/rebuild"
PLACE = "/srv/another place"
INSIDE = "/rebuild"
BUILD = "umask 077 && tar -xzf matice-*.tar.gz && cd matice-*/ && tools/dist"


class Failure(Exception):
    """Ends the rebuild with status 1 and "tools/rebuild: " and its message
    on standard error."""


class Usage(Exception):
    """Ends the rebuild with status 2 and the usage."""


def main(argv):
    try:
        return rebuild(*arguments(argv))
    except Usage:
        print(USAGE, file=sys.stderr)
        return 2
    except Failure as e:
        sys.stdout.flush()
        print(f"tools/rebuild: {e}", file=sys.stderr)
        return 1


def arguments(argv):
    """(sources file or None, release folder), both absolute."""
    sources = None
    if argv[:1] == ["--sources"]:
        if len(argv) < 2:
            raise Usage()
        sources, argv = Path(os.path.realpath(argv[1])), argv[2:]
    if len(argv) != 1:
        raise Usage()
    if sources is not None and not sources.is_file():
        raise Failure(f"no such file: {sources}")
    return sources, Path(os.path.realpath(argv[0]))


def rebuild(sources, folder):
    check_machine(folder)
    path = record_path(folder)
    try:
        recorded = records.read(path, required=FIELDS)
    except ValueError as e:
        raise Failure(f"{path.name} does not parse: {e}")
    version = records.field(recorded.fields, "Version")
    source = f"matice-{version}.tar.gz"
    fault = source_fault(folder, source, path.name, recorded.checksums)
    if fault:
        print(fault)
        return 1
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        prepare(work, folder, source, version, recorded)
        if sources is None:
            sources = work / "sources.list"
            sources.write_text(debian_sources(indextargets(), recorded.packages))
        wanted = architectures(own_architecture(), recorded.packages)
        print(f"tools/rebuild: making a root of {len(recorded.packages)} packages"
              f" ({','.join(wanted)}) and building in it", flush=True)
        make_root(work, sources, wanted)
        report_root(work)
        failed = compare(folder, work / "out" / "dist", path.name, recorded, diffoscope)
    if failed:
        print(f"tools/rebuild: {failed} files FAILED")
        return 1
    print(f"tools/rebuild: every file of {folder} is rebuilt or described truly")
    return 0


def check_machine(folder):
    if not folder.is_dir():
        raise Failure(f"no such folder: {folder}")
    if os.geteuid() != 0:
        raise Failure("needs root, for mmdebstrap and chroot")
    for tool, package in NEEDS:
        if not shutil.which(tool):
            raise Failure(f"needs {tool}, from Debian's {package}")


# The record

def record_path(folder):
    found = sorted(folder.glob("matice-*.buildinfo"))
    if len(found) != 1 or not found[0].is_file():
        raise Failure(f"{folder} holds no single build record (matice-*.buildinfo)")
    return found[0]


def source_fault(folder, source, record_name, sums):
    """The line that refuses the source tarball, None where it is the one
    that the record names; a record that names none, or a tarball that is
    not there, ends the rebuild."""
    named = [sha for sha, _, name in sums if name == source]
    if not named:
        raise Failure(f"{record_name} names no {source}")
    if not (folder / source).is_file():
        raise Failure(f"{source}: missing")
    if checksums.sha256(folder / source) != named[0]:
        return f"{source}: FAILED, not the source that {record_name} names"
    return None


def architectures(own, packages):
    """This machine's architecture, then each foreign one that a recorded
    package (name:arch) is of, once each."""
    found = [own] + [name.partition(":")[2] for name, _ in packages if ":" in name]
    return list(dict.fromkeys(found))


# Debian's sources

def indextargets():
    return subprocess.run(
        ["apt-get", "indextargets", "--format", "deb $(REPO_URI) $(RELEASE) $(COMPONENT)",
         "Created-By: Packages", "Origin: Debian"],
        capture_output=True, text=True).stdout


def debian_sources(targets, packages):
    """The sources.list of Debian 12 from apt-get indextargets' lines, one
    each, with backports beside each suite of the release itself where a
    recorded package came from them and apt knows of none."""
    lines = sorted({line for line in targets.splitlines()
                    if re.match(rf"deb \S+ {SUITE}(-[a-z]+)? ", line)}, key=os.fsencode)
    if not lines:
        raise Failure("this machine's apt has no source of Debian 12's packages:"
                      " name one with --sources")
    if backported(packages) and not any(f" {SUITE}-backports " in line for line in lines):
        lines += [line.replace(f" {SUITE} ", f" {SUITE}-backports ", 1)
                  for line in lines if line.split()[2] == SUITE]
    return "".join(f"{line}\n" for line in lines)


def backported(packages):
    """The recorded packages that came from backports."""
    return [name for name, version in packages if "~bpo" in version]


# What goes into the root

def prepare(work, folder, source, version, recorded):
    """Fills work/in, which becomes the root's /rebuild: the source, the
    signatures, the page's npm packages, and in rebuild.json the packages to
    install and the build's environment."""
    inside = work / "in"
    (inside / "signatures").mkdir(parents=True)
    (work / "out").mkdir()
    count = take_signatures(folder, work / "unpack", inside / "signatures")
    print(f"tools/rebuild: {count} Authenticode signatures taken from the release", flush=True)
    web = fetch_web_modules(folder / source, version, work / "web", inside / "web")
    if web:
        print("tools/rebuild: the page's npm packages fetched as web/package-lock.json pins them",
              flush=True)
    shutil.copy(folder / source, inside / source)
    (inside / "rebuild.json").write_text(json.dumps({
        "packages": recorded.packages,
        "environment": build_environment(recorded.environment, web, count > 0)}))


def windows_files(names):
    """The release's files that hold Windows programs: the zips, then the
    installers, then the MSI packages, as their globs give them."""
    kinds = (("zip", "matice-*-win*.zip"), ("exe", "matice-*-win*-setup.exe"),
             ("msi", "matice-*-win*.msi"))
    names = sorted(names, key=os.fsencode)
    return [(name, kind) for kind, pattern in kinds
            for name in names if fnmatch.fnmatchcase(name, pattern)]


def programs(paths):
    """The signed programs among the paths of an unpacked file: every .exe
    and .msi, in a fixed order."""
    return sorted((p for p in paths if p.suffix in (".exe", ".msi")), key=lambda p: os.fsencode(p))


def take_signatures(folder, unpack, signatures):
    """Writes the Authenticode signature of each Windows program of the
    release into signatures/N.p7, for tools/dist to put on its own where they
    fit; returns how many."""
    count = 0
    for name, kind in windows_files(n for n in os.listdir(folder) if (folder / n).is_file()):
        unpack.mkdir()
        try:
            unpack_windows(folder / name, kind, unpack)
        except (zipfile.BadZipFile, subprocess.CalledProcessError):
            raise Failure(f"{name} does not unpack, so its signatures cannot be taken")
        for program in programs(p for p in unpack.rglob("*") if p.is_file()):
            if extract_signature(program, signatures / f"{count + 1}.p7"):
                count += 1
        shutil.rmtree(unpack)
    return count


def unpack_windows(path, kind, unpack):
    if kind == "zip":
        with zipfile.ZipFile(path) as z:
            z.extractall(unpack)
        return
    # An installer is a program of its own, and holds others; an MSI
    # package's program is its zip's.
    shutil.copy(path, unpack)
    if kind == "exe":
        subprocess.run(["7z", "x", f"-o{unpack}", str(unpack / path.name)],
                       stdout=subprocess.DEVNULL, check=True)


def extract_signature(program, out):
    done = subprocess.run(["osslsigncode", "extract-signature", "-in", str(program),
                           "-out", str(out)], capture_output=True).returncode == 0
    if not done:
        out.unlink(missing_ok=True)
    return done


def fetch_web_modules(tarball, version, web, modules):
    """The npm packages that the page bundles, as the sources' lockfile pins
    each one's tarball by its SHA-512, into modules; False where the sources
    have no page.  The root reaches nothing but Debian's archive, so npm ci
    fetches them here, through npm's own configuration, and tools/dist takes
    them from the copy in the root."""
    names = ("package.json", "package-lock.json")
    with tarfile.open(tarball) as tar:
        found = {n: tar.extractfile(m) for n in names
                 for m in [member(tar, f"matice-{version}/web/{n}")] if m is not None}
        if len(found) < len(names):
            return False
        web.mkdir()
        for n, f in found.items():
            (web / n).write_bytes(f.read())
    done = subprocess.run(["npm", "ci", "--prefix", str(web), "--ignore-scripts", "--no-audit",
                           "--no-fund"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        print(tail(done.stdout, 20), end="", file=sys.stderr)
        raise Failure("npm ci of the page's packages failed")
    modules.mkdir()
    shutil.move(web / "node_modules", modules / "node_modules")
    return True


def member(tar, name):
    try:
        found = tar.getmember(name)
    except KeyError:
        return None
    return found if found.isfile() else None


def build_environment(recorded, web, signed):
    """The whole environment of tools/dist inside the root: another user,
    another time zone, and of the record's only what the files hold."""
    environment = {"HOME": HOME, "USER": "rebuild", "LOGNAME": "rebuild",
                   "PATH": "/usr/bin:/bin", "TZ": "Asia/Tokyo"}
    environment.update((k, recorded[k]) for k in KEPT if k in recorded)
    if web:
        environment["MATICE_WEB_MODULES"] = f"{INSIDE}/web/node_modules"
    # An unsigned release was built without osslsigncode, which the
    # signatures would need.
    if signed:
        environment["MATICE_AUTHENTICODE_SIGNATURES"] = f"{INSIDE}/signatures"
    return environment


def own_architecture():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


# The root

def make_root(work, sources, architectures):
    hook = (f"{shlex.quote(sys.executable)} -P -c "
            + shlex.quote("import sys; sys.path.insert(0, sys.argv[1]); "
                          "from release.rebuild import in_root; sys.exit(in_root(sys.argv[2:]))")
            + f" {shlex.quote(str(Path(__file__).resolve().parent.parent))}"
            + f' "$1" {shlex.quote(str(work))}')
    done = subprocess.run(["mmdebstrap", "--mode=root", "--variant=apt",
                           f"--architectures={','.join(architectures)}",
                           '--aptopt=Acquire::Retries "3"', f"--customize-hook={hook}",
                           SUITE, "/dev/null", str(sources)])
    if done.returncode != 0:
        raise Failure("mmdebstrap failed")


def report_root(work):
    """Says what the root held unlike the record, or ends the rebuild where
    it could not build."""
    out = work / "out"
    result = json.loads((out / "result.json").read_text())
    if result["missing"]:
        raise Failure(result["missing"])
    print("tools/rebuild: the versions that the mirror no longer has, and those it gave instead:")
    print("\n".join(result["substitutions"]) or "none")
    print("tools/rebuild: the packages that the root holds unlike the record (< record, > root):")
    print("\n".join(result["differences"]) or "none", flush=True)
    if result["status"] != 0:
        print(tail((out / "dist.log").read_text(errors="replace"), 30), end="", file=sys.stderr)
        raise Failure("tools/dist failed in the root")


def in_root(argv):
    """mmdebstrap's customize hook: in the root argv[0], installs the
    recorded packages, then builds as another user; leaves in work argv[1]'s
    out/ the build's files and log and result.json."""
    root, work = Path(argv[0]), Path(argv[1])
    out = work / "out"
    shutil.copytree(work / "in", root / INSIDE.lstrip("/"), symlinks=True)
    given = json.loads((work / "in" / "rebuild.json").read_text())
    packages = [tuple(p) for p in given["packages"]]
    own = chroot(root, "dpkg", "--print-architecture", capture_output=True,
                 text=True).stdout.strip()
    result = {"missing": None, "substitutions": [], "differences": [], "status": None}
    result.update(install(root, own, packages, out))
    if not result["missing"]:
        result["differences"] = differences(packages, installed(root, own))
        result["status"] = build(root, given["environment"], out)
    (out / "result.json").write_text(json.dumps(result))
    return 0


def chroot(root, *argv, **kw):
    environment = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root",
                   "DEBIAN_FRONTEND": "noninteractive"}
    return subprocess.run(["chroot", str(root), *argv], env=environment, **kw)


def install(root, own, packages, out):
    """Installs the recorded packages as choose() picks them; the
    substitutions made, or what is missing."""
    madison = chroot(root, "apt-cache", "madison", *(n for n, _ in packages),
                     capture_output=True, text=True).stdout
    chosen, substitutions, missing = choose(
        packages, offered(madison, own),
        lambda name: candidate(chroot(root, "apt-cache", "policy", name, capture_output=True,
                                      text=True).stdout))
    for line in substitutions:
        print(line, flush=True)
    if missing:
        print(f"the mirror has no version of: {' '.join(missing)}", flush=True)
        return {"missing": f"the mirror has no version of: {' '.join(missing)}"}
    with open(out / "install.log", "w") as log:
        done = chroot(root, "apt-get", "install", "-y", "-q", "--no-install-recommends",
                      "--allow-downgrades", *chosen, stdout=log, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        print(tail((out / "install.log").read_text(errors="replace"), 30), end="", flush=True)
        return {"missing": "the install failed"}
    return {"substitutions": substitutions}


def choose(packages, offers, newest):
    """The name=version to install of each recorded package, the
    substitutions made, and the packages of which the archive has no
    version.  A package takes its recorded version where the archive offers
    it, else the one apt would install, newest(name), which takes backports
    only where the record took from them, else the latest offered."""
    chosen, substitutions, missing = [], [], []
    for name, version in packages:
        versions = offers.get(name, [])
        if not versions:
            missing.append(name)
            continue
        if version not in versions:
            given = newest(name) or versions[-1]
            substitutions.append(f"substituted: {name} {version} -> {given}")
            version = given
        chosen.append(f"{name}={version}")
    return chosen, substitutions, missing


def offered(madison, own):
    """Each package's versions that apt-cache madison's lines offer for its
    architecture (name:arch for a foreign one, else this machine's or all),
    oldest first."""
    offers = {}
    for line in madison.splitlines():
        parts = [p.strip() for p in line.split("|")]
        if len(parts) != 3 or len(parts[2].split()) < 3:
            continue
        name, version, architecture = parts[0], parts[1], parts[2].split()[2]
        if ":" in name:
            name, _, wanted = name.partition(":")
            key = f"{name}:{wanted}" if architecture == wanted else None
        else:
            key = name if architecture in (own, "all") else None
        if key:
            offers.setdefault(key, set()).add(version)
    return {k: sorted(v, key=natural) for k, v in offers.items()}


def natural(version):
    """An order of version strings as sort -V gives it: runs of digits by
    their numbers."""
    return [(0, int(p), "") if p.isdigit() else (1, 0, p) for p in re.split(r"(\d+)", version) if p]


def candidate(policy):
    """The version that apt-cache policy's text would install, or None."""
    found = re.search(r"(?m)^\s*Candidate: (\S+)", policy)
    return found.group(1) if found and found.group(1) != "(none)" else None


def installed(root, own):
    listing = chroot(root, "dpkg-query", "-W", "-f", "${Package}:${Architecture} ${Version}\n",
                     capture_output=True, text=True, check=True).stdout
    return packages_of_listing(listing, own)


def packages_of_listing(listing, own):
    """(name, version) of each line "name:arch version" of dpkg-query, in
    the record's form: a package of this machine or of all has no :arch."""
    found = []
    for line in listing.splitlines():
        name, _, version = line.partition(" ")
        base, _, architecture = name.rpartition(":")
        found.append((base if architecture in (own, "all") else name, version))
    return found


def differences(recorded, root):
    """The lines of diff between the record's packages (<) and the root's
    (>), each list in C order."""
    def lines(packages):
        return sorted((f"{n} {v}" for n, v in packages), key=os.fsencode)
    return buildrecord.differences(lines(recorded), lines(root))


def add_builder(root):
    """The user who builds, his home and the place of the build.  Nothing
    of the machine that made the root is left in it: not even its
    resolver."""
    for name in ("resolv.conf", "hostname"):
        (root / "etc" / name).unlink(missing_ok=True)
    with open(root / "etc" / "passwd", "a") as f:
        f.write(f"rebuild:x:{UID}:{UID}::{HOME}:/bin/sh\n")
    with open(root / "etc" / "group", "a") as f:
        f.write(f"rebuild:x:{UID}:\n")
    place = root / PLACE.lstrip("/")
    (root / HOME.lstrip("/")).mkdir(parents=True, exist_ok=True)
    place.mkdir(parents=True, exist_ok=True)
    for source in (root / INSIDE.lstrip("/")).glob("matice-*.tar.gz"):
        shutil.copy(source, place)
    chroot(root, "chown", "-R", f"{UID}:{UID}", HOME, PLACE, check=True)
    chroot(root, "chmod", "-R", "a+rX", *(f"{INSIDE}/{d}" for d in ("signatures", "web")
                                          if (root / INSIDE.lstrip("/") / d).is_dir()), check=True)


def build(root, environment, out):
    """Runs tools/dist as the builder in the root, into out/dist.log and
    out/dist; its status."""
    add_builder(root)
    with open(out / "dist.log", "w") as log:
        status = chroot(root, "setpriv", f"--reuid={UID}", f"--regid={UID}", "--clear-groups",
                        "--", "env", "-i", *(f"{k}={v}" for k, v in environment.items()),
                        "bash", "-c", f"cd {shlex.quote(PLACE)} && {BUILD}",
                        stdout=log, stderr=subprocess.STDOUT).returncode
    for dist in (root / PLACE.lstrip("/")).glob("matice-*/dist"):
        (out / "dist").mkdir(exist_ok=True)
        for f in dist.iterdir():
            if f.is_file() and not f.is_symlink():
                shutil.copy(f, out / "dist" / f.name)
    return status


# The comparison

def compare(folder, rebuilt, record_name, recorded, account):
    """Prints a line for each file of the release and of the rebuild, and
    for each file beside them that is no part of the release; account(a, b)
    tells how a file differs from its rebuild.  Returns how many FAILED."""
    release = checksums.release_files(folder)
    for name in sorted((n for n in os.listdir(folder) if not n.startswith(".")), key=os.fsencode):
        if name not in release:
            print(f"{name}: no part of the release, left alone")
    made = sorted(os.listdir(rebuilt), key=os.fsencode) if rebuilt.is_dir() else []
    failed = 0
    for name in dict.fromkeys(release + made):
        said, notes = verdict(folder, rebuilt, name, record_name, recorded)
        print(f"{name}: {said}", *(f"  {n}" for n in notes), sep="\n", flush=True)
        if said.startswith("FAILED"):
            failed += 1
            if said == "FAILED":
                account(folder / name, rebuilt / name)
    return failed


def verdict(folder, rebuilt, name, record_name, recorded):
    """What the line of a file says after its name, and the lines below it.
    The checksum list, the record and the bill of materials are not rebuilt
    alike, as they hash the source tarball and the tools: they must describe
    the release's own files."""
    ours, theirs = folder / name, rebuilt / name
    if name == checksums.SIGNATURE:
        return "not rebuilt, as it takes the publisher's key", []
    if name == checksums.LIST:
        return described(ours.is_file() and sums_describe(folder, ours.read_text(
            encoding="utf-8", errors="surrogateescape"))), []
    if name == record_name:
        return described(buildrecord.recorded_sums(recorded.fields) == [
            f"{sha} {size} {file}" for sha, size, file in checksums.sums(folder)]), []
    if name.endswith(".cdx.json"):
        faults = sbom_faults(folder) if ours.is_file() else []
        return described(ours.is_file() and not faults), faults
    if ours.is_file() and theirs.is_file() and filecmp.cmp(ours, theirs, shallow=False):
        return "OK", []
    if name.endswith(".rpm") and ours.is_file() and theirs.is_file() and resigned(ours, theirs):
        return "OK, with the release's OpenPGP signature", []
    return "FAILED" + ("" if ours.is_file() else ", only in the rebuild") \
        + ("" if theirs.is_file() else ", not rebuilt"), []


def resigned(ours, theirs):
    """Whether the rebuilt RPM, unsigned as it is made without the key,
    is the release's once it takes the release's signature."""
    signed = ours.read_bytes()
    try:
        return openpgp.rpm_signed_as(theirs.read_bytes(), signed) == signed
    except ValueError:
        return False


def described(true):
    return "OK, describes the release's files" if true \
        else "FAILED, does not describe the release's files"


def sums_describe(folder, text):
    """Whether the text of SHA256SUMS sums exactly the files that it should,
    each truly."""
    return not sums.unmatched(folder, sums.sums_of(text)) and \
        sorted(sums.listed(text)) == sorted(checksums.summed(folder))


def sbom_faults(folder):
    """The fault lines of the bill of materials' check."""
    faults = []
    checksbom.check(lambda name, what: faults.append(f"{name}: {what}"), folder)
    return faults


def diffoscope(ours, theirs):
    """diffoscope's account, where both files are there to compare."""
    if ours.is_file() and theirs.is_file():
        sys.stdout.flush()
        subprocess.run(["diffoscope", str(ours), str(theirs)])


def tail(text, lines):
    return "".join(text.splitlines(keepends=True)[-lines:])
