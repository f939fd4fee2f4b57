"""What the manifests of the package managers share (winget.py, scoop.py,
aur.py): the facts of a release that they are written from, the address of
each of its files, the pieces of the sources that they quote, YAML and
tarballs written the same from the same facts, and the check that a
release's manifests are those of its own files.

The manifests name the release's files where it is published: at
MATICE_DOWNLOAD_URL, the address of the folder of a release, in which
{version} stands for its version, as https://example.org/matice/{version}/.
tools/dist records it, as it does MATICE_HOMEPAGE; for a release whose
record names none, the caller's MATICE_DOWNLOAD_URL counts, and without
one the placeholder below.

Each manifest hashes the release's final files, the signed installers
among them, so the manifests are made after every other kind.  Their bytes
come from the release's files and record alone: nothing of the clock or
the machine.

usage (for each of winget, scoop and aur):
    KIND RELEASE OUT    writes the kind's file, made from the finished
                        release folder RELEASE, into the folder OUT
"""

import dataclasses
import datetime
import json
import os
import re
import subprocess
import sys
import tarfile
from pathlib import Path

from . import build as steps, checksums, files, notices, platforms as lists, record as records

VARIABLE = "MATICE_DOWNLOAD_URL"
PLACEHOLDER = "https://example.org/matice/{version}/"
URL = re.compile(r"https?://[^\"'\s$`\\]+", re.ASCII)


def check_download(value):
    """ValueError, saying why, for an address that no manifest can name a
    release's files by: an http or https URL with {version} in it, and no
    character that a PKGBUILD or YAML would read otherwise."""
    if not URL.fullmatch(value):
        raise ValueError(f"{VARIABLE} is {value}, not an http or https URL")
    if "{version}" not in value:
        raise ValueError(f"{VARIABLE} is {value}, without {{version}} for the release's version")


def name_of(kind, version, platform=None):
    """The name of the release's file of the kind, by the release's one
    rule."""
    return files.name_of(kind, version, platform)


def address(download, version, name):
    """The address of the release's file name."""
    return download.replace("{version}", version).rstrip("/") + "/" + name


@dataclasses.dataclass(frozen=True)
class Facts:
    """What a release's manifests are written from: its folder and
    platforms, its version, its publisher and home page, the address of
    its folder with {version} in it, and the time of its sources."""
    folder: Path
    platforms: tuple
    version: str
    maintainer: str
    homepage: str
    download: str
    epoch: int

    @property
    def vendor(self):
        return notices.vendor_of(self.maintainer)

    def name(self, kind, platform=None):
        return name_of(kind, self.version, platform)

    def having(self, kind):
        return lists.having(self.platforms, kind)

    def url(self, name):
        return address(self.download, self.version, name)

    def path(self, name):
        return self.folder / name

    def sha256(self, name):
        return checksums.sha256(self.folder / name)


def download_of(recorded, env):
    """The address of the release's folder: the record's, the caller's for
    a release made before it was recorded, or the placeholder."""
    value = recorded.get(VARIABLE) or env.get(VARIABLE) or PLACEHOLDER
    check_download(value)
    return value


def of_build(build):
    """The facts of a release that tools/dist is making: the publisher as
    CMake has it, the address as the record will."""
    first = build.work / lists.having(build.platforms, "deb")[0].release
    return Facts(folder=build.dist, platforms=tuple(build.platforms), version=build.version,
                 maintainer=steps.cache_value(first, "MATICE_MAINTAINER"),
                 homepage=steps.cache_value(first, "MATICE_HOMEPAGE"),
                 download=download_of({}, build.env), epoch=int(build.env["SOURCE_DATE_EPOCH"]))


