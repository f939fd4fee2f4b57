"""tools/dist: writes every file of a release into dist/: the source
tarball, the Debian packages, the RPM, a static program for each Linux
machine, the Windows zips, installers and MSI packages, a WebAssembly
module and the npm package that runs it, the page, the record of the
build, its bill of materials, and the checksums of them all, signed where
a key is given.  The same source gives the same bytes, from a clone or
from the unpacked tarball, at any path, time, umask or time zone.

MATICE_MAINTAINER (Name <address>) and MATICE_HOMEPAGE name the publisher,
in the packages, the installers, the notices' written offer, the bill of
materials and the record; without them, the placeholders of
cmake/packaging.cmake.

MATICE_MINISIGN_KEY names a minisign secret key, which signs SHA256SUMS;
MATICE_AUTHENTICODE_CERT and MATICE_AUTHENTICODE_KEY name a certificate and
its key (PEM), which sign the Windows programs, and MATICE_AUTHENTICODE_TSA
the URL of an RFC 3161 time-stamping authority, which stamps each of those
signatures as it is made; MATICE_OPENPGP_KEY an armoured OpenPGP secret
key, RSA 4096, which signs the RPM with rpm's own signature, as a dnf
repository needs it (openpgp.py).  Keys stay outside the source tree, and are
checked before the build; an encrypted key's pass phrase is asked for then,
once (keys.py).  Instead of the certificate and key, MATICE_AUTHENTICODE_SIGNATURES
may name a folder of the signatures taken out of a signed release, as
tools/rebuild does: each program then takes the one made for it
(tools/authenticode).

The page bundles the npm packages of web/package-lock.json, which
`npm ci --prefix web` installs into web/node_modules; MATICE_WEB_MODULES
may name another folder that npm ci installed them into, as tools/rebuild
does.

The builds run side by side, and each kind of file is made as soon as its
builds are done; the lines that say what was made come in the kinds' order
all the same.  What the record names of the build is recorder.py's."""

import concurrent.futures
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from . import build as steps
from .build import PATH, check_needs
from . import checksums, keys, openpgp, platforms as lists, recorder, sbom, version as versions
from . import aur, deb, manifests, npm, scoop, source, static, wasm, web, windows, winget

Failure = steps.Failure

# Key files are named from where the caller stands.
PATHS = ("MATICE_MINISIGN_KEY", "MATICE_AUTHENTICODE_CERT", "MATICE_AUTHENTICODE_KEY",
         "MATICE_AUTHENTICODE_SIGNATURES", "MATICE_OPENPGP_KEY", "MATICE_WEB_MODULES")
# What would otherwise reach the bytes from the caller's environment.
UNSET = ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "MAKEFLAGS")

# Each tool that this or CMake runs for every kind, with its Debian
# package; the kinds' own are beside them (kind_needs).
NEEDS = [("cmake", "cmake"), ("python3", "python3-minimal"), ("dpkg-query", "dpkg"),
         ("dpkg-parsechangelog", "dpkg-dev"), ("dpkg-genbuildinfo", "dpkg-dev"),
         ("gzip", "gzip"), ("fakeroot", "fakeroot")]

MAINTAINER = re.compile(r'[^"<>]*[^"<> ] <[^"<> @]+@[^"<> @]+>')


def check_maintainer(value):
    """The publisher as the packages and the written offer need them: a
    name and an address."""
    if not MAINTAINER.fullmatch(value):
        raise Failure(f"MATICE_MAINTAINER is {value}, not Name <address>")


def identity(env):
    """The publisher's -D arguments for CMake, each checked."""
    found = []
    if env.get("MATICE_MAINTAINER"):
        check_maintainer(env["MATICE_MAINTAINER"])
        found.append(f"-DMATICE_MAINTAINER={env['MATICE_MAINTAINER']}")
    if env.get("MATICE_HOMEPAGE"):
        keys.check_url("MATICE_HOMEPAGE", env["MATICE_HOMEPAGE"])
        found.append(f"-DMATICE_HOMEPAGE={env['MATICE_HOMEPAGE']}")
    if env.get(manifests.VARIABLE):
        try:
            manifests.check_download(env[manifests.VARIABLE])
        except ValueError as e:
            raise Failure(str(e))
    return found


def candidate(package, env):
    done = subprocess.run(["apt-cache", "policy", package], capture_output=True, text=True, env=env)
    found = re.search(r"(?m)^ *Candidate: (.*)$", done.stdout)
    return found.group(1) if found else ""


