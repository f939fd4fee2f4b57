"""The THIRD-PARTY-NOTICES of a program: what its licences ask it to carry
of the code of others.

For each component that contents found in the program: its name, Debian
source and version and licence, and the notices that its licence asks a
binary to carry, as the package's copyright file gives them: glibc's blocks
of its free-form file; the MinGW-w64 runtime's ZPL, Lucent and Keith
Marshall terms; for wasi-libc each licence of its parts once, after the
holders of all of them; one line where the licence asks nothing.  Where the
C library is linked in under the LGPL, the whole LGPL 2.1
(/usr/share/common-licenses/LGPL-2.1), a written offer of its source and
the way to relink follow.

usage: notices --version V --maintainer 'Name <address>'
               [--toolchain FILE] CONTENTS.json >THIRD-PARTY-NOTICES

--toolchain names the toolchain file of the static build, for relinking.
"""

import argparse
import json
import re
import sys
import textwrap

from . import dep5

# What the notices of an archive must say for the runtime linked into its
# program, which the checks look for: a static program's C library, the
# module's, the MinGW-w64 one of the Windows programs.
GLIBC_NOTICES = ("GNU LESSER GENERAL PUBLIC LICENSE", "Version 2.1, February 1999",
                 "All code incorporated from 4.4 BSD", "Regents of the University of California",
                 "a written offer", "For three years", "glibc 2.36-",
                 "cmake --preset release-static")
WASI_NOTICES = ("musl", "Rich Felker", "Permission is hereby granted, free of charge",
                "cloudlibc", "Nuxi", "Redistribution and use in source and binary forms")
MINGW_NOTICES = ("MinGW-w64 runtime", "Copyright 2009-2016 the mingw-w64 project",
                 "Copyright 1997-2001 Lucent Technologies",
                 "GCC-exception-3.1: this licence asks nothing")

PROG = "notices"
RULE = "=" * 72
LGPL = "/usr/share/common-licenses/LGPL-2.1"
# Continuation lines of a Copyright line under "Copyright ", its width.
HOLDERS = "\n" + " " * len("Copyright ")


class Missing(Exception):
    """A notice that its file does not hold."""


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def licence_notice(path, name):
    """The licence called name in a machine-readable copyright file, after
    the copyright of its paragraph."""
    found = dep5.licence(dep5.paragraphs(read(path)), name)
    if found is None:
        raise Missing(f"{path} has no text of the licence {name}")
    body, holder = found
    head = f"Copyright {holder.replace(chr(10), HOLDERS)}\n\n" if holder else ""
    return head + body.rstrip() + "\n"


def glibc_block(path, start):
    """The block of Debian's glibc copyright file, which is no DEP-5, that
    begins with start."""
    m = re.search(r"^\* " + re.escape(start) + r".*?(?=^\* |\Z)", read(path), re.M | re.S)
    if not m:
        raise Missing(f"{path} has no block '{start}'")
    return m.group(0).rstrip() + "\n"


def terms_notice(c):
    """The notices of the terms that contents found for each part of a
    component, each licence once, after the holders of all its parts."""
    body, free = "", []
    for licence in sorted(set(t["licence"] for t in c["terms"])):
        holders = []
        for t in c["terms"]:
            if t["licence"] == licence and t["asks"]:
                holders += [h for h in t["copyright"] if h not in holders]
        if not holders:
            free.append(licence)
            continue
        body += "\n" if body else ""
        body += "Copyright " + HOLDERS.join(holders) + "\n\n"
        body += licence_notice(c["copyright"], licence)
    for licence in free:
        body += f"\nThe code under {licence} asks nothing of a program that holds it.\n"
    return body


def glibc_notice(c):
    body = glibc_block(c["copyright"], "Most of the GNU C library")
    if "BSD-3-Clause" in c["concluded"]:
        body += "\n" + glibc_block(c["copyright"], "All code incorporated from 4.4 BSD")
    return body


