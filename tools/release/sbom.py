"""The bill of materials of a release, matice-V.cdx.json: CycloneDX 1.6 in
JSON, as BSI TR-03183-2 (v2.1.0) asks for one.

It holds matice itself, its maintainer and its source tarball (metadata);
a component for each file of the release folder but SHA256SUMS, its
signature and the bill itself, with its SHA-512 (under hashes and its
distribution reference), its concluded licence and the BSI properties
(filename; executable: the installers and the programs; archive: the
tarballs, packages, zips and installers; structured: every file of the
release, where a linked program is not, as its parts cannot be taken out
again); in each archive its program, and in each program each component
of others that contents (or webcontents, for the page's npm packages)
found in it, with its purl, its declared and concluded licences, the
maker's URL and the objects that went in (evidence.occurrences);
dependencies: each archive on its program, each program on what it holds
and, for the packages, on what they need at run time, components of their
own with scope required; compositions: what the maps show is complete, the
archives list their program alone and the source tarball none of its
files, all of them matice's own (incomplete_first_party_only), and the
components of others are not broken down further (unknown).  The same
sources give the same bytes: its time is SOURCE_DATE_EPOCH and its serial
number a UUID named by the source tarball's SHA-256.

usage: sbom --version V --maintainer 'Name <address>' --homepage URL
            DIR PROGRAMS >matice-V.cdx.json

PROGRAMS lists, one a line and tab-separated, each archive of DIR, the path
of its program inside it, a copy of that program, and its contents, and for
a package, its needs at run time (comma-separated).  A program that is a
file of DIR itself, the WebAssembly module, has its own name for its path
inside.  SOURCE_DATE_EPOCH gives the time of the bill.
"""

import argparse
import datetime
import functools
import json
import os
import sys
import uuid

from . import checksums

PROG = "sbom"
ISC = "ISC"
# What a bill lists of a folder: all but these, and the bill itself.
UNLISTED = ("SHA256SUMS", "SHA256SUMS.minisig")
BOM = ".cdx.json"


class Unknown(Exception):
    """A file of the folder that is of no known kind."""


# One program goes into several archives: each file is read once.
digest = functools.cache(checksums.digest)


def hashes(path):
    return [{"alg": "SHA-512", "content": digest(path, "sha512")}]


def timestamp(epoch):
    """SOURCE_DATE_EPOCH as the bill's time."""
    return datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc) \
        .strftime("%Y-%m-%dT%H:%M:%SZ")


def listed(name):
    """Whether a bill lists a file of the release folder."""
    return name not in UNLISTED and not name.endswith(BOM)


def bsi(filename, executable, archive, structured):
    return [
        {"name": "bsi:component:filename", "value": filename},
        {"name": "bsi:component:executable",
         "value": "executable" if executable else "non-executable"},
        {"name": "bsi:component:archive", "value": "archive" if archive else "no archive"},
        {"name": "bsi:component:structured",
         "value": "structured" if structured else "unstructured"},
    ]


def concluded(expression):
    return [{"expression": expression, "acknowledgement": "concluded"}]


def expression(terms):
    """One SPDX expression of the terms, each term kept whole."""
    out = []
    for term in terms:
        for part in term.split(" AND "):
            if part not in out:
                out.append(part)
    return " AND ".join(p if " WITH " not in p or len(out) == 1 else f"({p})"
                        for p in sorted(out))


def licence_objects(declared, found):
    """The declared and the concluded licence of a component of others, as
    CycloneDX 1.6 holds the two together: a licence each, the SPDX ones by
    their identifier, the others by their expression."""
    result = []
    for ack, expr in (("declared", declared), ("concluded", found)):
        for part in expr.split(" AND "):
            if " " in part or part.startswith("LicenseRef-"):
                licence = {"name": part}
            else:
                licence = {"id": part}
            licence["acknowledgement"] = ack
            result.append({"license": licence})
    return result


def purl(source, version):
    return f"pkg:deb/debian/{source}@{version.replace('+', '%2B').replace(':', '%3A')}?arch=source"


