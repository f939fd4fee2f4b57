"""The static tarballs: each holds its user's files and a program that
needs no loader and no shared library, a static PIE where its platform's C
library makes one, which runs with nothing of a C library to find: the x86
ones alone in a root of their own, which takes root, the others under
qemu-user with an empty prefix.  README's byte-order line leads a MIPS user
to the right one.  Each is built for its machine by the release-static
preset, with its notices, and packs what that build stages."""

import os
import re
import shutil

from . import build as steps, files, platforms as lists
from .archives import untar
from .notices import GLIBC_NOTICES, address_of
from .staged import declared

NEEDS = [("readelf", "binutils")]


def make_needs(platforms, root):
    return steps.cross_compilers(lists.having(platforms, "static"))


def static_arguments(build, p):
    toolchain = ["--toolchain", str(build.root / p.toolchain)] if p.toolchain else []
    return ["--preset", "release-static", *toolchain]


def make(build):
    statics = [(p, f"static-{p.machine}", static_arguments(build, p))
               for p in lists.having(build.platforms, "static")]
    for p, folder in steps.in_turn(build, statics):
        steps.notices(build, folder.name, folder / "THIRD-PARTY-NOTICES", p.toolchain)
        archive = steps.top("static", build, p)
        staged = steps.stage(build, folder.name, archive)
        steps.program(build, f"{archive}.tar.gz", f"{archive}/matice", staged / "matice", folder.name)
        steps.pack_tar(build, "static", archive, f"{archive}.tar.gz")


def top_of(name):
    return name[:-len(".tar.gz")]


def expected_files(names, version, platform):
    """What the platform's tarball of the files names lists, as tar -t
    does, sorted: its top folder's files alone."""
    top = top_of(files.name_of("static", version, platform))
    return sorted((f"{top}/{f}" for f in names), key=os.fsencode)


def tar_names(listing):
    """tar -t's names, sorted, on one line."""
    return "".join(f"{n} " for n in sorted((l for l in listing.split("\n") if l), key=os.fsencode))


def linking_faults(program_headers, dynamic):
    """What readelf -lW and -dW of a program say is wrong for a static one."""
    faults = []
    if "program interpreter" in program_headers:
        faults.append("its program asks for a loader")
    if "NEEDED" in dynamic:
        faults.append("its program needs a shared library")
    return faults


def type_fault(header, static_pie):
    """What readelf -hW of a program says is wrong of its ELF type, or None."""
    found = re.search(r"(?m)^ *Type: *([A-Z]*)", header)
    kind, want = found.group(1) if found else "", "DYN" if static_pie else "EXEC"
    return None if kind == want else f"its program is of ELF type {kind}, not {want}"


def byte_order_line(readme, program):
    """README's line that prints a MIPS machine's byte order, asked of the
    program instead of /bin/sh, or None where README has none."""
    lines = [l for l in readme.split("\n") if l.startswith("case $(dd if=/bin/sh")]
    return "\n".join(l.replace("/bin/sh", str(program), 1) for l in lines) if lines else None


def byte_order(platform):
    return "little" if platform.machine.endswith("el") else "big"


def notices_of(maintainer):
    """What a static program's notices say: the C library's licences, and the
    publisher's written offer of its sources."""
    return GLIBC_NOTICES + ((f"{maintainer}, gives anyone who asks at {address_of(maintainer)}",)
                            if maintainer else ())


def command(release, platform, program, root):
    """How the program runs here: natively in a root of its own, or under
    qemu-user with an empty prefix."""
    if platform.native and root:
        chroot = release.scratch / f"root-{platform.machine}"
        chroot.mkdir()
        shutil.copy(program, chroot / "matice")
        return ["chroot", chroot, "/matice"]
    return [f"qemu-{platform.emulator}", "-L", release.scratch / "empty", program]


def readelf(release, flag, program):
    return release.run(["readelf", flag, program], stderr=None).stdout


def check_tarball(release, platform, name, root):
    top = top_of(name)
    listing = tar_names(release.run(["tar", "-tzf", release.path(name)], stderr=None).stdout)
    if listing != "".join(f"{n} " for n in expected_files(declared(release.tree, "static"), release.version, platform)):
        release.fault(name, f"holds {listing}")
    folder = release.unpack(name, untar)
    if folder is None:
        release.fault(name, "does not unpack")
        return
    program = folder / top / "matice"
    if not program.is_file():
        return
    release.same_readme(name, folder / top / "README.md")
    notices = folder / top / "THIRD-PARTY-NOTICES"
    release.notices(name, notices, notices_of(release.maintainer))
    release.program(name, program, notices)
    for fault in linking_faults(readelf(release, "-lW", program), readelf(release, "-dW", program)):
        release.fault(name, fault)
    readme = release.readme()
    if platform.machine.startswith("mips") and readme:
        line = byte_order_line(readme.read_text(encoding="utf-8", errors="surrogateescape"), program)
        said = release.run(["sh", "-c", line or ""], stderr=None).stdout.rstrip("\n")
        if said != byte_order(platform):
            release.fault(name, "README's byte-order line does not lead to it")
    fault = type_fault(readelf(release, "-hW", program), platform.static_pie)
    if fault:
        release.fault(name, fault)
    release.runs(name, command(release, platform, program, root), "\n")


def check(release):
    (release.scratch / "empty").mkdir()
    root = os.getuid() == 0
    if not root:
        release.leave_out("the chroot of the x86 static programs, which needs root: "
                          "they run under qemu-user")
    for platform, name in release.each("static"):
        check_tarball(release, platform, name, root)
