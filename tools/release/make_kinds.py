"""How each kind of file of a release is made: make_<kind>(build) for the
source tarball, the Debian packages and the RPM, the static tarballs, the
Windows zips, installers and MSI packages, the WebAssembly module, the npm
package and the page, each with the tools that it needs beside it,
needs_<kind>(platforms) (the source's of the tree), as (tool, Debian
package); a tool that is a path is a file that the build needs.

Each make function builds what it needs in the build's pool, then makes
its files in their order, notices written into the build before it is
staged, as cmake/files.cmake's install rules take them from there."""

import io
import os
import subprocess
import tarfile
from pathlib import Path

from . import build as steps
from . import files, installer as nsis, msi as packages, platforms as lists


def name(kind, build, platform=None):
    return files.name_of(kind, build.version, platform)


def top(kind, build, platform=None):
    """The folder that the archive of the kind unpacks into."""
    archive = name(kind, build, platform)
    for suffix in (".tar.gz", ".zip"):
        if archive.endswith(suffix):
            return archive[:-len(suffix)]
    return archive


def cross_compilers(platforms):
    """The C++ compiler of each Linux platform that has a toolchain file
    of its own: the build machine's g++ builds for x86_64."""
    return [(f"{p.triple}-g++", f"g++-{p.triple}") for p in platforms
            if p.system == "linux" and p.toolchain]


# The source tarball.

def needs_source(root):
    """The source tarball of a clone holds git's list of its files."""
    return [("git", "git")] if (Path(root) / ".git").exists() else []


def source_files(root, env):
    """The files of the source: git's list in a clone; in the unpacked
    tarball, which holds exactly that list, all but the build trees."""
    root = Path(root)
    if (root / ".git").exists():
        listed = subprocess.run(["git", "ls-files", "-z"], cwd=root, env=env,
                                capture_output=True, check=True).stdout
        return [n.decode("utf-8", "surrogateescape") for n in listed.split(b"\0") if n]
    found = []
    for folder, folders, names in os.walk(root):
        here = Path(folder).relative_to(root)
        folders[:] = [f for f in folders if not left_out((here / f).parts)]
        for n in names:
            path = Path(folder) / n
            if not left_out((here / n).parts) and path.is_file() and not path.is_symlink():
                found.append((here / n).as_posix())
    return found


def left_out(parts):
    """Whether a path of the unpacked tarball is of a build, not the
    source: dist/ and build*/ at the top, node_modules anywhere."""
    return parts[0] == "dist" or parts[0].startswith("build") or "node_modules" in parts


def make_source(build):
    archive = name("source", build)
    steps.tarball(build.work / archive, build.root, source_files(build.root, build.env),
                  top("source", build), build.env["SOURCE_DATE_EPOCH"])
    steps.made(build, build.work / archive)


# The Debian packages, and the RPM of the platform that has one.

def needs_deb(platforms):
    # CPack's DEB generator runs file on each file that it packs.
    return [("cpack", "cmake"), ("g++", "g++"), ("file", "file"),
            ("dpkg-shlibdeps", "dpkg-dev"), ("dpkg-deb", "dpkg"),
            ("rpmbuild", "rpm"), ("rpm", "rpm"), ("rpm2cpio", "rpm2cpio"),
            ("cpio", "cpio")] + cross_compilers(lists.having(platforms, "deb"))


def qualified(depends, architecture):
    """A deb's Depends with each package named with its architecture, as
    the bill of materials names a package's needs: comma-separated."""
    needs = []
    for item in depends.split(","):
        words = item.split()
        if words:
            needs.append(" ".join([f"{words[0]}:{architecture}"] + words[1:]))
    return ",".join(needs)


def rpm_needs(requires):
    """An RPM's needs at run time, from rpm --requires: rpmlib's own
    features are none of the system's."""
    return ",".join(sorted((line for line in requires.splitlines()
                            if line and not line.startswith("rpmlib(")),
                           key=lambda n: n.encode()))


def member(archive_bytes, path):
    """The bytes of the member path of an uncompressed tarball."""
    with tarfile.open(fileobj=io.BytesIO(archive_bytes)) as t:
        return t.extractfile(path).read()


def deb_program(build, deb, folder):
    """Records the program of the deb, built in the folder."""
    package = build.work / folder / deb
    def field(field):
        return steps.output(build, ["dpkg-deb", "-f", package, field],
                            f"dpkg-deb cannot read {deb}").decode().strip()
    tree = steps.output(build, ["dpkg-deb", "--fsys-tarfile", package], f"dpkg-deb cannot read {deb}")
    copy = build.work / "programs" / deb
    copy.write_bytes(member(tree, "./usr/bin/matice"))
    steps.program(build, deb, "usr/bin/matice", copy, folder,
                  qualified(field("Depends"), field("Architecture")))


def rpm_program(build, rpm, folder):
    package = build.work / folder / rpm
    archive = steps.output(build, ["rpm2cpio", package], f"rpm2cpio cannot read {rpm}")
    copy = build.work / "programs" / rpm
    copy.write_bytes(steps.output(build, ["cpio", "-i", "--quiet", "--to-stdout", "./usr/bin/matice"],
                                  f"cpio cannot read {rpm}", stdin=archive))
    requires = steps.output(build, ["rpm", "-qp", "--requires", package], f"rpm cannot read {rpm}")
    steps.program(build, rpm, "usr/bin/matice", copy, folder, rpm_needs(requires.decode()))


