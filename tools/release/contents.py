"""What a program holds that is not matice's own, from the linker's map of
its link: every object file and archive member that went in, the Debian
package that holds it, the source and version it was built from, its
licence, and the copyright file that says so.

The map is GNU ld's (the Linux and MinGW-w64 links) or wasm-ld's (the
module).  GNU ld's lists under "Archive member included" each member that
went in, and under "Linker script and memory map" a LOAD line for each
object and library; wasm-ld's lists under each section of the output,
indented once, the inputs that went into it, and indented twice their
symbols.  dpkg-query -S gives the package of each file, and its source
package and version; for a cross library (libc6-dev-ARCH-cross,
libgcc-12-dev-ARCH-cross) that is the glibc or gcc-12 that its Built-Using
names.

The objects are grouped into components, one for each part of a package
that stands under one licence: the C library (LGPL-2.1-or-later, and
BSD-3-Clause for random.o and random_r.o, which come from 4.4BSD), its
start files (under their own exception), GCC's runtime (the GCC Runtime
Library Exception), the MinGW-w64 runtime (ZPL-2.1, gdtoa's and
mingw_pformat's Lucent terms, Keith Marshall's terms, and the public domain
of its start-up code) and the parts of wasi-libc, whose members are sorted
by the source file that each one's debug information names: musl's (MIT),
cloudlibc's (BSD-2-Clause) and its own with dlmalloc (CC0-1.0), as the
Files paragraphs of its copyright file give them.  The shared libraries
that a dynamic program loads are its needs at run time, not its contents,
and are listed apart.

usage: contents MAP >CONTENTS.json
"""

import functools
import json
import os
import re
import subprocess
import sys
import tempfile

from . import dep5

PROG = "contents"

# Each kind of object: the upstream source it comes from, a title, the
# licence of the whole (declared), and whether its licence asks anything of
# a binary that holds it.  The start files of glibc carry their own
# exception, which SPDX has no identifier for; GCC's of 2.0 is its wording
# but for the name of the licence it adds to.
KINDS = {
    "glibc": ("glibc", "GNU C Library", "LGPL-2.1-or-later", True),
    "glibc-start": ("glibc", "GNU C Library start files",
                    "LGPL-2.1-or-later WITH GCC-exception-2.0", False),
    "gcc": ("gcc-12", "GCC runtime libraries",
            "GPL-3.0-or-later WITH GCC-exception-3.1", False),
    "mingw-w64": ("mingw-w64", "MinGW-w64 runtime", "ZPL-2.1", True),
    "musl": ("wasi-libc", "musl C library", "MIT", True),
    "cloudlibc": ("wasi-libc", "cloudlibc", "BSD-2-Clause", True),
    "wasi-libc": ("wasi-libc", "WASI C library", "CC0-1.0", False),
}

# wasi-libc's parts, by the folder of the source of an object; the rest,
# dlmalloc among it, is its own.  Its copyright file gives the licence of
# each source by its path.
WASI_PARTS = (("libc-top-half/musl/", "musl"),
              ("libc-bottom-half/cloudlibc/", "cloudlibc"))
WASI_COPYRIGHT = "/usr/share/doc/wasi-libc/copyright"
# The licences of that file by their SPDX identifiers, and whether each asks
# a binary to carry its notice.  Any other stops this: its meaning has to be
# read first.
WASI_LICENCES = {"MIT": ("MIT", True), "BSD-2-clause": ("BSD-2-Clause", True),
                 "BSD-3-clause": ("BSD-3-Clause", True), "ISC": ("ISC", True),
                 "CC0-1.0": ("CC0-1.0", False),
                 "public-domain": ("LicenseRef-public-domain", False)}

# glibc's code from 4.4BSD that a program may hold.
BSD_MEMBERS = {"random.o", "random_r.o"}
# The members of the MinGW-w64 runtime that stand under other terms than
# its ZPL: gdtoa's (Lucent), mingw_pformat's (Lucent and Keith Marshall),
# the other printf family of Keith Marshall, and the start-up code in crt/,
# which is in the public domain.
GDTOA = {"dmisc", "dtoa", "g__fmt", "g_dfmt", "g_ffmt", "g_xfmt", "gdtoa",
         "gethex", "gmisc", "hd_init", "hexnan", "misc", "qnan", "smisc",
         "strtodg", "strtodnrp", "strtof", "strtopx", "sum", "ulp"}
