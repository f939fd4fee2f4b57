"""Whether the bill of materials of a release folder tells the truth about
it, in what a schema cannot check.

It asks: that every file of the folder is a component of the bill with its
real SHA-512, under hashes and its distribution reference, a version, a
manufacturer, a concluded licence expression and the properties that BSI
TR-03183-2 asks for, and no component names a file that is not there; that
its time is the release's SOURCE_DATE_EPOCH and its manufacturer the
publisher, as the build record gives them; that its dependencies cover
every component, each naming components; that a program in more than one
file has the same components in each; and, given the programs unpacked
from the archives, that each program's SHA-512 is that of the file in its
archive and that each component of it is in the archive's notices, which
list as many.  A file that is no archive, the WebAssembly module, is its
own program.

usage: checksbom [--programs LIST] DIR

LIST has a line for each archive: its name, the path of its program
unpacked (for a file that is its own program, the file), and the path of
its THIRD-PARTY-NOTICES unpacked, if it has one, tab-separated.  Each fault
is a line that names the file; the status is 1 on any.
"""

import argparse
import json
import os
import re

from . import checksums, record, sbom

PROG = "checksbom"
BSI = {
    "bsi:component:filename": None,
    "bsi:component:executable": ("executable", "non-executable"),
    "bsi:component:archive": ("archive", "no archive"),
    "bsi:component:structured": ("structured", "unstructured"),
}
SERIAL = r"urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
# A line of the list of components at the head of notices, as
# notices.head() and webcontents.notices() write it, its lines joined.
LISTED = r"(?:^| )- [^-].*?: \d+ (?:objects from Debian's|files? of npm's)"


def sha512(path):
    return checksums.digest(path, "sha512")


def sha512_of(component):
    for h in component.get("hashes", []):
        if h.get("alg") == "SHA-512":
            return h.get("content")
    return None


def check_bsi(fault, name, component):
    """The BSI properties of a component, which it must have; returns them."""
    props = {}
    for p in component.get("properties", []):
        props.setdefault(p.get("name"), []).append(p.get("value"))
    for key, allowed in BSI.items():
        values = props.get(key)
        if not values:
            fault(name, f"has no property {key}")
        elif allowed and any(v not in allowed for v in values):
            fault(name, f"has {key} {values}, not one of {allowed}")
    return props


def programs_of(component):
    """The programs that the bill gives a file of the release: the one in an
    archive, or the file itself where it is no archive but holds the code of
    others."""
    if {"name": "bsi:component:archive", "value": "no archive"} in component.get("properties", []):
        return [component] if component.get("components") else []
    return component.get("components", [])


def recorded(folder, files):
    """The Environment of the folder's build record, if it has one that
    parses."""
    environment = {}
    for name in (f for f in files if f.endswith(".buildinfo")):
        try:
            environment = record.read(os.path.join(folder, name)).environment
        except ValueError:
            environment = {}
    return environment


def check_head(fault, name, bom):
    if bom.get("bomFormat") != "CycloneDX" or bom.get("specVersion") != "1.6":
        fault(name, "is not CycloneDX 1.6")
    if not re.fullmatch(SERIAL, bom.get("serialNumber", "")):
        fault(name, f"has the serial number {bom.get('serialNumber')}, not a name-based urn:uuid")


def check_metadata(fault, name, meta, environment):
    """The time and the publisher are the release's, as its record gives
    them."""
    epoch = environment.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        fault(name, "cannot be dated: the record gives no SOURCE_DATE_EPOCH")
    elif meta.get("timestamp") != sbom.timestamp(int(epoch)):
        fault(name, f"is dated {meta.get('timestamp')}, not SOURCE_DATE_EPOCH, "
                    f"{sbom.timestamp(int(epoch))}")
    maker = meta.get("manufacturer", {})
    if not maker.get("name") or not maker.get("url") or \
            not any(c.get("email") for c in maker.get("contact", [])):
        fault(name, "names no manufacturer with a name, an address and a URL")
    elif "MATICE_MAINTAINER" in environment:
        publisher = f"{maker['name']} <{maker['contact'][0].get('email')}>"
        if publisher != environment["MATICE_MAINTAINER"] or \
                maker["url"] != [environment.get("MATICE_HOMEPAGE")]:
            fault(name, f"names the manufacturer {publisher}, {maker['url']}, not the record's "
                  f"{environment['MATICE_MAINTAINER']}, {environment.get('MATICE_HOMEPAGE')}")
    if meta.get("component", {}).get("name") != "matice":
        fault(name, "does not describe matice")


def refs_of(fault, name, bom):
    """Every component of the bill by its bom-ref, at any depth, and the
    metadata's component."""
    refs = {}

    def walk(component, depth):
        ref = component.get("bom-ref")
        if not ref:
            fault(name, f"has a component without bom-ref: {component.get('name')}")
        elif ref in refs:
            fault(name, f"has the bom-ref {ref} twice")
        else:
            refs[ref] = (component, depth)
        for c in component.get("components", []):
            walk(c, depth + 1)

    for c in bom.get("components", []):
        walk(c, 0)
    meta = bom.get("metadata", {})
    if meta.get("component", {}).get("bom-ref"):
        refs[meta["component"]["bom-ref"]] = (meta["component"], -1)
    return refs


