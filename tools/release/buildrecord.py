"""The build record, matice-V.buildinfo: Debian's deb822 .buildinfo, with
the checksums of every other file but the bill of materials, which names
the record, the packages that the build ran, the publisher, and nothing
that differs between builds.  The publisher's placeholders, those of the
release's own sources, are a warning: a real publication sets them."""

import difflib
import re

from . import checksums, manifests, platforms as platform_list, record as records

NEEDS = []
REQUIRED = ("Format", "Source", "Version", records.SUMS, records.PACKAGES, records.ENVIRONMENT)
# What would make two builds' records differ.
VOLATILE = ("Build-Date", "Build-Path", "Build-Kernel-Version")
# What the build ran, at the least: one package of each kind of tool; the
# foreign C libraries and the module's linker are built_with()'s.
BUILT_WITH = ("cmake", "file", "fakeroot", "g++-mingw-w64-x86-64-posix",
              "libc6-dev-s390x-cross", "nsis", "rpm", "wasi-libc")
PUBLISHER = ("MATICE_MAINTAINER", "MATICE_HOMEPAGE")


def field_faults(fields):
    """What the record lacks, and what it names that it must not."""
    return [f"has no {name}" for name in REQUIRED if records.field(fields, name) is None] + \
        [f"names a {name}" for name in VOLATILE if records.field(fields, name) is not None]


def built_with(packages, debian, own):
    """Every package that the record must name, of the names of those it
    does: the C library of each foreign architecture that has a deb,
    whose dependencies it gives, and the LLVM linker of the clang that it
    names, which links the module."""
    foreign = [f"libc6:{arch}" for arch in debian if arch != own]
    clangs = sorted(int(m.group(1)) for m in map(re.compile(r"clang-(\d+)").fullmatch, packages) if m)
    linker = [f"lld-{clangs[-1]}"] if clangs else ["clang"]
    return list(BUILT_WITH) + foreign + linker


def placeholder(packaging, variable):
    """The default that cmake/packaging.cmake's text gives a variable."""
    return "\n".join(re.findall(rf'(?m)^set\({variable} "(.*)" CACHE.*$', packaging))


def differences(old, new):
    """The lines of diff's output between two lists of lines, "< " for a
    line of the old, "> " for one of the new."""
    lines = []
    matcher = difflib.SequenceMatcher(None, old, new, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag != "equal":
            lines += [f"< {line}" for line in old[i1:i2]] + [f"> {line}" for line in new[j1:j2]]
    return lines


def recorded_sums(fields):
    """The lines of the record's Checksums-Sha256."""
    return [line for line in (records.field(fields, records.SUMS) or "").split("\n") if line]


def check(release):
    name = release.name("record")
    release.header(name)
    if not release.has(name):
        return
    try:
        record = records.read(release.path(name), errors="surrogateescape")
    except ValueError as e:
        release.fault(name, f"does not parse: {e}")
        return
    for fault in field_faults(record.fields):
        release.fault(name, fault)
    env = record.environment
    if not all(env.get(v) for v in PUBLISHER):
        release.fault(name, f"names no publisher ({', '.join(PUBLISHER)})")
    sources = release.sources()
    packaging = sources / "cmake" / "packaging.cmake" if sources else None
    if packaging and packaging.is_file():
        text = packaging.read_text(encoding="utf-8", errors="surrogateescape")
        for variable in PUBLISHER:
            value = env.get(variable, "")
            if value == placeholder(text, variable):
                release.warn(f"{name}: {variable} is the placeholder, {value}: "
                             "set it for tools/dist before a real publication")
    if env.get(manifests.VARIABLE) == manifests.PLACEHOLDER:
        release.warn(f"{name}: {manifests.VARIABLE} is the placeholder, {manifests.PLACEHOLDER}: "
                     "set it for tools/dist before a real publication")
    folder = [f"{sha} {size} {file}" for sha, size, file in checksums.sums(release.dir)]
    changed = differences(recorded_sums(record.fields), folder)
    if changed:
        release.fault(name, "does not give the checksums of the folder: " +
                      "".join(f"{line} " for line in changed))
    ran = {package for package, _ in record.packages}
    debian = [p.debian for p in platform_list.having(release.platforms, "deb")]
    for package in built_with(ran, debian, records.field(record.fields, "Build-Architecture")):
        if package not in ran:
            release.fault(name, f"does not name {package}, which the build uses")
