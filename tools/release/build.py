"""The make steps that every kind of a release shares: a step run with its
output in a log, which is shown when it fails; a preset configured and
built; a build staged; the tarball and zip packers; a file made into dist/;
what a program holds of others and its notices; the programs table of the
bill of materials.

The kinds run side by side (tools/release/dist.py), each with its own view
of the Build, whose lines and programs are its own: dist.py prints and
joins them in the kinds' order, so the output and the bill of materials
are the same whatever finishes first."""

import concurrent.futures
import dataclasses
import io
import json
import os
import shutil
import subprocess
import tarfile
import threading
from pathlib import Path

from . import contents as holdings, files, notices as licences, staged as lists

# A failed step shows this much of its log.
TAIL = 30
# The tools are Debian's, which the build record names; one found elsewhere
# on the PATH would go unrecorded.
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


class Failure(Exception):
    """What stops a release: the message after "tools/dist: ", and the
    end of the log of the step that failed, if any."""

    def __init__(self, message, tail=""):
        super().__init__(message)
        self.message = message
        self.tail = tail


class Stopped(Exception):
    """A step not begun, as another kind has failed."""


@dataclasses.dataclass
class Build:
    """What the make steps share.  root is the source tree, work the
    scratch folder, dist the release folder; env is the environment of
    every tool; identity the publisher's -D arguments for CMake; sign the
    command that signs a Windows file, or None; openpgp the unlocked key
    (openpgp.Key) that signs the RPM, or None.  lines (the output, a
    "dist/FILE" for each file made) and programs (the rows of the programs
    table) are each kind's own: see view()."""
    root: Path
    work: Path
    dist: Path
    version: str
    env: dict
    identity: tuple = ()
    platforms: tuple = ()
    sign: tuple | None = None
    openpgp: object = None
    web_modules: Path | None = None
    pool: concurrent.futures.Executor | None = None
    stop: threading.Event = dataclasses.field(default_factory=threading.Event)
    futures: dict = dataclasses.field(default_factory=dict)
    lock: threading.Lock = dataclasses.field(default_factory=threading.Lock)
    lines: list = dataclasses.field(default_factory=list)
    programs: list = dataclasses.field(default_factory=list)

    def view(self):
        """The same build, with lines and programs of its own, for one
        kind."""
        return dataclasses.replace(self, lines=[], programs=[])

    @property
    def stage(self):
        return self.work / "stage"

    def say(self, line):
        self.lines.append(line)


def check_needs(needs, path=PATH):
    """Stops at the first tool or file of needs that is not there."""
    for tool, package in needs:
        there = os.path.isfile(tool) if tool.startswith("/") else shutil.which(tool, path=path)
        if not there:
            raise Failure(f"needs {tool}, from Debian's {package}")


def tail(text, count=TAIL):
    """The last count lines of text, as tail -n prints them."""
    lines = text.splitlines(keepends=True)
    return "".join(lines[-count:])


def logged(build, log, argv, cwd=None, env=None, stdin=None):
    """Runs argv with its output appended to the log work/LOG.log, and
    stops the release, with the end of that log, where it fails."""
    if build.stop.is_set():
        raise Stopped()
    path = build.work / f"{log}.log"
    with open(path, "ab") as out:
        done = subprocess.run([str(a) for a in argv], cwd=cwd or build.root,
                              env=env or build.env, stdout=out,
                              stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL if stdin is None else None,
                              input=stdin)
    if done.returncode != 0:
        text = path.read_text(encoding="utf-8", errors="replace")
        raise Failure(f"{' '.join(str(a) for a in argv)} failed; its log is above", tail(text))


def runner(build, log):
    """A stand-in for subprocess.run, for the steps of other modules,
    that runs each command as logged() does."""
    def run(argv, cwd=None, **ignored):
        logged(build, log, argv, cwd=cwd)
        return subprocess.CompletedProcess(argv, 0, "", "")
    return run


