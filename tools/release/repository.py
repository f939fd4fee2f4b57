"""tools/repository: a signed apt and dnf repository of the releases given,
added to what OUT already holds, so that a publisher runs it once for each
new release and publishes OUT on any static host.

usage: tools/repository [--minisign-key PUB] OUT RELEASE...

OUT then holds:

    debian/                 for apt: suite stable, component main, each
                            Debian architecture of platforms.json, every
                            version; dists/stable/InRelease and Release.gpg
                            signed
    rpm/                    for dnf: the RPMs, each signed by rpm, and
                            repodata/ by createrepo_c, repomd.xml.asc signed
    matice.sources          for /etc/apt/sources.list.d/, the key inline
    matice.repo             for /etc/yum.repos.d/
    matice.asc              the public key

MATICE_REPOSITORY_URL is where OUT is published, which the two files name;
MATICE_OPENPGP_KEY an armoured RSA 4096 secret key (openpgp.py).  Each
release folder must match its SHA256SUMS, whose minisign signature must
verify with the key of --minisign-key or else the folder's matice.pub.  An
RPM that tools/dist signed with the key goes in as the release's own file;
one that rpm has not signed, as from a release made without the key, is
signed here, in a copy, which it says; one signed by another key is
refused.

The tree follows from its packages, the key and the URL alone: the
indexes are made anew each time from every package in OUT, and everything
is dated at the latest SOURCE_DATE_EPOCH of the releases that OUT holds (or
when the key was made, if that is later), which the Date of its Release
keeps.  So the releases added one at a time give the same bytes as added
together, signatures included.  The new tree is written beside OUT and
takes its place only when it is whole: any refusal, one line and status 1,
leaves OUT as it was."""

import email.utils
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

from . import checksums, files, openpgp, platforms, record, sums, version as versions
from .build import PATH, Failure, check_needs

NAME = "tools/repository"
USAGE = f"usage: {NAME} [--minisign-key PUB] OUT RELEASE..."
NEEDS = [("apt-ftparchive", "apt-utils"), ("createrepo_c", "createrepo-c"),
         ("minisign", "minisign")] + openpgp.NEEDS + openpgp.RPM_NEEDS
SUITE = "stable"
COMPONENT = "main"
POOL = f"pool/{COMPONENT}/m/matice"
KEY = "matice.asc"
SOURCES = "matice.sources"
REPO = "matice.repo"
# Everything that this tool writes into OUT; OUT must hold nothing else,
# as the whole of it is replaced.
OWN = ("debian", "rpm", KEY, SOURCES, REPO)
URL = re.compile(r"https?://[^\s\"'#?]+", re.ASCII)
RELEASE_FIELDS = {"Origin": "matice", "Label": "matice", "Suite": SUITE, "Codename": SUITE,
                  "Components": COMPONENT, "Description": "matice, every release"}


@dataclass(frozen=True)
class Release:
    """A release folder's packages, once its sums and signature hold."""
    folder: Path
    version: str
    epoch: int
    debs: tuple
    rpms: tuple


def parse(argv):
    """The minisign key or None, OUT and the release folders."""
    args = list(argv)
    key = None
    if args[:1] == ["--minisign-key"]:
        if len(args) < 2:
            raise Failure(USAGE)
        key = Path(os.path.realpath(args[1]))
        del args[:2]
    if len(args) < 2 or any(a.startswith("-") for a in args):
        raise Failure(USAGE)
    return key, Path(os.path.realpath(args[0])), [Path(os.path.realpath(a)) for a in args[1:]]


def repository_url(env):
    url = env.get("MATICE_REPOSITORY_URL", "")
    if not url:
        raise Failure("MATICE_REPOSITORY_URL is not set: where OUT is published")
    if not URL.fullmatch(url):
        raise Failure(f"MATICE_REPOSITORY_URL is {url}, not an http or https URL")
    return url.rstrip("/")


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, env={"PATH": PATH, "LC_ALL": "C.UTF-8",
                                                          "TZ": "UTC"}, **kw)