MARSHALL = {"mingw_pformat", "mingw_vfprintf", "mingw_fprintf", "mingw_printf",
            "mingw_snprintf", "mingw_sprintf", "mingw_vprintf",
            "mingw_vsnprintf", "mingw_vsprintf"}
CRT = {"crt2", "crt1", "dllcrt2", "gccmain", "natstart", "wildcard",
       "dllargv", "_newmode", "tlssup", "xncommod", "cinitexe", "merr",
       "CRT_fp10", "mingw_helpers", "pseudo-reloc", "usermatherr",
       "xtxtmode", "crt_handler", "tlsthrd", "tlsmcrt", "pseudo-reloc-list",
       "pesect"}
START = re.compile(r"^[grS]?crt1\.o$|^crt[in]\.o$")
GCC = re.compile(r"^(libgcc(_eh)?\.a|libstdc\+\+\.a|libsupc\+\+\.a|crt(begin|end)[ST]?\.o|crtfastmath\.o)$")


class Unknown(Exception):
    """Something of the program that cannot be decided, and so stops it."""


def object_name(library, member):
    return f"{os.path.basename(library)}({member})" if member else os.path.basename(library)


def kind_of(library, member, package):
    """The kind of the object member of library (None for a lone object),
    which the package holds.  Where the compiler brings crti.o and crtn.o,
    as on RISC-V, they are its own."""
    name = os.path.basename(library)
    if GCC.match(name) or package.startswith(("libgcc", "gcc-")):
        return "gcc"
    if package.startswith("mingw-w64-"):
        return "mingw-w64"
    if package.startswith("libc6-dev"):
        if name == "libc.a" and member is not None:
            return "glibc"
        if name == "libc_nonshared.a" or START.match(name):
            return "glibc-start"
    raise Unknown(f"no kind is known for {library}"
                  + (f"({member})" if member else "") + f" of {package}")


def mingw_stem(member):
    """The name of a MinGW-w64 member as its source has it: libmingwex.a's
    lib64_libmingwex_a-dtoa.o is dtoa."""
    return re.sub(r"\.o$", "", re.sub(r"^(lib(32|64)_)?lib\w+?_a-", "", member))


def licence_of(kind, member):
    """The licences of the object member of a kind (concluded)."""
    if kind == "glibc" and member in BSD_MEMBERS:
        return ["LGPL-2.1-or-later", "BSD-3-Clause"]
    if kind == "mingw-w64" and member is None:
        return ["LicenseRef-public-domain"]
    if kind == "mingw-w64":
        stem = mingw_stem(member)
        if stem == "mingw_pformat":
            return ["LicenseRef-Lucent", "LicenseRef-Keith-Marshall"]
        for names, licence in ((GDTOA, "LicenseRef-Lucent"), (MARSHALL, "LicenseRef-Keith-Marshall"),
                               (CRT, "LicenseRef-public-domain")):
            if stem in names:
                return [licence]
    return [KINDS[kind][2]]


def parse_archive(data, path):
    """The members of a GNU ar archive, each its name, its offset and its
    bytes, and the global symbols that its index gives each offset."""
    if not data.startswith(b"!<arch>\n"):
        raise Unknown(f"{path} is no ar archive")
    members, index, names, at = [], {}, b"", 8
    while at + 60 <= len(data):
        name, size = data[at:at + 16].decode().rstrip(), int(data[at + 48:at + 58])
        body = data[at + 60:at + 60 + size]
        if name == "/":
            count = int.from_bytes(body[:4], "big")
            offsets = [int.from_bytes(body[4 + 4 * i:8 + 4 * i], "big") for i in range(count)]
            for offset, symbol in zip(offsets, body[4 + 4 * count:].split(b"\0")):
                index.setdefault(offset, set()).add(symbol.decode())
        elif name == "//":
            names = body
        else:
            if name.startswith("/"):
                start = int(name[1:])
                name = names[start:names.index(b"/\n", start)].decode()
            members.append((name.rstrip("/"), at, body))
        at += 60 + size + size % 2
    return members, index


@functools.cache
def archive(path):
    with open(path, "rb") as f:
        return parse_archive(f.read(), path)


def member_bytes(members, index, library, member, symbols):
    """The bytes of the member of library that went in.  Where the archive
    holds more than one of that name, it is the one whose symbols the map
    shows."""
    found = [m for m in members if m[0] == member]
    if len(found) > 1:
        found = [m for m in found if index.get(m[1], set()) & symbols]
    if len(found) != 1:
        raise Unknown(f"cannot tell which member {member} of "
                      f"{library} went in: {len(found)} of them hold its symbols")
    return found[0][2]