def library(c, program_ref):
    """The component of a program of a component of others, and its ref:
    a package of Debian's, whose files are the libraries and objects that
    its objects came from, or a package from npm that went into the page's
    script, with the SHA-512 of its tarball as the lockfile pins it."""
    npm = c["kind"] == "npm"
    ref = f"{program_ref}#npm:{c['name']}" if npm else f"{program_ref}#{c['package']}:{c['kind']}"
    component = {
        "type": "library",
        "bom-ref": ref,
        "manufacturer": {"url": [c["url"]]},
        "name": c["name"],
        "version": c["version"],
        "description": f"{len(c['objects'])} files of npm's package {c['name']} {c['version']}, "
                       "as the lockfile web/package-lock.json pins it" if npm else
                       f"{len(c['objects'])} objects of Debian's {c['package']} {c['package-version']}",
    }
    if npm:
        component["hashes"] = [{"alg": "SHA-512", "content": c["sha512"]}]
    files = c["objects"] if npm else sorted(set(o.split("(")[0] for o in c["objects"]))
    component.update({
        "licenses": licence_objects(c["declared"], c["concluded"]),
        "purl": c["purl"] if npm else purl(c["source"], c["version"]),
        "externalReferences": [{"type": "website", "url": c["url"]}],
        "evidence": {"occurrences": [{"location": o} for o in c["objects"]]},
        "properties": [{"name": "bsi:component:filename", "value": n} for n in files]
        + bsi("", True, False, False)[1:],
    })
    return component, ref


def kind_of(name, version):
    """What a file of the release is, by its name: its kind, and whether it
    is executable, an archive, and structured."""
    if name == f"matice-{version}.tar.gz":
        return "source", False, True, True
    if name.endswith(".buildinfo"):
        return "record", False, False, True
    if name.endswith("-setup.exe"):
        return "installer", True, True, True
    if name.endswith(".msi"):
        # A database that Windows' Installer carries out, not a program.
        return "installer", False, True, True
    if name == f"matice-{version}-wasm32-wasi.wasm":
        return "program", True, False, True
    # The Scoop manifest, which names the release's zips.
    if name == "matice.json":
        return "manifest", False, False, True
    # The npm package bears npm's form of the version, as npm asks.
    if name.endswith((".deb", ".rpm", ".tar.gz", ".tgz", ".zip")):
        return "archive", False, True, True
    raise Unknown(f"no kind is known for {name}")


def maker_of(maintainer, homepage):
    """The manufacturer: the publisher, Name <address>, and the home page."""
    name, _, rest = maintainer.partition(" <")
    return {"name": name, "url": [homepage],
            "contact": [{"name": name, "email": rest.rstrip(">")}]}


def read_programs(path):
    """PROGRAMS: each archive's (path inside, copy, components, needs)."""
    programs = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            archive, inside, copy, contents, needs = (line.rstrip("\n").split("\t") + [""])[:5]
            with open(contents, encoding="utf-8") as c:
                programs[archive] = (inside, copy, json.load(c)["components"],
                                     [n for n in needs.split(",") if n])
    return programs


def file_component(folder, file, version, maker, source):
    """The component of a file of the release, before its licence and what
    it holds."""
    kind, executable, archive, structured = kind_of(file, version)
    sums = hashes(os.path.join(folder, file))
    return kind, {
        "type": "application" if kind in ("installer", "program") else "file",
        "bom-ref": f"file:{file}",
        "manufacturer": maker,
        "name": file,
        "version": version,
        "hashes": sums,
        "externalReferences": [{"type": "distribution", "url": file, "hashes": sums},
                               {"type": "source-distribution", "url": source}],
        "properties": bsi(file, executable, archive, structured),
    }


def program_component(inside, copy, version, maker, source, terms):
    """The program inside an archive."""
    return {
        "type": "application",
        "bom-ref": None,
        "manufacturer": maker,
        "name": os.path.basename(inside),
        "version": version,
        "hashes": hashes(copy),
        "licenses": concluded(expression(terms)),
        "externalReferences": [{"type": "source-distribution", "url": source}],
        "properties": bsi(os.path.basename(inside), True, False, False),
    }