def output(build, argv, failure, cwd=None, stdin=None):
    """What argv prints, or a stop with the message failure."""
    done = subprocess.run([str(a) for a in argv], cwd=cwd or build.root,
                          env=build.env, capture_output=True, input=stdin)
    if done.returncode != 0:
        raise Failure(failure)
    return done.stdout


def configure_and_build(build, name, args):
    """Configures the folder work/NAME with the further arguments to cmake
    and the publisher, and builds it."""
    folder = build.work / name
    logged(build, name, ["cmake", *args, *build.identity, "-B", folder])
    logged(build, name, ["cmake", "--build", folder, "--parallel", str(os.cpu_count())])
    return folder


def built(build, name, args):
    """The build folder work/NAME, configured with args and built in the
    pool: the first call of a name starts it, each call waits for it."""
    with build.lock:
        if name not in build.futures:
            if build.pool is None:
                future = concurrent.futures.Future()
                try:
                    future.set_result(configure_and_build(build, name, args))
                except BaseException as e:
                    future.set_exception(e)
            else:
                future = build.pool.submit(configure_and_build, build, name, args)
            build.futures[name] = future
        future = build.futures[name]
    return future


def in_turn(build, wanted):
    """Starts every build of wanted, (item, name, args) each, in the
    pool, then gives each item with its build folder in turn, once that
    one is built."""
    started = [(item, built(build, name, args)) for item, name, args in wanted]
    return ((item, future.result()) for item, future in started)


def ready(build, name, args):
    """The build folder work/NAME once it is built."""
    return built(build, name, args).result()


def stage(build, name, folder):
    """Installs the build NAME, stripped, into the folder stage/FOLDER."""
    logged(build, name, ["cmake", "--install", build.work / name, "--strip",
                         "--prefix", build.stage / folder])
    return build.stage / folder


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


def made(build, path):
    """Copies the file into dist/, as cp does, and says so."""
    path = Path(path)
    target = build.dist / path.name
    shutil.copyfile(path, target)
    mode = path.stat().st_mode & 0o777
    umask = os.umask(0)
    os.umask(umask)
    os.chmod(target, mode & ~umask)
    build.say(f"dist/{path.name}")


def cache_value(folder, name):
    """The value of a STRING entry of a build folder's CMake cache."""
    prefix = f"{name}:STRING="
    for line in (Path(folder) / "CMakeCache.txt").read_text(encoding="utf-8").splitlines():
        if line.startswith(prefix):
            return line[len(prefix):]
    return ""


# The tarballs: GNU tar's format (its "gnu"), written by tarfile so that
# their bytes depend on nothing but the files' contents, names and execute
# bits.  For a name of up to 100 bytes they are GNU tar's own; a longer one
# goes before its file in a ././@LongLink entry, of mode 0 where GNU tar
# gives it 0644.


def normal_mode(mode):
    """A file's mode in a tarball, as tar --mode=u+w,go-w,a+rX gives it:
    readable by all, writable by its owner alone, executable by all where
    it is by anyone."""
    mode = (mode | 0o644) & 0o755
    return mode | 0o111 if mode & 0o111 else mode


def tar_bytes(members, mtime):
    """A tarball of the (name, mode, data) members, in their order, each
    dated mtime and owned by 0:0 without names, as tar --owner=0 --group=0
    --numeric-owner writes it, ended and padded to its record of 20
    blocks."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, mode, data in members:
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(data), normal_mode(mode), mtime
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def tarball(out, folder, names, top, mtime):
    """Packs the files names of folder into the gzipped tarball out, under
    top/, with their contents and modes and nothing else of the disk.
    gzip -9n compresses it: its deflate is not zlib's, and its bytes are
    those of every release so far."""
    members = []
    for name in sorted(names, key=lambda n: n.encode("utf-8", "surrogateescape")):
        path = Path(folder) / name
        members.append((f"{top}/{name}", path.stat().st_mode, path.read_bytes()))
    data = tar_bytes(members, int(mtime))
    with open(out, "wb") as f:
        subprocess.run(["gzip", "-9n"], input=data, stdout=f, check=True)


def held(build, kind, archive, found):
    """Stops the release before it writes the archive, where the files
    found that it would hold are not those of its kind's list."""
    fault = lists.unlisted(found, lists.declared(build.root, kind))
    if fault:
        raise Failure(f"{archive} {fault} (cmake/files.cmake's MATICE_FILES_{kind})")


