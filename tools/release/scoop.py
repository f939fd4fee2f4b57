"""The Scoop manifest: matice.json, one JSON manifest of the Windows zips,
64bit and 32bit, each with its address, its hash and the folder that it
unpacks into, and matice.exe as the command.  Scoop names an app by the
file of its manifest, so it is matice.json in every release: `scoop
install` of its address installs matice without a bucket.

checkver finds a new version on the home page, which links the latest
release's 64-bit zip; autoupdate gives each address with $version in place
of the version, so that it gives this release's very addresses for its own
version, and takes each hash from the release's SHA256SUMS beside it, so
that a bucket follows new versions by itself.

The check: matice.json is what this writes from the release's own files.
"""

import json
import re

from . import build as steps, manifests, msi

NEEDS = []
LICENSE = "ISC"
COMMAND = "matice.exe"
# Scoop's name of each architecture of Windows.
ARCHITECTURES = {"x64": "64bit", "x86": "32bit"}


def make_needs(platforms, root):
    return []


def bits(platform):
    """Scoop's architecture of a Windows platform."""
    return ARCHITECTURES[msi.ARCHES[platform.name].machine]


# What autoupdate puts the new version in for.
VERSION = "$version"


def manifest(facts):
    """The manifest, as a dict in its order."""
    architecture, updates = {}, {}
    for p in facts.having("zip"):
        name, later = facts.name("zip", p), manifests.name_of("zip", VERSION, p)
        # Each zip unpacks into a folder of its name.
        architecture[bits(p)] = {"url": facts.url(name), "hash": facts.sha256(name),
                                 "extract_dir": name[:-len(".zip")]}
        updates[bits(p)] = {"url": manifests.address(facts.download, VERSION, later),
                            "extract_dir": later[:-len(".zip")]}
    page = manifests.source_file(facts, "man/matice.1")
    # The home page links the latest release's first zip.
    linked = re.escape(manifests.name_of("zip", VERSION, facts.having("zip")[0]))
    return {
        "version": facts.version,
        "description": manifests.sentence(manifests.summary(page)),
        "homepage": facts.homepage,
        "license": LICENSE,
        "architecture": architecture,
        "bin": COMMAND,
        "checkver": {"url": facts.homepage,
                     "regex": linked.replace(re.escape(VERSION), "([\\d.]+)")},
        "autoupdate": {"architecture": updates,
                       "hash": {"url": "$baseurl/SHA256SUMS"}},
    }


def text(facts):
    return json.dumps(manifest(facts), indent=4, ensure_ascii=False) + "\n"


def texts(facts):
    return {manifests.name_of("scoop", facts.version): text(facts)}


def write(facts, out):
    path = out / manifests.name_of("scoop", facts.version)
    path.write_text(text(facts), encoding="utf-8")
    return path


def make(build):
    """After every other kind, whose files it hashes."""
    steps.made(build, write(manifests.of_build(build), build.work))


def check(release):
    name = manifests.name_of("scoop", release.version)
    release.header(name)
    if not release.has(name):
        return
    try:
        found = {name: release.path(name).read_text(encoding="utf-8")}
    except (OSError, UnicodeDecodeError) as e:
        release.fault(name, f"cannot be read: {e}")
        return
    manifests.check_texts(release, name, found, texts)


def main(argv):
    return manifests.main(argv, "scoop", write)