def epoch_of(folder, name):
    """The version and SOURCE_DATE_EPOCH that the release's record names."""
    try:
        found = record.read(folder / name)
        version = record.field(found.fields, "Version") or ""
        versions.check(version)
    except (OSError, ValueError) as e:
        raise Failure(f"{folder}/{name}: {e}")
    if name != files.name_of("record", version):
        raise Failure(f"{folder}/{name} is the record of matice {version}")
    epoch = found.environment.get("SOURCE_DATE_EPOCH", "")
    if not re.fullmatch(r"[0-9]{1,10}", epoch) or int(epoch) > openpgp.LAST_TIME:
        raise Failure(f"{folder}/{name} names no SOURCE_DATE_EPOCH that OpenPGP can date")
    return version, int(epoch)


def read_release(folder, minisign_key, all_platforms):
    """The release in folder, refused unless its signature verifies and
    every file matches SHA256SUMS, which must list each package."""
    if not folder.is_dir():
        raise Failure(f"no such release folder: {folder}")
    listing, signature = folder / checksums.LIST, folder / checksums.SIGNATURE
    key = minisign_key or folder / "matice.pub"
    if not key.is_file():
        raise Failure(f"{folder} has no matice.pub, and no --minisign-key is given")
    if not listing.is_file() or not signature.is_file():
        raise Failure(f"{folder} has no signed {checksums.LIST}")
    verified = run(["minisign", "-V", "-q", "-p", str(key), "-m", str(listing), "-x", str(signature)])
    if verified.returncode != 0:
        raise Failure(f"{signature} does not verify with {key}")
    listed = sums.sums_of(listing.read_text(encoding="utf-8", errors="surrogateescape"))
    bad = sums.unmatched(folder, listed)
    if bad:
        raise Failure(f"{folder / bad[0]} does not match {checksums.LIST}")
    names = {name for _, name in listed}
    records = sorted(n for n in names if n.endswith(".buildinfo"))
    if len(records) != 1:
        raise Failure(f"{listing} lists {len(records)} build records, not one")
    version, epoch = epoch_of(folder, records[0])

    def packages(kind):
        found = [(p, files.name_of(kind, version, p)) for p in platforms.having(all_platforms, kind)]
        for _, name in found:
            if name not in names:
                raise Failure(f"{listing} lists no {name}")
        return tuple((p, folder / name) for p, name in found)
    return Release(folder, version, epoch, packages("deb"), packages("rpm"))


def held(out):
    """The packages that OUT holds, and the time that its Release gives, 0
    for a new one.  OUT must be missing, or hold only what this tool
    writes."""
    if not out.exists():
        return [], [], 0
    if not out.is_dir():
        raise Failure(f"{out} is no folder")
    strangers = sorted(set(os.listdir(out)) - set(OWN), key=os.fsencode)
    if strangers:
        raise Failure(f"{out} holds {strangers[0]}, which is no part of a repository: "
                      "OUT takes a folder of its own")
    debs = sorted((out / "debian" / POOL).glob("*.deb"))
    rpms = sorted((out / "rpm").glob("*.rpm"))
    release = out / "debian" / "dists" / SUITE / "Release"
    if not release.is_file():
        return debs, rpms, 0
    date = re.search(r"(?m)^Date: (.*)$", release.read_text(encoding="utf-8", errors="replace"))
    try:
        when = int(email.utils.parsedate_to_datetime(date.group(1)).timestamp())
    except (AttributeError, TypeError, ValueError):
        raise Failure(f"{release} has no Date that apt reads")
    if not 0 <= when <= openpgp.LAST_TIME:
        raise Failure(f"{release} is dated outside OpenPGP's times")
    return debs, rpms, when


def place(source, target):
    """Copies source to target, unless target holds the same bytes; other
    bytes are a version that the repository holds already."""
    if target.exists():
        if target.read_bytes() != source.read_bytes():
            raise Failure(f"the repository holds {target.name} already, with other bytes "
                          f"than {source}")
        return
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, target)


