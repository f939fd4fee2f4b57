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
signatures as it is made.  Keys stay outside the source tree, and are
checked before the build; an encrypted key's pass phrase is asked for then,
once.  Instead of the certificate and key, MATICE_AUTHENTICODE_SIGNATURES
may name a folder of the signatures taken out of a signed release, as
tools/rebuild does: each program then takes the one made for it
(tools/authenticode).

The page bundles the npm packages of web/package-lock.json, which
`npm ci --prefix web` installs into web/node_modules; MATICE_WEB_MODULES
may name another folder that npm ci installed them into, as tools/rebuild
does.

The builds run side by side, and each kind of file is made as soon as its
builds are done; the lines that say what was made come in the kinds' order
all the same."""

import base64
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
from pathlib import Path

from . import build as steps
from . import checksums, platforms as lists, record, sbom, version as versions
from . import deb, npm, source, static, wasm, web, windows

Failure = steps.Failure

# The tools are Debian's, which the build record names; one found elsewhere
# on the PATH would go unrecorded.
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
# Key files are named from where the caller stands.
PATHS = ("MATICE_MINISIGN_KEY", "MATICE_AUTHENTICODE_CERT", "MATICE_AUTHENTICODE_KEY",
         "MATICE_AUTHENTICODE_SIGNATURES", "MATICE_WEB_MODULES")
# What would otherwise reach the bytes from the caller's environment.
UNSET = ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "MAKEFLAGS")

# Each tool that this or CMake runs for every kind, with its Debian
# package; the kinds' own are beside them (kind_needs).
NEEDS = [("cmake", "cmake"), ("python3", "python3-minimal"), ("dpkg-query", "dpkg"),
         ("dpkg-parsechangelog", "dpkg-dev"), ("dpkg-genbuildinfo", "dpkg-dev"),
         ("gzip", "gzip"), ("fakeroot", "fakeroot")]
SIGNERS = {"minisign": [("minisign", "minisign")],
           "signatures": [("osslsigncode", "osslsigncode")],
           "key": [("osslsigncode", "osslsigncode"), ("openssl", "openssl")]}

MAINTAINER = re.compile(r'[^"<>]*[^"<> ] <[^"<> @]+@[^"<> @]+>')
URL = re.compile(r'https?://[^"\s]+', re.ASCII)


def check_maintainer(value):
    """The publisher as the packages and the written offer need them: a
    name and an address."""
    if not MAINTAINER.fullmatch(value):
        raise Failure(f"MATICE_MAINTAINER is {value}, not Name <address>")


def check_url(variable, value):
    if not URL.fullmatch(value):
        raise Failure(f"{variable} is {value}, not an http or https URL")


def identity(env):
    """The publisher's -D arguments for CMake, each checked."""
    found = []
    if env.get("MATICE_MAINTAINER"):
        check_maintainer(env["MATICE_MAINTAINER"])
        found.append(f"-DMATICE_MAINTAINER={env['MATICE_MAINTAINER']}")
    if env.get("MATICE_HOMEPAGE"):
        check_url("MATICE_HOMEPAGE", env["MATICE_HOMEPAGE"])
        found.append(f"-DMATICE_HOMEPAGE={env['MATICE_HOMEPAGE']}")
    return found


def inside(path, root):
    """Whether path lies in the tree root, where it would reach the source
    tarball."""
    return (os.path.realpath(path) + "/").startswith(os.path.realpath(root) + "/")


def authenticode_mode(cert, key, signatures):
    """How the Windows programs are signed, from which variables are set:
    "key" with the certificate and key, "signatures" with the signatures
    of a signed release, None unsigned.  Signing is all or nothing."""
    if signatures:
        if cert or key:
            raise Failure("MATICE_AUTHENTICODE_SIGNATURES takes the place of a certificate and key")
        return "signatures"
    if cert and key:
        return "key"
    if cert or key:
        raise Failure("MATICE_AUTHENTICODE_CERT and MATICE_AUTHENTICODE_KEY go together")
    return None