def of_record(folder, all_platforms, env):
    """The facts of a finished release, from its record; ValueError where it
    has none that names its publisher and time."""
    found = sorted(Path(folder).glob("matice-*.buildinfo"))
    if len(found) != 1:
        raise ValueError(f"{folder} holds {len(found)} build records, not one")
    record = records.read(found[0])
    version = records.field(record.fields, "Version")
    environment = record.environment
    for variable in "MATICE_MAINTAINER", "MATICE_HOMEPAGE", "SOURCE_DATE_EPOCH":
        if not environment.get(variable):
            raise ValueError(f"{found[0].name} names no {variable}")
    if not re.fullmatch(r"[0-9]{1,12}", environment["SOURCE_DATE_EPOCH"]):
        raise ValueError(f"{found[0].name}: SOURCE_DATE_EPOCH is {environment['SOURCE_DATE_EPOCH']}")
    return Facts(folder=Path(folder), platforms=tuple(all_platforms), version=version,
                 maintainer=environment["MATICE_MAINTAINER"], homepage=environment["MATICE_HOMEPAGE"],
                 download=download_of(environment, env), epoch=int(environment["SOURCE_DATE_EPOCH"]))


def date_of(epoch):
    """The day of the sources' time, in UTC, as YYYY-MM-DD."""
    return datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%d")


# What the manifests quote of the sources, read from the release's own
# source tarball.

def source_file(facts, path):
    """The text of the file path of the release's source tarball."""
    with tarfile.open(facts.path(facts.name("source"))) as tar:
        member = tar.extractfile(f"matice-{facts.version}/{path}")
        if member is None:
            raise ValueError(f"{facts.name('source')} holds no file {path}")
        return member.read().decode("utf-8")


def summary(page):
    """The NAME line of a manual page, past its "matice \\-": what the
    program does, in the page's language."""
    lines = page.split("\n")
    for i, line in enumerate(lines[:-1]):
        if line.startswith(".SH ") and lines[i + 1].startswith("matice \\- "):
            return lines[i + 1][len("matice \\- "):].strip()
    raise ValueError("the manual page has no NAME line")


def sentence(text):
    """text with a capital first letter, as a description begins."""
    return text[:1].upper() + text[1:]


def copyright_of(licence):
    """The licence's copyright line."""
    first = licence.split("\n", 1)[0]
    if not first.startswith("Copyright "):
        raise ValueError(f"LICENSE begins {first}, not with its copyright")
    return first


# YAML, as much of it as a manifest needs: mappings, lists and strings.  A
# string goes plain where YAML reads it back as that string; otherwise it
# is quoted as JSON quotes it, which YAML reads alike.

PLAIN = re.compile(r"[A-Za-z/][A-Za-z0-9._/+-]*( [A-Za-z0-9._/+()-]+)*|[0-9]+(\.[0-9]+){2,}")
# What YAML 1.1 reads as a truth value or nothing.
WORDS = {"y", "n", "yes", "no", "true", "false", "on", "off", "null"}


def scalar(value):
    if not isinstance(value, str):
        raise TypeError(f"{value!r} is no string")
    if PLAIN.fullmatch(value) and value.lower() not in WORDS:
        return value
    return json.dumps(value, ensure_ascii=False)


def yaml_lines(mapping, indent=""):
    lines = []
    for key, value in mapping.items():
        if isinstance(value, dict):
            lines.append(f"{indent}{key}:")
            lines += yaml_lines(value, indent + "  ")
        elif isinstance(value, list):
            lines.append(f"{indent}{key}:")
            for item in value:
                if isinstance(item, dict):
                    inner = yaml_lines(item, indent + "  ")
                    lines.append(f"{indent}- {inner[0][len(indent) + 2:]}")
                    lines += inner[1:]
                else:
                    lines.append(f"{indent}- {scalar(item)}")
        else:
            lines.append(f"{indent}{key}: {scalar(value)}")
    return lines


def yaml(mapping, header=()):
    """The YAML text of the mapping, after the comment lines of header."""
    return "".join(f"{line}\n" for line in [*header, *yaml_lines(mapping)])


# The tarball of a kind's files.

