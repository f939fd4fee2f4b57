"""tools/check-release: checks a release folder, one that tools/dist has
just made or one copied or downloaded from anywhere: that it holds every
file of a release and nothing else, that they match its SHA256SUMS and its
build record, and that each file holds what its users need and works.

usage: tools/check-release [--minisign-key PUB] [--authenticode-ca CERT]
                           [--tsa-ca CERT] [--openpgp-key PUB] [DIR]

DIR is dist unless named.  With the publisher's minisign public key it
checks the signature of SHA256SUMS; with the certificate that signed the
Windows programs, or the CA behind it, every Authenticode signature, and
where the record names a time-stamping authority, each signature's time
stamp, against the CA of --tsa-ca or the system's; with the publisher's
OpenPGP public key (armoured), rpm's signature of the RPM.  Without them it says
what it left out.  Every fault is one line, the file and what is wrong; a
summary ends the output, and the status is 1 on any fault.  What a real
publication would mend, a placeholder publisher or signatures without a
time stamp, is a warning, which fails nothing.  Files that are no part of
a release, such as the publisher's matice.pub, are named once and left
alone.  A tool that it needs and misses stops it, with status 2, before any
check.  The static programs for x86 run in a chroot of their own, which
needs root; other users run them under qemu-user instead.  Wine runs as
any user.

Each kind of file is checked by its module, in this order; how each check
works is said in its module.
"""

import os
import sys
from pathlib import Path

from . import (aur, bom, buildrecord, checking, deb, files, installer, msi, npm, platforms,
               rpm, scoop, signature, source, static, sums, wasm, web, windows, winget)

NAME = "tools/check-release"
USAGE = (f"usage: {NAME} [--minisign-key PUB] [--authenticode-ca CERT] [--tsa-ca CERT] "
         "[--openpgp-key PUB] [DIR]")
CHECKS = (files, source, sums, signature, buildrecord, deb, rpm, static, windows, installer,
          msi, wasm, npm, web, winget, scoop, aur, bom)
OPTIONS = {"--minisign-key": "minisign_key", "--authenticode-ca": "authenticode_ca",
           "--tsa-ca": "tsa_ca", "--openpgp-key": "openpgp_key"}


class Stop(Exception):
    """Ends the run before any check, with the status and what stderr says."""

    def __init__(self, status, message=None):
        super().__init__(message)
        self.status, self.message = status, message


def realpath(arg):
    """The absolute path of arg, as realpath(1) gives it: all but its last
    part must exist."""
    path = os.path.realpath(arg)
    if not os.path.isdir(os.path.dirname(path)):
        raise Stop(2, f"realpath: {arg}: No such file or directory")
    return path


def parse(argv):
    """The options, as {name: path or None}, and the folder."""
    options = dict.fromkeys(OPTIONS.values())
    args = list(argv)
    while args:
        if args[0] in OPTIONS:
            if len(args) < 2:
                raise Stop(2, USAGE)
            options[OPTIONS[args[0]]] = realpath(args[1])
            del args[:2]
        elif args[0].startswith("-"):
            raise Stop(2, USAGE)
        else:
            break
    if len(args) > 1:
        raise Stop(2, USAGE)
    folder = realpath(args[0] if args else "dist")
    if not os.path.isdir(folder):
        raise Stop(2, f"{NAME}: no such folder: {folder}")
    return options, Path(folder)


def needs(checks, all_platforms, options):
    """The (tool, Debian package) pairs that the checks run with the
    options: each module's, the qemu-user of each machine that is not the
    build machine's, then of those that are, and the ones of an option."""
    found = [need for check in checks for need in check.NEEDS]
    emulated = sorted((p for p in all_platforms if p.emulator), key=lambda p: p.native)
    found += [(f"qemu-{p.emulator}", "qemu-user") for p in emulated]
    for check in checks:
        for option, more in getattr(check, "NEEDS_WITH", {}).items():
            if options[option]:
                found += more
    return list(dict.fromkeys(found))


def summary(release):
    """The last lines: what was left out, the warnings, and the verdict."""
    lines = ["=="]
    lines += [f"check-release: left out {m}" for m in release.left_out]
    lines += [f"check-release: warning: {m}" for m in release.warnings]
    if release.faults:
        lines.append(f"check-release: {release.faults} faults in {release.dir}")
    else:
        lines.append(f"check-release: {release.dir} holds a sound release of matice {release.version}")
    return lines


def tree():
    """The source tree of these tools."""
    return Path(__file__).resolve().parents[2]


def main(argv):
    # A tool's output is shown as it came, whatever its bytes.
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(errors="surrogateescape")
    root = tree()
    try:
        options, folder = parse(argv)
        all_platforms = platforms.load(root)
        missing = checking.missing(needs(CHECKS, all_platforms, options)) or bom.unready(root)
        if missing:
            raise Stop(2, f"{NAME}: {missing}")
    except Stop as stop:
        print(stop.message, file=sys.stderr)
        return stop.status
    with checking.Release(folder, root, all_platforms, **options) as release:
        release.header(f"{release.dir}: matice {release.version}")
        for check in CHECKS:
            check.check(release)
        for line in summary(release):
            release.say(line)
        return 1 if release.faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