def pack_tar(build, kind, folder, name):
    """Packs the folder stage/FOLDER, which holds the files of the kind,
    into the tarball work/NAME, under FOLDER/, and makes it."""
    source = build.stage / folder
    names = lists.regular_files(source)
    held(build, kind, name, names)
    tarball(build.work / name, source, names, folder, build.env["SOURCE_DATE_EPOCH"])
    made(build, build.work / name)


def pack_zip(build, kind, log, folder):
    """Packs the folder stage/FOLDER, which holds the files of the kind,
    into work/FOLDER.zip, logged as LOG, and makes it.  A zip records the
    owner of each file as it finds it on disk, so it is packed as root
    under fakeroot, whoever runs this; cmake -E tar takes all three times
    of an entry from SOURCE_DATE_EPOCH, where with --mtime it would take
    the access and change times from the disk."""
    found = lists.regular_files(build.stage / folder)
    held(build, kind, f"{folder}.zip", found)
    names = [f"{folder}/{name}" for name in found]
    listing = build.work / f"{folder}.files"
    listing.write_text("".join(f"{n}\n" for n in names), encoding="utf-8")
    zipped = build.work / f"{folder}.zip"
    logged(build, log, ["fakeroot", "--", "cmake", "-E", "tar", "cf", zipped,
                        "--format=zip", f"--files-from={listing}"], cwd=build.stage)
    made(build, zipped)


# What a program holds of others, from its linker's map (contents.py), and
# the notices that its licences ask it to carry (notices.py).

def contents(build, name):
    """The contents of the program of the build NAME, written to
    work/contents/NAME.json, whose path it returns."""
    folder = build.work / "contents"
    folder.mkdir(exist_ok=True)
    result = folder / f"{name}.json"
    try:
        found = holdings.contents(holdings.read_map(build.work / name / "matice.map"), holdings.Debian)
    except (holdings.Unknown, OSError) as e:
        raise Failure(f"contents.py could not read the map of {name}", f"contents: {e}\n")
    result.write_text(json.dumps(found, indent=1, sort_keys=True) + "\n", encoding="utf-8")
    return result


def components(path):
    return json.loads(Path(path).read_text(encoding="utf-8"))["components"]


def dynamic(build, name):
    """The contents of a dynamic program, which may hold only what asks
    nothing of it, or its package's copyright file would have to say so."""
    result = contents(build, name)
    if any(c["asks"] for c in components(result)):
        raise Failure(f"the program of {name} holds code whose licence asks for a notice: "
                      f"{result.read_text(encoding='utf-8').rstrip()}")
    return result


def notices(build, name, file, toolchain=None):
    """Writes the notices of the build NAME into file."""
    found = components(contents(build, name))
    maintainer = cache_value(build.work / name, "MATICE_MAINTAINER")
    try:
        text = licences.notices(found, build.version, maintainer, toolchain)
    except (licences.Missing, OSError) as e:
        raise Failure(f"notices.py failed for {name}", f"notices: {e}\n")
    Path(file).write_text(text, encoding="utf-8")


def program(build, archive, inside, copy, name, needs=""):
    """A row of the programs table: the archive, its program's path in it,
    a copy of that program, the contents of the build NAME, and a
    package's needs at run time."""
    build.programs.append((archive, inside, str(copy),
                           str(build.work / "contents" / f"{name}.json"), needs))


def programs_table(rows):
    """The programs table of the bill of materials (sbom.py): a row a line,
    tab-separated."""
    return "".join("\t".join(row) + "\n" for row in rows)