def check_foreign_libc(architectures, own, env):
    """dpkg-shlibdeps takes a foreign program's dependencies from that
    architecture's own C library.  It is Multi-Arch: same, so it installs
    only at the very version that the machine's own libc6 gets from the
    mirror, to which apt would bring that one along."""
    for arch in architectures:
        status = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", f"libc6:{arch}"],
                                capture_output=True, text=True, env=env).stdout
        if status.endswith(" installed"):
            continue
        mine = candidate(f"libc6:{own}", env)
        offered = candidate(f"libc6:{arch}", env)
        if offered in ("", "(none)", mine):
            raise Failure(f"needs libc6:{arch}: dpkg --add-architecture {arch}, "
                          f"apt-get update, apt-get install libc6:{arch}")
        raise Failure(f"needs libc6:{arch}, which cannot be installed here: the "
                      f"mirror has {offered}, and it must match libc6 {mine}")


def changelog(root, env, field):
    return subprocess.run(["dpkg-parsechangelog", "-l", "changelog", f"-S{field}"], cwd=root,
                          env=env, capture_output=True, text=True).stdout.strip()


def tree_version(root, env):
    try:
        version = versions.of_tree(root)
    except ValueError as e:
        raise Failure(str(e))
    logged = changelog(root, env, "Version")
    if logged != version:
        raise Failure(f"the changelog's latest entry is {logged}, CMakeLists.txt says {version}")
    return version


def reproducible(env, root):
    """The environment of every tool: the time (the changelog's is the
    sources' own, in a clone and in the tarball alike), the time zone (a
    zip stores local times), the locale, and no flags of the caller's."""
    env = {k: v for k, v in env.items() if k not in UNSET}
    env["PATH"] = PATH
    env["SOURCE_DATE_EPOCH"] = env.get("SOURCE_DATE_EPOCH") or changelog(root, env, "Timestamp")
    env["TZ"] = "UTC"
    env["LC_ALL"] = "C.UTF-8"
    return env


# The kinds, side by side.  Each kind is a module whose make(build) makes
# its files and whose make_needs(platforms, root) names the tools that it
# needs, as (tool, Debian package); a tool that is a path is a file that
# the build needs.  The RPM is made with the deb of its machine.  The kinds
# go in the order of their files, each after the kinds that it takes files
# from, in chains that can run side by side.
CHAINS = [[source], [deb], [static], [windows], [wasm, npm, web]]
# The package managers' manifests hash the other kinds' files, the signed
# installers among them, so they come after every chain.
MANIFESTS = [[winget], [scoop], [aur]]


def kind_needs(chains, platforms, root):
    """Every tool that the kinds need, once each, in the kinds' order."""
    return list(dict.fromkeys(need for chain in chains for kind in chain
                              for need in kind.make_needs(platforms, root)))


class KindError(Exception):
    """A kind that failed: the views of the kinds of its chain made before
    it, its own view, and what it raised."""

    def __init__(self, made, view, error):
        super().__init__(str(error))
        self.made, self.view, self.error = made, view, error


def run_chain(build, chain):
    """Makes the kinds of a chain in turn, each with a view of its own, and
    returns their views."""
    made = []
    for kind in chain:
        view = build.view()
        try:
            kind.make(view)
        except BaseException as e:
            # The first failure stops every other kind at its next step.
            build.stop.set()
            raise KindError(made, view, e)
        made.append(view)
    return made


def make_all(build, say, chains=CHAINS):
    """Makes every kind, the chains side by side, saying each chain's lines
    in the kinds' order as it is done, and joins their programs.  The first
    failure stops them all; of several, the first in the kinds' order that
    was no stop is raised, after its lines."""
    failed = False
    with concurrent.futures.ThreadPoolExecutor(len(chains)) as chaining:
        futures = [chaining.submit(run_chain, build, chain) for chain in chains]
        for future in futures:
            try:
                made = future.result()
            except KindError as e:
                made, failed = e.made, True
            for view in made:
                for line in view.lines:
                    say(line)
                build.programs += view.programs
            if failed:
                break
    if not failed:
        return
    errors = [f.exception() for f in futures if f.exception()]
    first = next((e for e in errors if not isinstance(e.error, steps.Stopped)), errors[0])
    for line in first.view.lines:
        say(line)
    raise first.error


def sums_text(folder):
    """SHA256SUMS, as sha256sum writes it."""
    lines = []
    for name in checksums.summed(folder):
        lines.append(f"{checksums.sha256(os.path.join(folder, name))}  {name}\n")
    return "".join(lines)


def architecture(env):
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          env=env).stdout.strip()


def main(argv):
    try:
        return dist(os.environ)
    except Failure as e:
        sys.stdout.flush()
        if e.tail:
            sys.stderr.write(e.tail)
        print(f"tools/dist: {e.message}", file=sys.stderr)
        return 1


def say(line):
    print(line, flush=True)