def tarball(out, top, texts, epoch):
    """Writes the gzipped tarball out of the texts, relative path -> text,
    under top/, as tools/dist packs its other tarballs."""
    members = [(f"{top}/{name}", 0o644, texts[name].encode("utf-8"))
               for name in sorted(texts, key=lambda n: n.encode("utf-8"))]
    data = steps.tar_bytes(members, epoch)
    with open(out, "wb") as f:
        subprocess.run(["gzip", "-9n"], input=data, stdout=f, check=True)


def top(name):
    return name[:-len(".tar.gz")]


def write_tarball(kind, make_texts, facts, out):
    """Writes the kind's tarball of make_texts(facts) into the folder out;
    its path."""
    path = out / name_of(kind, facts.version)
    tarball(path, top(path.name), make_texts(facts), facts.epoch)
    return path


def check_tarball(release, kind, make_texts):
    """The release's tarball of the kind holds what make_texts(facts)
    writes from the release's own files."""
    name = name_of(kind, release.version)
    release.header(name)
    if not release.has(name):
        return
    try:
        found = unpacked_texts(release.path(name))
    except ValueError as e:
        release.fault(name, str(e))
        return
    check_texts(release, name, found, make_texts)


def unpacked_texts(path):
    """The files of a tarball below its top folder, relative path -> text;
    ValueError where it is no tarball of texts under one folder."""
    texts = {}
    try:
        with tarfile.open(path) as tar:
            for member in tar:
                if not member.isfile():
                    continue
                head, _, rest = member.name.partition("/")
                if not rest or head != top(Path(path).name):
                    raise ValueError(f"holds {member.name}, outside {top(Path(path).name)}/")
                texts[rest] = tar.extractfile(member).read().decode("utf-8")
    except (tarfile.TarError, OSError, UnicodeDecodeError, EOFError) as e:
        # A fault is one line.
        raise ValueError(f"does not unpack: {' '.join(str(e).split())}")
    return texts


def differences(found, expected):
    """What differs between two sets of texts, path -> text: each file
    missing or extra, and the first line that differs in each other."""
    faults = [f"holds no {name}" for name in expected if name not in found]
    faults += [f"holds {name}, of no manifest" for name in found if name not in expected]
    for name in expected:
        if name in found and found[name] != expected[name]:
            have, want = found[name].splitlines(True), expected[name].splitlines(True)
            line = next((i for i, (a, b) in enumerate(zip(have, want)) if a != b),
                        min(len(have), len(want)))
            said = have[line] if line < len(have) else "its end"
            faults.append(f"its {name} says at line {line + 1} {said.strip()}, not "
                          f"{want[line].strip() if line < len(want) else 'no more'}")
    return faults


def facts_of_check(release):
    """The facts of the release under check, or None where its record does
    not give them, which the record's own check names."""
    try:
        return of_record(release.dir, release.platforms, os.environ)
    except (ValueError, OSError):
        return None


def check_texts(release, name, found, make_texts):
    """Said of the release's file name, whose texts are found: they are
    those that make_texts(facts) writes from the release's own files."""
    facts = facts_of_check(release)
    if facts is None:
        release.leave_out(f"{name}, as the record does not name the publisher and time")
        return
    try:
        expected = make_texts(facts)
    except (ValueError, OSError) as e:
        release.fault(name, f"cannot be written again from the release: {e}")
        return
    for fault in differences(found, expected):
        release.fault(name, fault)


def main(argv, kind, write):
    """KIND RELEASE OUT: write(facts, out) makes the kind's file from the
    finished release into the folder out."""
    if len(argv) != 2:
        print(f"usage: {kind} RELEASE OUT", file=sys.stderr)
        return 2
    root = Path(__file__).resolve().parents[2]
    try:
        facts = of_record(argv[0], lists.load(root), os.environ)
        out = Path(argv[1])
        out.mkdir(parents=True, exist_ok=True)
        print(write(facts, out))
    except (ValueError, OSError, subprocess.CalledProcessError) as e:
        print(f"{kind}: {e}", file=sys.stderr)
        return 1
    return 0
