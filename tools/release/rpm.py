"""The RPM: rpmlint passes it, with the project's settings and filters; it
holds the files of the deb of its machine, its program runs, and it names
the record's publisher as its packager and vendor.  It is made beside the
deb of its machine, by the same run of CPack (deb.make), which records its
program here."""

import os
import re
import stat
import subprocess

from . import build as steps, deb

NEEDS = [("rpmlint", "rpmlint"), ("rpm", "rpm"), ("rpm2cpio", "rpm2cpio"), ("cpio", "cpio")]
MAKE_NEEDS = [("rpmbuild", "rpm"), ("rpm", "rpm"), ("rpm2cpio", "rpm2cpio"), ("cpio", "cpio")]


def run_needs(requires):
    """An RPM's needs at run time, from rpm --requires: rpmlib's own
    features are none of the system's."""
    return ",".join(sorted((line for line in requires.splitlines()
                            if line and not line.startswith("rpmlib(")),
                           key=lambda n: n.encode()))


def made(build, platform, folder):
    """The platform's RPM, which CPack made in the build folder, into
    dist/, and its program recorded."""
    rpm = steps.name("rpm", build, platform)
    steps.made(build, folder / rpm)
    package = folder / rpm
    archive = steps.output(build, ["rpm2cpio", package], f"rpm2cpio cannot read {rpm}")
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


def regular_files(folder):
    """The regular files under folder, as paths relative to it, sorted."""
    found = []
    for root, dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if stat.S_ISREG(os.lstat(path).st_mode):
                found.append(os.path.relpath(path, folder))
    return sorted(found)


def unpack(release, path, folder):
    """rpm2cpio's archive of the package unpacked by cpio into folder."""
    archive = subprocess.Popen(["rpm2cpio", str(path)], stdout=subprocess.PIPE, env=release.env)
    ok = subprocess.run(["cpio", "-idm", "--quiet"], stdin=archive.stdout, cwd=folder,
                        env=release.env).returncode == 0
    archive.stdout.close()
    return archive.wait() == 0 and ok


def query(release, path, tag):
    return release.run(["rpm", "-qp", "--qf", f"%{{{tag}}}", path], stderr=None).stdout


def check(release):
    for platform, name in release.each("rpm"):
        check_package(release, platform, name)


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
    package = deb.unpacked(release, platform) if "deb" in platform.artifacts else None
    if package and regular_files(package) != regular_files(folder):
        release.fault(name, f"holds other files than the {platform.debian} .deb")
    program = folder / "usr/bin/matice"
    release.runs(name, [program], "\n")
    release.program(name, program)
    release.publisher(name, query(release, path, "PACKAGER"), query(release, path, "URL"))
    vendor = query(release, path, "VENDOR")
    if release.maintainer and vendor != release.vendor:
        release.fault(name, f"names the vendor {vendor}, not {release.vendor}")