def settled(caller, root, all_platforms):
    """The caller's environment, its key files named from where the caller
    stands, checked with every need before anything is built: the
    environment, how the Windows programs are signed, the tools and the
    files needed, and the npm packages of the page."""
    env = dict(caller)
    for variable in PATHS:
        if env.get(variable):
            env[variable] = os.path.realpath(env[variable])
    web_modules = Path(env.get("MATICE_WEB_MODULES") or root / "web" / "node_modules")
    publisher = identity(env)
    mode, signers = keys.check_key_files(env, root)
    needs = NEEDS + kind_needs(CHAINS + MANIFESTS, all_platforms, root) + signers
    check_needs(needs)
    libraries = wasm.libraries(wasm.resource_folder({**env, "PATH": PATH}))
    check_needs(libraries)
    if not web_modules.is_dir():
        raise Failure(f"needs the npm packages of web/package-lock.json in {web_modules}: "
                      "npm ci --prefix web")
    env["PATH"] = PATH
    return env, publisher, mode, needs + libraries, web_modules


def write_bill(build, maintainer, homepage):
    """The bill of materials of all the release but SHA256SUMS, in work/,
    whose path it returns: the record cannot name it, as it names the
    record."""
    table = build.work / "programs.tsv"
    table.write_text(steps.programs_table(build.programs), encoding="utf-8")
    try:
        bill = sbom.bill(build.dist, build.version, maintainer, homepage,
                         int(build.env["SOURCE_DATE_EPOCH"]), sbom.read_programs(table))
    except (sbom.Unknown, OSError) as e:
        raise Failure("the bill of materials failed", f"sbom: {e}\n")
    path = build.work / f"matice-{build.version}.cdx.json"
    path.write_text(sbom.dumps(bill), encoding="utf-8")
    return path


def make(build):
    """Makes every kind, its builds side by side in a pool."""
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        build.pool = pool
        try:
            make_all(build, say)
            make_all(build, say, MANIFESTS)
        finally:
            build.stop.set()
            pool.shutdown(cancel_futures=True)


def dist(caller):
    root = Path(__file__).resolve().parents[2]
    os.chdir(root)
    all_platforms = lists.load(root)
    env, publisher, mode, needs, web_modules = settled(caller, root, all_platforms)
    phrase = keys.unlocked(env)
    with openpgp_key(env) as key:
        return release(root, all_platforms, env, publisher, mode, needs, web_modules, phrase, key)


def openpgp_key(env):
    """The OpenPGP key, unlocked for as long as the release is made, or
    None."""
    if not env.get("MATICE_OPENPGP_KEY"):
        return contextlib.nullcontext()
    return openpgp.unlocked(env["MATICE_OPENPGP_KEY"], "tools/dist")


def release(root, all_platforms, env, publisher, mode, needs, web_modules, phrase, key):
    """Makes the release, once every key is unlocked."""
    used = [recorder.python_file("json, hashlib, uuid", "Python's standard library, from Debian's libpython3-stdlib"),
            recorder.python_file("olefile", "Python's olefile, from Debian's python3-olefile")]
    used += [tool if tool.startswith("/") else shutil.which(tool, path=PATH) for tool, _ in needs]
    own = architecture(env)
    foreign = [p.debian for p in lists.having(all_platforms, "deb") if p.debian != own]
    check_foreign_libc(foreign, own, env)
    version = tree_version(root, env)
    env = reproducible(env, root)
    # The modules that run in this process (contents, notices, the bill of
    # materials) and every tool that they run see what the others see.
    os.environ.clear()
    os.environ.update(env)
    os.umask(0o022)

    # Outside the source tree, whose path may hold a blank, which rpmbuild
    # cannot handle.
    with tempfile.TemporaryDirectory() as work:
        if re.search(r"\s", work):
            raise Failure(f"rpmbuild cannot work in {work}: set TMPDIR to a path without blanks")
        shutil.rmtree(root / "dist", ignore_errors=True)
        (root / "dist").mkdir()
        build = steps.Build(root=root, work=Path(work), dist=root / "dist", version=version, env=env,
                            identity=tuple(publisher), platforms=tuple(all_platforms),
                            sign=(str(root / "tools" / "authenticode"),) if mode else None,
                            openpgp=key, web_modules=web_modules)
        make(build)

        first = build.work / lists.having(all_platforms, "deb")[0].release
        maintainer = steps.cache_value(first, "MATICE_MAINTAINER")
        homepage = steps.cache_value(first, "MATICE_HOMEPAGE")
        steps.made(build, recorder.write(build, used + recorder.cache_files(build.work, root),
                                         foreign, own, maintainer, homepage))
        steps.made(build, write_bill(build, maintainer, homepage))
        for line in build.lines:
            say(line)
        (build.dist / "SHA256SUMS").write_text(sums_text(build.dist), encoding="utf-8")
        say("dist/SHA256SUMS")
        if env.get("MATICE_MINISIGN_KEY"):
            keys.sign_sums(root, env["MATICE_MINISIGN_KEY"], phrase, version, env)
            say("dist/SHA256SUMS.minisig")
        else:
            say("tools/dist: MATICE_MINISIGN_KEY is not set, so SHA256SUMS is not signed")
    return 0