def check_key_files(env, root):
    """The keys' files are there, and outside the tree; the signers that
    they need."""
    needs = []
    key = env.get("MATICE_MINISIGN_KEY")
    if key:
        if not os.path.isfile(key):
            raise Failure(f"MATICE_MINISIGN_KEY: no such file: {key}")
        if inside(key, root):
            raise Failure("MATICE_MINISIGN_KEY lies in the source tree; keep it elsewhere")
        needs += SIGNERS["minisign"]
    mode = authenticode_mode(env.get("MATICE_AUTHENTICODE_CERT"), env.get("MATICE_AUTHENTICODE_KEY"),
                             env.get("MATICE_AUTHENTICODE_SIGNATURES"))
    if mode == "signatures":
        folder = env["MATICE_AUTHENTICODE_SIGNATURES"]
        if not os.path.isdir(folder):
            raise Failure(f"MATICE_AUTHENTICODE_SIGNATURES: no such folder: {folder}")
    elif mode == "key":
        for file in env["MATICE_AUTHENTICODE_CERT"], env["MATICE_AUTHENTICODE_KEY"]:
            if not os.path.isfile(file):
                raise Failure(f"no such file: {file}")
        if inside(env["MATICE_AUTHENTICODE_KEY"], root):
            raise Failure("MATICE_AUTHENTICODE_KEY lies in the source tree; keep it elsewhere")
    if mode:
        needs += SIGNERS[mode]
    tsa = env.get("MATICE_AUTHENTICODE_TSA")
    if tsa:
        if not env.get("MATICE_AUTHENTICODE_CERT"):
            raise Failure("MATICE_AUTHENTICODE_TSA stamps the signatures of "
                          "MATICE_AUTHENTICODE_CERT and MATICE_AUTHENTICODE_KEY")
        check_url("MATICE_AUTHENTICODE_TSA", tsa)
    return mode, needs


def check_needs(needs, path=PATH):
    """Stops at the first tool or file of needs that is not there."""
    for tool, package in needs:
        there = os.path.isfile(tool) if tool.startswith("/") else shutil.which(tool, path=path)
        if not there:
            raise Failure(f"needs {tool}, from Debian's {package}")


def key_kind(decoded):
    """What the decoded second line of a minisign key file is: "secret" or
    "encrypted" for a secret key, as bytes 3 and 4 say how it is
    encrypted; "public"; or None.  A secret key is 158 bytes, a public one
    42, each beginning Ed."""
    if decoded is None or not decoded.startswith(b"Ed"):
        return None
    if len(decoded) == 158:
        return "secret" if decoded[2:4] == b"\0\0" else "encrypted"
    if len(decoded) == 42:
        return "public"
    return None


def decoded_key(path):
    """The second line of a key file, decoded, or None."""
    try:
        lines = Path(path).read_bytes().split(b"\n")
        return base64.b64decode(lines[1], validate=True) if len(lines) > 1 else None
    except (ValueError, OSError):
        return None


def passphrase(file, what):
    """Asks the pass phrase of the key file at the terminal, once, so that
    the build then runs unattended.  What was typed ahead of the prompt
    counts, as it did for the shell's read."""
    try:
        tty = open("/dev/tty", "r+b", buffering=0)
    except OSError:
        raise Failure(f"{file} is encrypted, and there is no terminal to ask its pass phrase at")
    with tty:
        tty.write(f"tools/dist: the pass phrase of {file}, {what}: ".encode())
        before = termios.tcgetattr(tty)
        quiet = termios.tcgetattr(tty)
        quiet[3] &= ~termios.ECHO
        termios.tcsetattr(tty, termios.TCSADRAIN, quiet)
        try:
            line = tty.readline()
        finally:
            termios.tcsetattr(tty, termios.TCSADRAIN, before)
            tty.write(b"\n")
    return line.rstrip(b"\n").decode(errors="surrogateescape")