def make_deb(build):
    debs = [(p, p.release, ["--preset", p.release]) for p in lists.having(build.platforms, "deb")]
    (build.work / "programs").mkdir(exist_ok=True)
    for p, folder in steps.in_turn(build, debs):
        generators = "DEB;RPM" if "rpm" in p.artifacts else "DEB"
        steps.logged(build, p.release, ["cpack", "-G", generators], cwd=folder)
        steps.dynamic(build, p.release)
        deb = name("deb", build, p)
        steps.made(build, folder / deb)
        deb_program(build, deb, p.release)
        if "rpm" in p.artifacts:
            rpm = name("rpm", build, p)
            steps.made(build, folder / rpm)
            rpm_program(build, rpm, p.release)


# A static program for every Linux machine, for systems that the packages
# do not reach.

def needs_static(platforms):
    return cross_compilers(lists.having(platforms, "static"))


def static_arguments(build, p):
    toolchain = ["--toolchain", str(build.root / p.toolchain)] if p.toolchain else []
    return ["--preset", "release-static", *toolchain]


def make_static(build):
    statics = [(p, f"static-{p.machine}", static_arguments(build, p))
               for p in lists.having(build.platforms, "static")]
    for p, folder in steps.in_turn(build, statics):
        steps.notices(build, folder.name, folder / "THIRD-PARTY-NOTICES", p.toolchain)
        archive = top("static", build, p)
        staged = steps.stage(build, folder.name, archive)
        steps.program(build, f"{archive}.tar.gz", f"{archive}/matice", staged / "matice", folder.name)
        steps.pack_tar(build, archive, f"{archive}.tar.gz")


# The Windows zips, and an installer and an MSI package of the same files.

def mingw_package(triple):
    """Debian's package of a MinGW-w64 compiler: x86_64-w64-mingw32 is in
    g++-mingw-w64-x86-64-posix."""
    return f"g++-mingw-w64-{triple.split('-')[0].replace('_', '-')}-posix"


def needs_windows(platforms):
    # CMake renders the manual pages as text with groff.
    return [(f"{p.triple}-g++-posix", mingw_package(p.triple))
            for p in lists.having(platforms, "zip")] + [
        ("groff", "groff-base"), ("makensis", "nsis"),
        # wixl builds the MSI packages, msibuild adds what wixl cannot.
        ("wixl", "wixl"), ("msibuild", "msitools")]


def licence_page(text):
    """The installers' licence page, which wraps the text itself: each
    paragraph of LICENSE on one line, each ended by a blank line, in
    Windows' line ends."""
    paragraphs = [p for p in text.strip("\n").split("\n\n") if p.strip("\n")]
    return "".join(p.strip("\n").replace("\n", " ") + "\r\n\r\n" for p in paragraphs)


def publisher(maintainer):
    """The publisher's name, without the address."""
    return maintainer.split(" <")[0]


def make_windows(build):
    windows = steps.in_turn(build, [(p, p.release, ["--preset", p.release])
                                    for p in lists.having(build.platforms, "zip")])
    if build.sign is None:
        build.say("tools/dist: MATICE_AUTHENTICODE_CERT and MATICE_AUTHENTICODE_KEY are "
                  "not set, so nothing for Windows is signed")
    licence = build.work / "licence.txt"
    licence.write_bytes(licence_page((build.root / "LICENSE").read_text(encoding="utf-8"))
                        .encode("utf-8"))
    for p, folder in windows:
        steps.notices(build, p.release, folder / "THIRD-PARTY-NOTICES.txt")
        archive = top("zip", build, p)
        staged = steps.stage(build, p.release, archive)
        program = staged / "matice.exe"
        if build.sign:
            steps.logged(build, p.release, [*build.sign, program])
        steps.program(build, name("zip", build, p), f"{archive}/matice.exe", program, p.release)
        steps.program(build, name("installer", build, p), "matice.exe", program, p.release)
        steps.pack_zip(build, p.release, archive)
        maintainer = steps.cache_value(folder, "MATICE_MAINTAINER")
        homepage = steps.cache_value(folder, "MATICE_HOMEPAGE")
        installer(build, p, staged, licence, maintainer, homepage)
        msi(build, p, staged, maintainer, homepage)


def installer(build, p, staged, licence, maintainer, homepage):
    """An installer of the files of the zip, its list written from them
    (installer.py)."""
    out = build.work / name("installer", build, p)
    nsis.make(staged, out, version=build.version, arch=p.name, licence=licence,
              publisher=publisher(maintainer), homepage=homepage, tree=build.root,
              sign=build.sign[0] if build.sign else None, run=steps.runner(build, p.release))
    steps.made(build, out)


