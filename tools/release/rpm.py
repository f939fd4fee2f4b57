"""The RPM: rpmlint passes it, with the project's settings and filters; it
holds the files of the deb's list, as the deb of its machine does; its
program runs, and it names the record's publisher as its packager and
vendor; where it is signed, rpm finds its signature good with the
publisher's OpenPGP key.  It is made beside the deb of its machine, by the same run of CPack
(deb.make), from the same install rules, and held to the list before it is
made, and signed there when tools/dist is given the key."""

import re
import stat
import subprocess

from . import build as steps, openpgp, staged as lists

NEEDS = [("rpmlint", "rpmlint"), ("rpm", "rpm"), ("rpm2cpio", "rpm2cpio"), ("cpio", "cpio")]
MAKE_NEEDS = [("rpmbuild", "rpm"), ("rpm", "rpm"), ("rpm2cpio", "rpm2cpio"), ("cpio", "cpio")]


def run_needs(requires):
    """An RPM's needs at run time, from rpm --requires: rpmlib's own
    features are none of the system's."""
    return ",".join(sorted((line for line in requires.splitlines()
                            if line and not line.startswith("rpmlib(")),
                           key=lambda n: n.encode()))


def regular_members(archive):
    """The paths of the regular files of a cpio archive in its new ASCII
    format, the one rpm2cpio writes: each header 110 bytes, the name and
    the data each padded to 4."""
    found, at = [], 0
    while True:
        header = archive[at:at + 110]
        if len(header) < 110 or header[:6] not in (b"070701", b"070702"):
            raise ValueError(f"no cpio header at byte {at}")
        try:
            mode, size, length = (int(header[6 + 8 * i:14 + 8 * i], 16) for i in (1, 6, 11))
        except ValueError:
            raise ValueError(f"a cpio header of no numbers at byte {at}") from None
        name = archive[at + 110:at + 110 + length].rstrip(b"\0").decode("utf-8", "surrogateescape")
        at = (at + 110 + length + 3) & ~3
        if name == "TRAILER!!!":
            return found
        if stat.S_ISREG(mode):
            found.append(name)
        at = (at + size + 3) & ~3


def made(build, platform, folder):
    """The platform's RPM, which CPack made in the build folder from the
    deb's list, signed where a key is given, into dist/, and its program
    recorded."""
    rpm = steps.name("rpm", build, platform)
    package = folder / rpm
    if build.openpgp:
        # At the build's own time, so that the same sources and key give
        # the same signed bytes.
        openpgp.sign_rpm(build.openpgp, package, int(build.env["SOURCE_DATE_EPOCH"]))
    archive = steps.output(build, ["rpm2cpio", package], f"rpm2cpio cannot read {rpm}")
    try:
        found = regular_members(archive)
    except ValueError as e:
        raise steps.Failure(f"{rpm}: {e}")
    steps.held(build, "deb", rpm, lists.below(found, "usr"))
    steps.made(build, package)
    copy = build.work / "programs" / rpm
    copy.write_bytes(steps.output(build, ["cpio", "-i", "--quiet", "--to-stdout", "./usr/bin/matice"],
                                  f"cpio cannot read {rpm}", stdin=archive))
    requires = steps.output(build, ["rpm", "-qp", "--requires", package], f"rpm cannot read {rpm}")
    steps.program(build, rpm, "usr/bin/matice", copy, platform.release,
                  run_needs(requires.decode()))


def rpmlint_fault(output):
    """What rpmlint's output says is wrong, or None where it passes."""
    if " 0 errors, 0 warnings" in output:
        return None
    return "rpmlint: " + "".join(f"{line} " for line in output.split("\n")
                                 if re.match(r"[^ ]+: [EW]: ", line))


def unpack(release, path, folder):
    """rpm2cpio's archive of the package unpacked by cpio into folder."""
    archive = subprocess.Popen(["rpm2cpio", str(path)], stdout=subprocess.PIPE, env=release.env)
    ok = subprocess.run(["cpio", "-idm", "--quiet"], stdin=archive.stdout, cwd=folder,
                        env=release.env).returncode == 0
    archive.stdout.close()
    return archive.wait() == 0 and ok


def query(release, path, tag):
    # The signature is check_signature's to judge, not every query's.
    return release.run(["rpm", "-qp", "--nosignature", "--qf", f"%{{{tag}}}", path],
                       stderr=None).stdout


def check(release):
    for platform, name in release.each("rpm"):
        check_package(release, platform, name)


def check_signature(release, name, path):
    """rpm's own signature, as dnf checks it with gpgcheck=1: good with the
    publisher's key, where it is given; an unsigned RPM is none of a
    release made with that key."""
    signed = query(release, path, "RSAHEADER:pgpsig") != "(none)"
    key = release.openpgp_key
    if not key:
        if signed:
            release.leave_out(f"the OpenPGP signature of {name} (no --openpgp-key)")
        return
    if not signed:
        release.fault(name, "carries no OpenPGP signature")
    elif not openpgp.rpm_verifies(key.read_text(encoding="ascii", errors="replace"), path):
        release.fault(name, f"its signature does not verify with rpm and {key}")


def check_package(release, platform, name):
    path = release.path(name)
    tools = release.tree / "tools"
    lint = release.run(["rpmlint", "-c", tools / "rpmlint.toml", "-r", tools / "rpmlintrc", path],
                       merge=True)
    fault = rpmlint_fault(lint.stdout)
    if fault:
        release.fault(name, fault)
    folder = release.unpack(name, lambda p, f: unpack(release, p, f))
    if folder is None:
        release.fault(name, "does not unpack")
        return
    fault = lists.package_fault(folder, release.tree)
    if fault:
        release.fault(name, fault)
    check_signature(release, name, path)
    program = folder / "usr/bin/matice"
    release.runs(name, [program], "\n")
    release.program(name, program)
    release.publisher(name, query(release, path, "PACKAGER"), query(release, path, "URL"))
    vendor = query(release, path, "VENDOR")
    if release.maintainer and vendor != release.vendor:
        release.fault(name, f"names the vendor {vendor}, not {release.vendor}")
