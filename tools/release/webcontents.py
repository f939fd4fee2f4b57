"""What the page's script holds of others: the module's components, which
contents.py found in its map, and each npm package from which esbuild's
account of the bundle (web/build's META) shows a file going in, at the
version of the lockfile, with its licence and the SHA-512 of its tarball,
as the lockfile pins it; and the part of THIRD-PARTY-NOTICES for those
packages, with the text of each one's own LICENSE file.  The modules are
the folder that npm ci installed the lockfile into."""

import base64
import json
import os
import re
import textwrap

RULE = "=" * 72


class Unknown(Exception):
    """What the page's script holds cannot be said."""


def fail(what):
    raise Unknown(what)


def packages(meta, lock, modules):
    """The lockfile's packages that went into the script, each with the
    files of it that did."""
    locked = lock["packages"]
    found = {}
    for path in meta["inputs"]:
        at = path.find("node_modules/")
        if at < 0:
            continue
        key = path[at:]
        while key and key not in locked:
            key = key.rpartition("/")[0]
        if not key:
            fail(f"{path} is in no package of the lockfile")
        found.setdefault(key, []).append(path[at + len(key) + 1:])
    result = []
    for key, files in sorted(found.items()):
        entry = locked[key]
        name = key.rpartition("node_modules/")[2]
        folder = os.path.join(modules, key[len("node_modules/"):])
        with open(os.path.join(folder, "package.json"), encoding="utf-8") as f:
            installed = json.load(f)
        if installed.get("version") != entry["version"]:
            fail(f"{folder} holds {name} {installed.get('version')}, the lockfile "
                 f"{entry['version']}: npm ci --prefix web installs it")
        alg, _, digest = entry["integrity"].partition("-")
        if alg != "sha512":
            fail(f"the lockfile pins {name} by {alg}, not by SHA-512")
        declared = entry["license"]
        # Where a package offers a choice, it is taken under the MIT licence,
        # whose notice is the shortest to carry.
        concluded = "MIT" if "MIT" in declared.split(" OR ") else declared
        licences = sorted(n for n in os.listdir(folder) if n.upper().startswith("LICENSE"))
        chosen = [n for n in licences if concluded.upper() in n.upper()] or licences
        if not chosen:
            fail(f"{folder} holds no LICENSE file")
        # The maker's own page, or where its sources are.
        repository = installed.get("repository") or ""
        if isinstance(repository, dict):
            repository = repository.get("url", "")
        url = installed.get("homepage") or re.sub(r"^git\+", "", repository)
        if not url:
            fail(f"{name} names no home page and no repository")
        result.append({
            "name": name,
            "kind": "npm",
            "package": name,
            "package-version": entry["version"],
            "source": name,
            "version": entry["version"],
            "purl": f"pkg:npm/{name.replace('@', '%40')}@{entry['version']}",
            "sha512": base64.b64decode(digest).hex(),
            "declared": declared,
            "concluded": concluded,
            "asks": True,
            "licence-file": os.path.join(folder, chosen[0]),
            "url": url,
            "author": installed.get("author"),
            "objects": sorted(files),
        })
    return result


def notices(found):
    out = [textwrap.fill(
        "The page's script holds, beside the module and the code of others "
        "in it above, these JavaScript packages from npm, at the versions that "
        "the sources' lockfile, web/package-lock.json, pins:", width=72) + "\n\n"]
    for c in found:
        choice = f", taken under {c['concluded']}" if c["concluded"] != c["declared"] else ""
        out.append(textwrap.fill(
            f"- {c['name']}: {len(c['objects'])} file{'s' if len(c['objects']) > 1 else ''} "
            f"of npm's package {c['name']} "
            f"{c['version']}; licence {c['declared']}{choice}",
            width=72, subsequent_indent="  ", break_long_words=False,
            break_on_hyphens=False) + "\n")
    out.append("\n")
    for c in found:
        with open(c["licence-file"], encoding="utf-8") as f:
            text = f.read().rstrip()
        # A licence file that names no holder: the package's author is one.
        author = c["author"]["name"] if isinstance(c["author"], dict) else c["author"]
        if not re.search(r"copyright\s+(\(c\)|©|\d)", text, re.I) and author:
            text = f"The package names its author: {author}.\n\n{text}"
        out.append(f"{RULE}\n{c['name']} {c['version']}\n{RULE}\n\n{text}\n\n")
    return "".join(out).rstrip() + "\n"


def contents(module, found):
    """contents.json of the page: the module's components, then the
    packages'."""
    return json.dumps({"components": module["components"] + found, "shared": []},
                      indent=1, sort_keys=True) + "\n"


def dependencies(lock):
    """The heading of each package that the page's sources ask for, as
    its notices name it: the package at the lockfile's version."""
    return tuple(f"{name} {lock['packages'][f'node_modules/{name}']['version']}"
                 for name in lock["packages"][""]["dependencies"])