def mingw_notice(c):
    body = licence_notice(c["copyright"], "ZPL-2.1")
    for ref, name in (("LicenseRef-Lucent", "Lucent"),
                      ("LicenseRef-Keith-Marshall", "Keith-Marshall")):
        if ref in c["concluded"]:
            body += f"\nThe parts under the {name} terms:\n\n"
            body += licence_notice(c["copyright"], name)
    if "LicenseRef-public-domain" in c["concluded"]:
        body += "\nThe start-up code (crt) is in the public domain, which asks nothing.\n"
    return body


def notice(c):
    """The body of a component's section of notices."""
    if not c["asks"]:
        return textwrap.fill(f"{c['concluded']}: this licence asks nothing of a program "
                             "that holds this code.", width=72, break_on_hyphens=False)
    if c["kind"] == "glibc":
        return glibc_notice(c)
    if c["kind"] == "mingw-w64":
        return mingw_notice(c)
    if "terms" in c:
        return terms_notice(c)
    raise Missing(f"no notice is known for {c['kind']}")


def section(title, body):
    return f"{RULE}\n{title}\n{RULE}\n\n{body.rstrip()}\n\n"


def head(version, components):
    """The opening: what the program holds, a line for each component."""
    out = f"""matice {version}: the code of others in this program

The program holds, beside its own code under the ISC licence (LICENSE), the
code of these components, as the linker put them in.  Each is named with
the Debian source package and version it was built from.

"""
    for c in components:
        out += textwrap.fill(
            f"- {c['name']}: {len(c['objects'])} objects from Debian's "
            f"{c['package']} {c['package-version']}, built from the source "
            f"package {c['source']} {c['version']}; licence {c['concluded']}",
            width=72, subsequent_indent="  ", break_long_words=False,
            break_on_hyphens=False) + "\n"
    return out + "\n"


def vendor_of(maintainer):
    """The publisher's name alone, without the address."""
    return maintainer.rpartition(" <")[0] if " <" in maintainer else maintainer


def address_of(maintainer):
    """The address of "Name <address>", or the whole where it has none."""
    found = re.match(r"[^<]*<(.*)>", maintainer)
    return found.group(1) if found else maintainer


def lgpl_sections(glibc, version, maintainer, toolchain, lgpl):
    """What the LGPL asks of a program that holds the C library: the
    written offer of its source, how to relink, and the licence."""
    address = address_of(maintainer)
    relink = f" --toolchain {toolchain}" if toolchain else ""
    return section("The source of the GNU C Library: a written offer", f"""\
For three years from the day this release was published, its publisher,
{maintainer}, gives anyone who asks at {address} the complete
corresponding source code of the GNU C Library that this program holds:
glibc {glibc['version']}, Debian's source package glibc at exactly that
version, for no more than the cost of making and sending the copy.  Debian's
archive keeps every version of its source packages, and so this one too:
the source package glibc, version {glibc['version']}.""") + \
        section("Relinking with another C library", f"""\
The program is matice's own code linked statically with the C library.  Its
source is the release's source tarball, matice-{version}.tar.gz.  To link
it against a changed C library, put that library where the compiler finds
its own (its libc.a and start files) and build, in the unpacked tarball:

    cmake --preset release-static{relink} -B build
    cmake --build build

build/matice is then the program with the changed library.""") + \
        section("GNU Lesser General Public License, version 2.1", read(lgpl))


def notices(components, version, maintainer, toolchain=None, lgpl=LGPL):
    """The text of the notices of a program of the components."""
    out = head(version, components)
    for c in components:
        out += section(f"{c['name']} ({c['source']} {c['version']})", notice(c))
    glibc = [c for c in components if c["asks"] and c["kind"] == "glibc"]
    if glibc:
        out += lgpl_sections(glibc[-1], version, maintainer, toolchain, lgpl)
    return out.rstrip() + "\n"


def main(argv):
    a = argparse.ArgumentParser(prog=PROG)
    a.add_argument("--version", required=True)
    a.add_argument("--maintainer", required=True)
    a.add_argument("--toolchain")
    a.add_argument("contents")
    args = a.parse_args(argv)
    with open(args.contents, encoding="utf-8") as f:
        components = json.load(f)["components"]
    try:
        text = notices(components, args.version, args.maintainer, args.toolchain)
    except Missing as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    sys.stdout.write(text)
    return 0