def signed_rpm(key, path, epoch, scratch):
    """The RPM as the repository holds it: the release's own file where
    rpm signed it with the key, else a copy signed here."""
    signer = openpgp.rpm_signer(path)
    if signer is None:
        copy = scratch / path.name
        shutil.copyfile(path, copy)
        openpgp.sign_rpm(key, copy, epoch)
        path = copy
    elif signer != key.keyid.lower():
        raise Failure(f"{path} is signed by the key {signer}, not by MATICE_OPENPGP_KEY's "
                      f"{key.keyid.lower()}")
    if not openpgp.rpm_verifies(openpgp.public(key), path):
        raise Failure(f"{path}: rpm finds its signature bad")
    return path


def gather(tree, debs, rpms, releases, key, scratch):
    """Puts into tree every package of OUT and of the releases; returns
    the names of the RPMs signed here."""
    signed = []
    for path in debs:
        place(path, tree / "debian" / POOL / path.name)
    for path in rpms:
        place(path, tree / "rpm" / path.name)
    for release in releases:
        for _, path in release.debs:
            place(path, tree / "debian" / POOL / path.name)
        for _, path in release.rpms:
            taken = signed_rpm(key, path, release.epoch, scratch)
            place(taken, tree / "rpm" / path.name)
            if taken != path:
                signed.append(path.name)
    return signed


def stanzas(folder):
    """Each deb of the pool's Packages stanza, by its architecture, in the
    names' C order, so that no folder's order reaches the index."""
    found = {}
    for deb in sorted((folder / POOL).glob("*.deb"), key=lambda p: os.fsencode(p.name)):
        done = run(["apt-ftparchive", "packages", f"{POOL}/{deb.name}"], cwd=folder)
        text = done.stdout.decode("utf-8", errors="surrogateescape")
        if done.returncode != 0 or not text:
            raise Failure(f"apt-ftparchive cannot read {deb}: "
                          f"{done.stderr.decode(errors='replace').strip()}")
        said = [re.search(rf"(?m)^{field}: (\S+)$", text)
                for field in ("Package", "Version", "Architecture")]
        said = "_".join(m.group(1) if m else "?" for m in said)
        if f"{said}.deb" != deb.name:
            raise Failure(f"{deb.name} is {said}.deb by its control file")
        found.setdefault(said.rsplit("_", 1)[1], []).append(text.rstrip("\n") + "\n")
    return found


def index_debian(folder, architectures, when):
    """The suite's Packages for each architecture, and its Release, by
    apt-ftparchive."""
    dists = folder / "dists" / SUITE
    found = stanzas(folder)
    strange = sorted(set(found) - set(architectures))
    if strange:
        raise Failure(f"the repository holds a deb for {strange[0]}, which platforms.json names no more")
    for arch in architectures:
        binary = dists / COMPONENT / f"binary-{arch}"
        binary.mkdir(parents=True)
        text = "\n".join(found.get(arch, [])).encode("utf-8", errors="surrogateescape")
        (binary / "Packages").write_bytes(text)
        (binary / "Packages.gz").write_bytes(gzip.compress(text, 9, mtime=0))
    fields = {**RELEASE_FIELDS, "Architectures": " ".join(architectures),
              "Date": email.utils.formatdate(when, usegmt=False).replace("-0000", "+0000")}
    argv = ["apt-ftparchive"]
    for name, value in fields.items():
        argv += ["-o", f"APT::FTPArchive::Release::{name}={value}"]
    done = run(argv + ["release", "."], cwd=dists)
    if done.returncode != 0:
        raise Failure(f"apt-ftparchive release failed: {done.stderr.decode(errors='replace').strip()}")
    (dists / "Release").write_bytes(done.stdout)