class Bill:
    """The lists of a bill that each file of the release adds to."""

    def __init__(self):
        self.components, self.dependencies, self.needed = [], [], {}
        self.assemblies, self.programs, self.others, self.firsts = [], [], [], []

    def depends(self, ref, on):
        self.dependencies.append({"ref": ref, "dependsOn": on})

    def add_program(self, top, program, version, maker, source):
        """The program of the file top, its components and its needs."""
        inside, copy, found, needs = program
        ref = top["bom-ref"]
        # A program that is the file itself holds its components itself.
        pref = ref if inside == top["name"] else f"{ref}#{inside}"
        inner, inner_refs, terms = [], [], [ISC]
        for c in found:
            component, cref = library(c, pref)
            inner.append(component)
            inner_refs.append(cref)
            terms.append(c["concluded"])
        need_refs = [self.need(need) for need in needs]
        if pref == ref:
            top["components"] = inner
        else:
            nested = program_component(inside, copy, version, maker, source, terms)
            nested["bom-ref"] = pref
            nested["components"] = inner
            top["components"] = [nested]
            top["description"] = "Lists its program alone: its other files are " \
                                 "matice's own documents."
            self.depends(ref, [pref])
            self.firsts.append(ref)
        self.depends(pref, inner_refs + need_refs)
        for cref in inner_refs:
            self.depends(cref, [])
        self.programs.append(pref)
        self.others.extend(inner_refs)
        return terms

    def need(self, need):
        """What a package needs at run time, a component of its own once."""
        ref = f"need:{need}"
        self.needed.setdefault(ref, {"type": "library", "bom-ref": ref, "name": need, "scope": "required",
                                     "description": "needed at run time, not contained"})
        return ref

    def add_file(self, folder, file, version, maker, source, programs):
        kind, top = file_component(folder, file, version, maker, source)
        if file in programs:
            terms = self.add_program(top, programs[file], version, maker, source)
        else:
            terms = [ISC]
            self.depends(top["bom-ref"], [])
            if kind == "source":
                self.firsts.append(top["bom-ref"])
        top["licenses"] = concluded(expression(terms))
        self.components.append(top)
        self.assemblies.append(top["bom-ref"])

    def add_needs(self):
        for ref, need in sorted(self.needed.items()):
            self.components.append(need)
            self.depends(ref, [])


def metadata(maker, version, homepage, source_path, epoch):
    """matice itself, its maintainer and its source tarball."""
    return {
        "timestamp": timestamp(epoch),
        "manufacturer": maker,
        "component": {
            "type": "application",
            "bom-ref": "matice",
            "manufacturer": maker,
            "name": "matice",
            "version": version,
            "licenses": concluded(ISC),
            "externalReferences": [
                {"type": "website", "url": homepage},
                {"type": "source-distribution", "url": os.path.basename(source_path),
                 "hashes": hashes(source_path)},
            ],
        },
    }


def compositions(b):
    return [
        # The maps name every object that went into each program.
        {"aggregate": "complete", "assemblies": b.programs, "dependencies": b.programs},
        # An archive lists its program, not the README, licence, notices
        # and manual pages beside it; the source tarball lists none of its
        # files: all of them matice's own.
        {"aggregate": "incomplete_first_party_only", "assemblies": b.firsts},
        # A component of others is listed whole, by the objects that went
        # in, not by what it was built from.
        {"aggregate": "unknown", "assemblies": b.others, "dependencies": b.others},
    ]


def bill(folder, version, maintainer, homepage, epoch, programs):
    """The bill of materials of the release in folder, as a dict in the
    order of its JSON."""
    maker = maker_of(maintainer, homepage)
    source = f"matice-{version}.tar.gz"
    b = Bill()
    for file in sorted(os.listdir(folder)):
        if listed(file):
            b.add_file(folder, file, version, maker, source, programs)
    b.add_needs()
    source_path = os.path.join(folder, source)
    return {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": "urn:uuid:" + str(uuid.uuid5(
            uuid.NAMESPACE_URL, f"matice:{digest(source_path, 'sha256')}")),
        "version": 1,
        "metadata": metadata(maker, version, homepage, source_path, epoch),
        "components": b.components,
        "dependencies": [{"ref": "matice", "dependsOn": b.assemblies}] + b.dependencies,
        "compositions": compositions(b),
    }


def dumps(bom):
    return json.dumps(bom, indent=1, ensure_ascii=False) + "\n"


def main(argv):
    a = argparse.ArgumentParser(prog=PROG)
    a.add_argument("--version", required=True)
    a.add_argument("--maintainer", required=True)
    a.add_argument("--homepage", required=True)
    a.add_argument("dir")
    a.add_argument("programs")
    args = a.parse_args(argv)
    try:
        bom = bill(args.dir, args.version, args.maintainer, args.homepage,
                   int(os.environ["SOURCE_DATE_EPOCH"]), read_programs(args.programs))
    except Unknown as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    sys.stdout.write(dumps(bom))
    return 0