def minisign_passphrase(key, env):
    """The pass phrase of the minisign key, empty for one without, once a
    probe shows that minisign signs with it."""
    kind = key_kind(decoded_key(key))
    if kind == "public":
        raise Failure(f"MATICE_MINISIGN_KEY names a minisign public key, {key}; it takes the secret key")
    if kind is None:
        raise Failure(f"MATICE_MINISIGN_KEY names no minisign secret key: {key}")
    phrase = passphrase(key, "which signs SHA256SUMS") if kind == "encrypted" else ""
    with tempfile.TemporaryDirectory() as probe:
        (Path(probe) / "probe").write_text("probe\n")
        done = subprocess.run(["minisign", "-S", "-l", "-s", key, "-m", f"{probe}/probe", "-t", "probe"],
                              input=f"{phrase}\n".encode(), capture_output=True, env=env)
    if done.returncode != 0:
        raise Failure(f"minisign cannot sign with {key}: a wrong pass phrase?")
    return phrase


def authenticode_passphrase(cert, key, env):
    """The pass phrase of the Authenticode key, empty for one without,
    once openssl reads the key with it and finds it the certificate's."""
    def openssl(*argv, extra=None):
        return subprocess.run(["openssl", *argv], capture_output=True, env={**env, **(extra or {})})
    if openssl("x509", "-in", cert, "-noout", "-pubkey").returncode != 0:
        raise Failure(f"MATICE_AUTHENTICODE_CERT names no PEM certificate: {cert}")
    text = Path(key).read_text(encoding="utf-8", errors="replace")
    if not re.search(r"(?m)^-----BEGIN [A-Z ]*PRIVATE KEY-----$", text):
        raise Failure(f"MATICE_AUTHENTICODE_KEY names no PEM private key: {key}")
    phrase = passphrase(key, "which signs the Windows programs") if "ENCRYPTED" in text else ""
    public = openssl("pkey", "-in", key, "-passin", "env:MATICE_AUTHENTICODE_PASSPHRASE", "-pubout",
                     extra={"MATICE_AUTHENTICODE_PASSPHRASE": phrase})
    if public.returncode != 0:
        raise Failure(f"openssl cannot read {key}: a wrong pass phrase?")
    if public.stdout.rstrip(b"\n") != openssl("x509", "-in", cert, "-noout", "-pubkey").stdout.rstrip(b"\n"):
        raise Failure("MATICE_AUTHENTICODE_KEY is not the key of MATICE_AUTHENTICODE_CERT")
    return phrase