def index_rpm(folder, when):
    """createrepo_c's metadata, dated at when, without the sqlite
    databases, whose bytes differ from run to run."""
    for rpm in folder.glob("*.rpm"):
        os.utime(rpm, (when, when))
    done = run(["createrepo_c", "--quiet", "--no-database", "--revision", str(when),
                "--set-timestamp-to-revision", str(folder)])
    if done.returncode != 0:
        raise Failure(f"createrepo_c failed: {done.stderr.decode(errors='replace').strip()}")


def sources_text(url, public):
    """The deb822 source, its key inline in Signed-By: each line of the
    armour indented, an empty one as a dot."""
    key = "".join(f" {line}\n" if line else " .\n" for line in public.rstrip("\n").split("\n"))
    return (f"Types: deb\nURIs: {url}/debian\nSuites: {SUITE}\nComponents: {COMPONENT}\n"
            f"Signed-By:\n{key}")


def repo_text(url):
    return (f"[matice]\nname=matice\nbaseurl={url}/rpm\nenabled=1\ngpgcheck=1\n"
            f"repo_gpgcheck=1\ngpgkey={url}/{KEY}\n")


def write_tree(tree, key, url, architectures, when):
    """Indexes and signs the packages that tree holds, and writes the
    files that a user adds."""
    index_debian(tree / "debian", architectures, when)
    dists = tree / "debian" / "dists" / SUITE
    openpgp.sign(key, dists / "Release", dists / "InRelease", when, clear=True)
    openpgp.sign(key, dists / "Release", dists / "Release.gpg", when)
    (tree / "rpm").mkdir(exist_ok=True)
    index_rpm(tree / "rpm", when)
    repomd = tree / "rpm" / "repodata" / "repomd.xml"
    openpgp.sign(key, repomd, repomd.with_name("repomd.xml.asc"), when)
    public = openpgp.public(key)
    (tree / KEY).write_text(public, encoding="ascii")
    (tree / SOURCES).write_text(sources_text(url, public), encoding="ascii")
    (tree / REPO).write_text(repo_text(url), encoding="ascii")


def replace(out, tree):
    """Puts the whole new tree in OUT's place."""
    if not out.exists():
        os.rename(tree, out)
        return
    old = tree.with_name(tree.name + ".old")
    os.rename(out, old)
    try:
        os.rename(tree, out)
    except OSError:
        os.rename(old, out)
        raise
    shutil.rmtree(old)


def repository(argv, env, root, ask=openpgp.passphrase):
    """Checks everything that it is given, then writes the new tree."""
    minisign_key, out, folders = parse(argv)
    url = repository_url(env)
    check_needs(NEEDS)
    all_platforms = platforms.load(root)
    architectures = [p.debian for p in platforms.having(all_platforms, "deb")]
    secret = env.get("MATICE_OPENPGP_KEY", "")
    if not secret:
        raise Failure("MATICE_OPENPGP_KEY is not set: the armoured secret key that signs")
    if minisign_key and not minisign_key.is_file():
        raise Failure(f"--minisign-key: no such file: {minisign_key}")
    with openpgp.unlocked(os.path.realpath(secret), NAME, ask) as key:
        releases = [read_release(folder, minisign_key, all_platforms) for folder in folders]
        debs, rpms, previous = held(out)
        when = openpgp.signing_time(key, max([previous] + [r.epoch for r in releases]))
        out.parent.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=out.parent, prefix=f".{out.name}-") as work:
            tree, scratch = Path(work) / "tree", Path(work) / "scratch"
            tree.mkdir()
            scratch.mkdir()
            signed = gather(tree, debs, rpms, releases, key, scratch)
            write_tree(tree, key, url, architectures, when)
            replace(out, tree)
    for release in releases:
        print(f"{out}: matice {release.version}")
    for name in signed:
        print(f"{out}: {name} is signed here, as the release's own is not")
    return 0


def main(argv):
    root = Path(__file__).resolve().parents[2]
    try:
        return repository(argv, os.environ, root)
    except Failure as e:
        sys.stdout.flush()
        print(e.message if e.message == USAGE else f"{NAME}: {e.message}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"{NAME}: {e.filename}: {e.strerror}", file=sys.stderr)
        return 1