def check_file(fault, name, folder, file, c):
    """A file of the folder against its component."""
    real = sha512(os.path.join(folder, file))
    if sha512_of(c) != real:
        fault(name, f"gives {file} another SHA-512 than its own")
    dist = [r for r in c.get("externalReferences", []) if r.get("type") == "distribution"]
    if not dist or dist[0].get("url") != file or sha512_of(dist[0]) != real:
        fault(name, f"gives {file} no distribution reference with its SHA-512")
    for key in ("version", "manufacturer"):
        if not c.get(key):
            fault(name, f"gives {file} no {key}")
    lic = c.get("licenses", [])
    if len(lic) != 1 or lic[0].get("acknowledgement") != "concluded" or not lic[0].get("expression"):
        fault(name, f"gives {file} no concluded licence expression")
    props = check_bsi(fault, f"{name}: {file}", c)
    if props.get("bsi:component:filename") != [file]:
        fault(name, f"gives {file} the file name {props.get('bsi:component:filename')}")


def check_files(fault, name, folder, files, top):
    for file in files:
        if file in top:
            check_file(fault, name, folder, file, top[file])
        else:
            fault(name, f"has no component for {file}")
    for file in top:
        if file not in files:
            fault(name, f"has a component for {file}, which the folder does not hold")


def dependencies_of(fault, name, bom, refs):
    """Every component has its dependencies, and each names components."""
    deps = {}
    for d in bom.get("dependencies", []):
        deps[d.get("ref")] = d.get("dependsOn", [])
        for r in [d.get("ref")] + d.get("dependsOn", []):
            if r not in refs:
                fault(name, f"has a dependency on {r}, which is no component")
    for ref in refs:
        if ref not in deps:
            fault(name, f"gives {ref} no dependencies")
    return deps


def check_programs(fault, name, top, deps):
    """Each file depends on its program and each program on its parts; a
    program that is in more than one file holds the same in each."""
    held = {}
    for file, c in top.items():
        for program in programs_of(c):
            if program is not c:
                if program.get("bom-ref") not in deps.get(c.get("bom-ref"), []):
                    fault(name, f"does not have {file} depend on its program")
                check_bsi(fault, f"{name}: the program of {file}", program)
            for part in program.get("components", []):
                if part.get("bom-ref") not in deps.get(program.get("bom-ref"), []):
                    fault(name, f"does not have the program of {file} depend on {part.get('name')}")
            parts = sorted((p.get("name"), p.get("purl"), json.dumps(p.get("licenses")))
                           for p in program.get("components", []))
            digest = sha512_of(program)
            first = held.setdefault(digest, (file, parts)) if digest else None
            if first and first[1] != parts:
                fault(name, f"gives the program of {file} other components than the same "
                            f"program in {first[0]}")


def read_unpacked(path):
    """LIST: (archive, program, notices) of each line."""
    with open(path, encoding="utf-8") as f:
        return [tuple((line.rstrip("\n").split("\t") + [""])[:3]) for line in f]


def check_notices(fault, archive, parts, notices):
    """The notices of an archive name each component of its program, and
    list as many."""
    if not os.path.isfile(notices):
        fault(archive, "holds no THIRD-PARTY-NOTICES")
        return
    with open(notices, encoding="utf-8") as n:
        text = " ".join(n.read().split())
    for part in parts:
        source = re.sub(r"%2B", "+", part.get("purl", "")).split("/")[-1].split("?")[0]
        if f"- {part['name']}: " not in text or source.replace("@", " ", 1) not in text:
            fault(archive, f"its notices do not name {part['name']} {source}")
    listed = len(re.findall(LISTED, text))
    if listed != len(parts):
        fault(archive, f"its notices list {listed} components, the bill of materials {len(parts)}")


def check_unpacked(fault, name, top, unpacked):
    """Each archive's program, unpacked, against the bill's."""
    for archive, program, notices in unpacked:
        c = top.get(archive)
        if c is None:
            continue
        nested = programs_of(c)
        if len(nested) != 1:
            fault(name, f"gives {archive} {len(nested)} programs, not one")
            continue
        if not os.path.isfile(program):
            fault(archive, "has no program to compare with the bill of materials")
        elif sha512_of(nested[0]) != sha512(program):
            fault(name, f"gives the program of {archive} another SHA-512 than the one in it")
        parts = nested[0].get("components", [])
        if not parts:
            fault(name, f"lists nothing of others in the program of {archive}")
        if notices:
            check_notices(fault, archive, parts, notices)


def load(fault, folder):
    """The name and the content of the folder's one bill, or None."""
    boms = [f for f in os.listdir(folder) if f.endswith(sbom.BOM)]
    if len(boms) != 1:
        fault(folder, f"holds {len(boms)} bills of materials, not one")
        return None
    try:
        with open(os.path.join(folder, boms[0]), encoding="utf-8") as f:
            return boms[0], json.load(f)
    except ValueError as e:
        fault(boms[0], f"is not JSON: {e}")
        return None


def check(fault, folder, unpacked=None):
    """Calls fault(file, message) for each fault of the folder's bill;
    unpacked as read_unpacked() gives it."""
    files = sorted(f for f in checksums.release_files(folder) if sbom.listed(f))
    loaded = load(fault, folder)
    if loaded is None:
        return
    name, bom = loaded
    check_head(fault, name, bom)
    check_metadata(fault, name, bom.get("metadata", {}), recorded(folder, files))
    refs = refs_of(fault, name, bom)
    top = {c.get("name"): c for c in bom.get("components", [])
           if c.get("bom-ref", "").startswith("file:")}
    check_files(fault, name, folder, files, top)
    check_programs(fault, name, top, dependencies_of(fault, name, bom, refs))
    if unpacked is not None:
        check_unpacked(fault, name, top, unpacked)


def main(argv):
    a = argparse.ArgumentParser(prog=PROG)
    a.add_argument("--programs")
    a.add_argument("dir")
    args = a.parse_args(argv)
    faults = []

    def fault(name, what):
        print(f"{name}: {what}", flush=True)
        faults.append(name)

    check(fault, args.dir, read_unpacked(args.programs) if args.programs else None)
    return 1 if faults else 0