def compiled_from(dump, where):
    """The source file that llvm-dwarfdump's --debug-info of an object names
    for its compile unit, as a path in the tree of its package's source."""
    unit = re.search(r"DW_TAG_compile_unit\n(.*?)\n\n", dump + "\n\n", re.S)
    fields = dict(re.findall(r"(DW_AT_\w+)\t\(\"(.*)\"\)", unit.group(1))) if unit else {}
    if "DW_AT_name" not in fields:
        raise Unknown(f"the DWARF of {where} names no source file")
    top = fields.get("DW_AT_comp_dir", ".")
    name = os.path.relpath(os.path.join(top, fields["DW_AT_name"]), top)
    if name.startswith("../"):
        raise Unknown(f"{where} comes from {name}, outside its source")
    return name


def dwarfdump(path):
    return subprocess.run(["llvm-dwarfdump-14", "--debug-info", path],
                          check=True, text=True, stdout=subprocess.PIPE).stdout


def source_file(library, member, symbols):
    """The source file of an object, from its DWARF."""
    with tempfile.NamedTemporaryFile(suffix=".o") as f:
        if member:
            f.write(member_bytes(*archive(library), library, member, symbols))
            f.flush()
        dump = dwarfdump(f.name if member else library)
    return compiled_from(dump, object_name(library, member))


def wasi_terms(source, where, paragraphs):
    """The part of wasi-libc that an object of the source is of, and the
    terms of that source as the Files paragraphs of its copyright file give
    them."""
    kind = next((k for prefix, k in WASI_PARTS if source.startswith(prefix)), "wasi-libc")
    terms = dep5.terms_of(paragraphs, source)
    if terms is None or terms[2] not in WASI_LICENCES:
        raise Unknown(f"cannot decide the licence of {source}, the source of {where}"
                      + (f": {WASI_COPYRIGHT} gives '{terms[2]}'" if terms else ""))
    licence, asks = WASI_LICENCES[terms[2]]
    return kind, {"files": terms[0], "copyright": terms[1], "licence": licence, "asks": asks}