def python_file(module, package):
    """The file of a module of Debian's Python, which the record names:
    contents, notices and the bill of materials need more of the standard
    library than python3-minimal holds, the MSI's normalisation olefile."""
    done = subprocess.run(["/usr/bin/python3", "-c", f"import {module}; print({module.split(',')[0]}.__file__)"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"needs {package}")
    return done.stdout.strip()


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


def kind_needs(chains, platforms, root):
    """Every tool that the kinds need, once each, in the kinds' order."""
    return list(dict.fromkeys(need for chain in chains for kind in chain
                              for need in kind.make_needs(platforms, root)))


def run_chain(build, chain, results):
    """Makes the kinds of a chain in turn, each with a view of its own;
    results[kind] is a future of that view."""
    for kind in chain:
        view = build.view()
        try:
            kind.make(view)
        except BaseException as e:
            # The first failure stops every other kind at its next step.
            build.stop.set()
            results[kind].set_exception(KindError(view, e))
            for later in chain[chain.index(kind) + 1:]:
                results[later].set_exception(KindError(build.view(), steps.Stopped()))
            return
        results[kind].set_result(view)


class KindError(Exception):
    def __init__(self, view, error):
        super().__init__(str(error))
        self.view, self.error = view, error


def make_all(build, say, chains=None):
    """Makes every kind, saying each one's lines in the kinds' order as it
    is done, and joins their programs.  The first failure stops them all;
    of several, the first in the kinds' order is raised."""
    chains = chains or CHAINS
    order = [kind for chain in chains for kind in chain]
    results = {kind: concurrent.futures.Future() for kind in order}
    threads = [threading.Thread(target=run_chain, args=(build, chain, results), daemon=True)
               for chain in chains]
    for thread in threads:
        thread.start()
    failed = None
    for kind in order:
        try:
            view = results[kind].result()
        except KindError as e:
            build.stop.set()
            failed = e
            break
        for line in view.lines:
            say(line)
        build.programs += view.programs
    if failed is None:
        return
    for thread in threads:
        thread.join()
    # Another kind may have failed first, and stopped this one.
    errors = [e for e in (results[k].exception() for k in order) if e]
    first = next((e for e in errors if not isinstance(e.error, steps.Stopped)), failed)
    for line in first.view.lines:
        say(line)
    raise first.error


# The record of the build: what decides its bytes, and nothing that differs
# from one build to the next.

def owners_of(listing, own):
    """What dpkg-query -S printed, as path -> the Debian packages that hold
    it; a package of the machine's own architecture without its :arch."""
    found = {}
    for line in listing.splitlines():
        if line.startswith("diversion ") or ": /" not in line:
            continue
        packages, path = line.split(": /", 1)
        for package in packages.split(", "):
            if package.endswith(f":{own}"):
                package = package[:-len(own) - 1]
            found.setdefault("/" + path, set()).add(package)
    return found


def names_of(file):
    """The names under which dpkg may know a file: its own and the one
    it resolves to, each with and without /usr, as under a merged /usr
    dpkg may know /usr/bin/tar as /bin/tar."""
    names = []
    for name in file, os.path.realpath(file):
        names.append(name)
        if name.startswith("/usr/"):
            names.append(name[len("/usr"):])
    return list(dict.fromkeys(names))


def owners(files, own, env):
    """The Debian packages that hold each of the files, all of them asked
    of dpkg at once."""
    names = {file: names_of(file) for file in files}
    asked = sorted({n for each in names.values() for n in each})
    listing = subprocess.run(["dpkg-query", "-S", *asked], capture_output=True, text=True,
                             env=env).stdout if asked else ""
    held = owners_of(listing, own)
    result = {}
    for file in files:
        packages = set().union(*(held.get(n, set()) for n in names[file]))
        if not packages:
            raise Failure(f"{file} is in no Debian package, so the build record cannot name it")
        result[file] = packages
    return result


def cache_files(work, root):
    """The files that CMake found for the builds, less the sources' own
    (the toolchain files), which the tarball records."""
    found = set()
    for cache in Path(work).glob("*/CMakeCache.txt"):
        for line in cache.read_text(encoding="utf-8", errors="replace").splitlines():
            hit = re.match(r"^[A-Za-z0-9_]*:FILEPATH=(/.*)", line)
            if hit:
                found.add(hit.group(1))
    return [f for f in sorted(found, key=os.fsencode) if os.path.isfile(f) and not inside(f, root)]


def build_packages(used, foreign, own, env):
    """The packages of the build: those that hold each file used, and the
    foreign C libraries."""
    held = owners(used, own, env)
    packages = set().union(*held.values()) | {f"libc6:{arch}" for arch in foreign}
    return sorted(packages, key=os.fsencode)


def genbuildinfo(work, root, packages, env):
    """dpkg-genbuildinfo's record of a source package that build-depends
    on the packages: Debian's own closure of them, with the essential
    packages, as Debian records its own builds."""
    folder = Path(work) / "record"
    (folder / "debian").mkdir(parents=True)
    shutil.copyfile(Path(root) / "changelog", folder / "debian" / "changelog")
    (folder / "debian" / "control").write_text(
        f"Source: matice\nBuild-Depends: {', '.join(packages)}\n\n"
        "Package: matice\nArchitecture: any\n", encoding="utf-8")
    # It wants a file of the build to name, but takes nothing else from it.
    (folder / "debian" / "files").write_text("matice.deb math optional\n")
    (folder / "matice.deb").write_bytes(b"")
    done = subprocess.run(["dpkg-genbuildinfo", "--build=binary", "-u.", "-O"], cwd=folder,
                          env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure("dpkg-genbuildinfo failed")
    return done.stdout


def record_environment(env, maintainer, homepage):
    """The settings of the build that the record names."""
    found = {"LC_ALL": env["LC_ALL"], "MATICE_HOMEPAGE": homepage,
             "MATICE_MAINTAINER": maintainer, "SOURCE_DATE_EPOCH": env["SOURCE_DATE_EPOCH"],
             "TZ": env["TZ"], "umask": "0022"}
    if env.get("MATICE_AUTHENTICODE_TSA"):
        found["MATICE_AUTHENTICODE_TSA"] = env["MATICE_AUTHENTICODE_TSA"]
    return found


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
    mode, signers = check_key_files(env, root)
    needs = NEEDS + kind_needs(CHAINS, all_platforms, root) + signers
    check_needs(needs)
    libraries = wasm.libraries(wasm.resource_folder({**env, "PATH": PATH}))
    check_needs(libraries)
    if not web_modules.is_dir():
        raise Failure(f"needs the npm packages of web/package-lock.json in {web_modules}: "
                      "npm ci --prefix web")
    env["PATH"] = PATH
    return env, publisher, mode, needs + libraries, web_modules


def unlocked(env):
    """Each key checked, and its pass phrase asked for once, here, so that
    the build then runs unattended: minisign's, which it takes on its
    standard input, is returned; tools/authenticode's goes into
    MATICE_AUTHENTICODE_PASSPHRASE."""
    minisign = env.get("MATICE_MINISIGN_KEY")
    phrase = minisign_passphrase(minisign, env) if minisign else None
    if env.get("MATICE_AUTHENTICODE_CERT"):
        env["MATICE_AUTHENTICODE_PASSPHRASE"] = authenticode_passphrase(
            env["MATICE_AUTHENTICODE_CERT"], env["MATICE_AUTHENTICODE_KEY"], env)
    return phrase


def write_record(build, used, foreign, own, maintainer, homepage):
    """The record of the build, in work/, whose path it returns."""
    packages = build_packages(list(dict.fromkeys(used)), foreign, own, build.env)
    info = genbuildinfo(build.work, build.root, packages, build.env)
    path = build.work / f"matice-{build.version}.buildinfo"
    record.write(path, build.version, own, checksums.sums(build.dist), record.build_depends(info),
                 record_environment(build.env, maintainer, homepage))
    return path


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


def sign_sums(root, key, phrase, version, env):
    """Signs dist/SHA256SUMS.  The trusted comment is the one that minisign
    would otherwise date, so the same key and sources give the same
    signature."""
    done = subprocess.run(["minisign", "-S", "-l", "-s", key, "-m", "dist/SHA256SUMS",
                           "-x", "dist/SHA256SUMS.minisig", "-t", f"matice {version}"],
                          cwd=root, input=f"{phrase}\n".encode(), capture_output=True, env=env)
    if done.returncode != 0:
        raise Failure(f"minisign could not sign dist/SHA256SUMS: "
                      f"{(done.stdout + done.stderr).decode(errors='replace').rstrip()}")


def make(build):
    """Makes every kind, its builds side by side in a pool."""
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        build.pool = pool
        try:
            make_all(build, say)
        finally:
            build.stop.set()
            pool.shutdown(cancel_futures=True)


def dist(caller):
    root = Path(__file__).resolve().parents[2]
    os.chdir(root)
    all_platforms = lists.load(root)
    env, publisher, mode, needs, web_modules = settled(caller, root, all_platforms)
    phrase = unlocked(env)
    used = [python_file("json, hashlib, uuid", "Python's standard library, from Debian's libpython3-stdlib"),
            python_file("olefile", "Python's olefile, from Debian's python3-olefile")]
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
                            web_modules=web_modules)
        make(build)

        first = build.work / lists.having(all_platforms, "deb")[0].release
        maintainer = steps.cache_value(first, "MATICE_MAINTAINER")
        homepage = steps.cache_value(first, "MATICE_HOMEPAGE")
        steps.made(build, write_record(build, used + cache_files(build.work, root), foreign, own,
                                       maintainer, homepage))
        steps.made(build, write_bill(build, maintainer, homepage))
        for line in build.lines:
            say(line)
        (build.dist / "SHA256SUMS").write_text(sums_text(build.dist), encoding="utf-8")
        say("dist/SHA256SUMS")
        if env.get("MATICE_MINISIGN_KEY"):
            sign_sums(root, env["MATICE_MINISIGN_KEY"], phrase, version, env)
            say("dist/SHA256SUMS.minisig")
        else:
            say("tools/dist: MATICE_MINISIGN_KEY is not set, so SHA256SUMS is not signed")
    return 0
