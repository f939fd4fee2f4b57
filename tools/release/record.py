"""The build record, matice-V.buildinfo: what it says, and how it is written.

The record is one paragraph in the form of Debian's .buildinfo (deb822):
the version, the build machine's architecture, the SHA-256 and size of
every other file of the release but the bill of materials (which names the
record), every Debian package of the build at its exact version
(Installed-Build-Depends), and the settings that tools/dist fixes
(Environment).  It names no time, path or host.

read() is the one reader of every tool that takes a record.  It takes the
record apart as Debian's Dpkg::Control does: a field is a name,
a colon and a value; a line that begins with a blank continues the field
above it, less that blank, and a line of dots loses one; trailing blanks
count for nothing, nor do lines that begin with #, and a blank line ends the
paragraph.  A field's value keeps its continuation lines joined with "\\n",
so a field that begins on the next line, as Checksums-Sha256 does, begins
with "\\n".  A record that is not in that form raises ValueError.

For tools/dist, write(path, version, architecture, sums, packages,
environment) writes the record byte for byte as it always has:

    Format: 1.0
    Source: matice
    Version: V
    Build-Architecture: ARCH
    Checksums-Sha256:
     SHA256 SIZE NAME          one a line, as checksums.sums() gives them
    Installed-Build-Depends:
     NAME (= VERSION),         the last without the comma
    Environment:
     NAME="VALUE"              in C order: LC_ALL, ..., umask

where packages are (name, version) pairs, those of dpkg-genbuildinfo's
record (build_depends() takes them from its text), and environment a dict.
For CI's release made consistent again after a planted fault,
update_checksums(path, sums) writes a record's Checksums-Sha256 anew.
"""

import dataclasses
import re

FORMAT = "1.0"
SOURCE = "matice"
SUMS = "Checksums-Sha256"
PACKAGES = "Installed-Build-Depends"
ENVIRONMENT = "Environment"


@dataclasses.dataclass
class Record:
    """fields: each field's value by its name; checksums: (sha256, size,
    name) of each file; environment: each variable's value, its quotes
    taken off; packages: (name, version) of each."""
    fields: dict
    checksums: list
    environment: dict
    packages: list


def fields_of(text):
    """The fields of the first paragraph of a deb822 text, by their names as
    written, in order.  Names count without their case, as in Dpkg."""
    fields, seen, current = {}, set(), None
    for number, line in enumerate(text.split("\n"), 1):
        line = line.rstrip()
        if not line:
            if current is None:
                continue
            break
        if line.startswith("#"):
            continue
        name, colon, value = line.partition(":")
        name = name.rstrip()
        if colon and name and not re.search(r"\s", name):
            if name.startswith("-"):
                raise ValueError(f"line {number}: field cannot start with a hyphen")
            if name.lower() in seen:
                raise ValueError(f"line {number}: duplicate field {name} found")
            seen.add(name.lower())
            fields[name], current = value.strip(), name
        elif re.match(r"\s\s*\S", line):
            if current is None:
                raise ValueError(f"line {number}: continued value line not in field")
            line = line[1:]
            fields[current] += "\n" + (line[1:] if re.fullmatch(r"\.+", line) else line)
        else:
            raise ValueError(f"line {number}: line with unknown format (not field-colon-value)")
    if not fields:
        raise ValueError("holds no field")
    return fields


def field(fields, name):
    """The value of a field, whatever the case of its name, or None."""
    return next((v for k, v in fields.items() if k.lower() == name.lower()), None)


def checksums_of(value):
    """The (sha256, size, name) of each line of a Checksums-Sha256 value.
    A line of another form is none of them: Dpkg takes it, and the check of
    the record, which compares the field's lines with the folder's, names
    it."""
    sums = []
    for line in (value or "").split("\n"):
        parts = line.split()
        if len(parts) == 3 and re.fullmatch(r"[0-9a-f]{64}", parts[0]) and parts[1].isdigit():
            sums.append((parts[0], int(parts[1]), parts[2]))
    return sums


def packages_of(value):
    """The (name, version) of each package of an Installed-Build-Depends
    value: name (= version), comma-separated; a foreign one keeps its :arch."""
    return re.findall(r"(?:^|,)\s*(\S+) \(= ([^)]*)\)", value or "")


def environment_of(value):
    """The variables of an Environment value, NAME="VALUE" one a line."""
    return dict(re.findall(r'(?m)^ *([A-Za-z_][A-Za-z0-9_]*)="(.*)"$', value or ""))


def parse(text):
    fields = fields_of(text)
    return Record(fields=fields,
                  checksums=checksums_of(field(fields, SUMS)),
                  environment=environment_of(field(fields, ENVIRONMENT)),
                  packages=packages_of(field(fields, PACKAGES)))


def read(path, required=(), errors="strict"):
    """The record in the file path.  ValueError where it does not parse,
    or lacks a field of required; OSError where it cannot be read.  errors
    is open()'s: a check takes a record that is not UTF-8 with
    "surrogateescape", so as to name what else is wrong with it."""
    with open(path, encoding="utf-8", errors=errors) as f:
        found = parse(f.read())
    for name in required:
        if field(found.fields, name) is None:
            raise ValueError(f"the record has no {name}")
    return found


def build_depends(genbuildinfo):
    """The packages of the Installed-Build-Depends of dpkg-genbuildinfo's
    record, its own text."""
    return packages_of(field(fields_of(genbuildinfo), PACKAGES))


def sum_lines(sums):
    return "".join(f" {sha} {size} {name}\n" for sha, size, name in sums)


def text(version, architecture, sums, packages, environment):
    """The bytes of the record, as a str."""
    depends = ",\n".join(f" {name} (= {v})" for name, v in packages)
    variables = "".join(f' {k}="{environment[k]}"\n' for k in sorted(environment))
    return (f"Format: {FORMAT}\nSource: {SOURCE}\nVersion: {version}\n"
            f"Build-Architecture: {architecture}\n"
            f"{SUMS}:\n{sum_lines(sums)}"
            f"{PACKAGES}:\n{depends}\n"
            f"{ENVIRONMENT}:\n{variables}")


def write(path, version, architecture, sums, packages, environment):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text(version, architecture, sums, packages, environment))


def with_checksums(text, sums):
    """The record's text with the lines of its Checksums-Sha256 field those
    of sums, and all else as it stands."""
    out, skipping = [], False
    for line in text.splitlines(keepends=True):
        if skipping and line.startswith(" "):
            continue
        skipping = line.startswith(f"{SUMS}:")
        out.append(line + (sum_lines(sums) if skipping else ""))
    return "".join(out)


def update_checksums(path, sums):
    with open(path, encoding="utf-8") as f:
        old = f.read()
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(with_checksums(old, sums))