def dpkg(*args):
    return subprocess.run(["dpkg-query", *args], check=True, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def owner(search):
    """The package that dpkg-query -S's answer names first, but for a
    diversion."""
    for line in search.splitlines():
        if not line.startswith("diversion "):
            return line.split(": ")[0].split(", ")[0]
    return None


@functools.cache
def package_of(path):
    """The Debian package that holds the file, under a merged /usr too."""
    for name in [path] + ([path[4:]] if path.startswith("/usr/") else []):
        try:
            found = owner(dpkg("-S", name))
        except subprocess.CalledProcessError:
            continue
        if found:
            return found
    raise Unknown(f"{path} is in no Debian package")


def built_from(name, version, built_using, upstream):
    """The source package and version of a package's code, from its own
    source and its Built-Using: a cross library's is the upstream's that
    Built-Using names."""
    if name != upstream:
        for used in built_using.split(","):
            m = re.match(r"\s*(\S+) \(= ([^)]+)\)", used)
            if m and m.group(1) == upstream:
                return upstream, m.group(2)
    return name, version


def source_of(package, upstream):
    return built_from(*dpkg("-W", "-f", "${source:Package}\t${source:Version}\t${Built-Using}",
                            package).split("\t"), upstream)


def parse_ld_map(lines):
    """The archive members, the objects and the shared libraries that GNU
    ld's map shows going in."""
    members, loaded = [], []
    section = None
    for line in lines:
        if line.startswith("Archive member included"):
            section = "archive"
        elif line.startswith(("Discarded input sections", "Memory Configuration",
                              "Linker script and memory map")):
            section = "memory" if line.startswith("Linker") else None
        elif section == "archive":
            m = re.match(r"^(/\S+\.a)\(([^)]+)\)$", line)
            if m:
                members.append((os.path.realpath(m.group(1)), m.group(2)))
        elif section == "memory":
            m = re.match(r"^LOAD (/\S+)$", line)
            if m:
                loaded.append(os.path.realpath(m.group(1)))
    objects = sorted(set(p for p in loaded if p.endswith(".o")))
    shared = sorted(set(p for p in loaded if re.search(r"\.so(\.\d+)*$", p)))
    return sorted(set(members)), objects, shared, {}


def parse_wasm_map(lines):
    """The same of wasm-ld's map, and the symbols that it gives each
    member, by which one of two members of the same name is told."""
    members, objects, symbols, last = set(), set(), {}, None
    for line in lines[1:]:
        m = re.match(r"^ *\S+ +\S+ +\S+ ( *)(.*)$", line)
        if not m or len(m.group(1)) not in (8, 16):
            last = None
        elif len(m.group(1)) == 16:
            if last:
                symbols[last].add(m.group(2))
        else:
            last = None
            item = re.match(r"^(/\S+\.a)\(([^)]+)\):\((.*)\)$", m.group(2))
            if item:
                last = (os.path.realpath(item.group(1)), item.group(2))
                members.add(last)
                symbols.setdefault(last, set()).add(item.group(3))
            item = re.match(r"^(/\S+\.o):\(", m.group(2))
            if item:
                objects.add(os.path.realpath(item.group(1)))
    return sorted(members), sorted(objects), [], symbols


def parse_map(lines):
    """(members, objects, shared libraries, symbols of each member) of a
    map, GNU ld's or wasm-ld's, as its lines without their ends."""
    if lines and re.match(r"^ *Addr +Off +Size +Out +In +Symbol$", lines[0]):
        return parse_wasm_map(lines)
    return parse_ld_map(lines)


def read_map(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return parse_map([line.rstrip("\n") for line in f])


def installed_version(package):
    return dpkg("-W", "-f", "${Version}", package)


@functools.cache
def file_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


@functools.cache
def file_paragraphs(path):
    return dep5.paragraphs(file_text(path))


class Debian:
    """What the machine's Debian says of its files: the questions that
    contents() asks, each of a real tool or file.  Tests ask another."""
    package = staticmethod(package_of)
    version = staticmethod(installed_version)
    source = staticmethod(source_of)
    source_file = staticmethod(source_file)
    text = staticmethod(file_text)
    paragraphs = staticmethod(file_paragraphs)


def new_component(kind, package, debian):
    upstream, title, declared, asks = KINDS[kind]
    name = package.split(":")[0]
    source, version = debian.source(package, upstream)
    copyright_file = f"/usr/share/doc/{name}/copyright"
    text = debian.text(copyright_file)
    return {
        "name": title,
        "kind": kind,
        "package": name,
        "package-version": debian.version(package),
        "source": source,
        "version": version,
        "declared": declared,
        "concluded": [],
        "asks": asks,
        "copyright": copyright_file,
        "url": dep5.source_url(text, dep5.paragraphs(text)),
        "objects": [],
    }


def components(members, objects, symbols, debian):
    """The components of others that the objects and archive members are
    of, each with the objects of it and their licences, in order."""
    found = {}
    for library, member in members + [(o, None) for o in objects]:
        package = debian.package(library)
        terms = None
        if package.split(":")[0] == "wasi-libc":
            source = debian.source_file(library, member, symbols.get((library, member), set()))
            kind, terms = wasi_terms(source, object_name(library, member),
                                     debian.paragraphs(WASI_COPYRIGHT))
            licences = [terms["licence"]]
        else:
            kind = kind_of(library, member, package.split(":")[0])
            licences = licence_of(kind, member)
        key = (kind, package)
        if key not in found:
            found[key] = new_component(kind, package, debian)
            if terms:
                found[key]["terms"] = []
        c = found[key]
        c["objects"].append(object_name(library, member))
        c["concluded"] += [lic for lic in licences if lic not in c["concluded"]]
        if terms and terms not in c["terms"]:
            c["terms"].append(terms)
            c["asks"] = c["asks"] or terms["asks"]
    return [finished(c) for c in sorted(found.values(), key=lambda c: (c["name"], c["package"]))]


def finished(c):
    """A component in the order of its listing: its licences in one
    expression, its objects and its terms sorted."""
    c["concluded"] = " AND ".join(sorted(c["concluded"]))
    c["objects"].sort()
    if "terms" in c:
        c["terms"].sort(key=lambda t: (t["licence"], t["files"]))
    return c


def contents(mapped, debian):
    """What the map's parse says the program holds (components) and needs
    (shared), as the JSON of tools/dist's work folder holds it."""
    members, objects, shared, symbols = mapped
    return {"components": components(members, objects, symbols, debian),
            "shared": [{"file": os.path.basename(p), "package": debian.package(p).split(":")[0]}
                       for p in shared]}


def main(argv):
    if len(argv) != 1:
        print(f"usage: {PROG} MAP", file=sys.stderr)
        return 1
    try:
        result = contents(read_map(argv[0]), Debian)
    except Unknown as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    json.dump(result, sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")
    return 0