def msi(build, p, staged, maintainer, homepage):
    """The MSI package of the same files, for administrators who deploy
    it (msi.py)."""
    out = build.work / name("msi", build, p)
    try:
        packages.package(staged, out, p.name, build.version, publisher(maintainer), homepage,
                         int(build.env["SOURCE_DATE_EPOCH"]), build.root,
                         run=steps.runner(build, p.release))
    except ValueError as e:
        raise steps.Failure(f"{out.name}: {e}")
    if build.sign:
        steps.logged(build, p.release, [*build.sign, out])
    steps.program(build, out.name, "matice.exe", staged / "matice.exe", p.release)
    steps.made(build, out)


# One WebAssembly module for any system with a WASI runtime, and the npm
# package that runs the same module under Node.js, with its launcher, in
# npm's layout: a folder package/, whose package.json CMake wrote.

NEEDS_MODULE = [("clang++-14", "clang-14"), ("wasm-ld-14", "lld-14"),
                ("llvm-strip-14", "llvm-14"), ("llvm-ar-14", "llvm-14"),
                ("llvm-dwarfdump-14", "llvm-14")]


def needs_module(platforms):
    return NEEDS_MODULE


def libraries(resource):
    """What the WebAssembly link needs beside its tools: the C library,
    the C++ library that clang++ links with, and the compiler's runtime,
    which lies in the compiler's resource folder."""
    return [("/usr/lib/wasm32-wasi/libc.a", "wasi-libc"),
            ("/usr/lib/wasm32-wasi/libc++.a", "libc++-14-dev-wasm32"),
            ("/usr/lib/wasm32-wasi/libc++abi.a", "libc++abi-14-dev-wasm32"),
            (f"{resource}/lib/wasi/libclang_rt.builtins-wasm32.a", "libclang-rt-14-dev-wasm32")]


def resource_folder(env):
    """clang++-14's resource folder, which holds its runtime: its path
    names the point release."""
    done = subprocess.run(["clang++-14", "-print-resource-dir"], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        raise steps.Failure("clang++-14 -print-resource-dir names no folder")
    return done.stdout.strip()


def wasi(build):
    return lists.having(build.platforms, "module")[0]


def make_module(build):
    p = wasi(build)
    folder = steps.ready(build, p.release, ["--preset", p.release])
    steps.notices(build, p.release, folder / "THIRD-PARTY-NOTICES")
    staged = steps.stage(build, p.release, "package")
    module = build.work / name("module", build, p)
    module.write_bytes((staged / "matice.wasm").read_bytes())
    steps.program(build, module.name, module.name, module, p.release)
    steps.made(build, module)


def needs_npm(platforms):
    return []


def make_npm(build):
    """After make_module, whose stage it packs."""
    p = wasi(build)
    archive = name("npm", build, p)
    steps.program(build, archive, "package/matice.wasm", build.stage / "package" / "matice.wasm",
                  p.release)
    steps.pack_tar(build, "package", archive)


# The page, for any browser: the same module made asynchronous
# (web/asyncify), in one script with the terminal and the WASI of the npm
# packages, whose notices follow the module's.

def needs_web(platforms):
    # binaryen makes its module asynchronous, esbuild bundles it.
    return [("esbuild", "esbuild"), ("wasm-opt", "binaryen")]


def make_web(build):
    """After make_module, whose module and notices it takes."""
    p = wasi(build)
    archive = top("web", build)
    staged = build.stage / archive
    module = build.work / name("module", build, p)
    steps.logged(build, "web", ["web/build", module, staged, build.web_modules])
    (staged / "LICENSE.txt").write_bytes((build.root / "LICENSE").read_bytes())
    page = ["--module", build.work / "contents" / f"{p.release}.json",
            build.stage / f"{archive}.meta.json", "web/package-lock.json", build.web_modules]
    found = steps.output(build, ["/usr/bin/python3", "web/contents", *page],
                         "web/contents could not say what the page holds")
    (build.work / "contents" / "web.json").write_bytes(found)
    notices = steps.output(build, ["/usr/bin/python3", "web/contents", "--notices", *page],
                           "web/contents could not write the page's notices")
    module_notices = (build.stage / "package" / "THIRD-PARTY-NOTICES").read_bytes()
    (staged / "THIRD-PARTY-NOTICES.txt").write_bytes(module_notices + b"\n" + notices)
    # The sources' modes may be anything.
    for path in staged.iterdir():
        path.chmod(0o644)
    steps.program(build, f"{archive}.zip", f"{archive}/matice.js", staged / "matice.js", "web")
    steps.pack_zip(build, "web", archive)


# The kinds in the order of their files, each after the kinds that it
# takes files from; the chains of kinds that can run side by side.
CHAINS = [["source"], ["deb"], ["static"], ["windows"], ["module", "npm", "web"]]
MAKE = {"source": make_source, "deb": make_deb, "static": make_static,
        "windows": make_windows, "module": make_module, "npm": make_npm, "web": make_web}


def needs(platforms, root):
    """Every tool that the kinds need, once each, in the kinds' order."""
    found = needs_source(root) + needs_deb(platforms) + needs_static(platforms) + \
        needs_windows(platforms) + needs_module(platforms) + needs_npm(platforms) + \
        needs_web(platforms)
    return list(dict.fromkeys(found))
