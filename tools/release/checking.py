"""What every check of a release shares: the Release that it checks, and the
way that it says what it finds.

Every fault is one line, "FILE: what is wrong", and counts; what a check
could not do is "left out: ...", and what a real publication would mend is
"warning: ...", neither of which fails the release.  Each kind of file has
a module with `check(release)`, which says everything through the Release,
and `NEEDS`, the (tool, Debian package) pairs that it runs; a module whose
check needs a tool only with an option also has `NEEDS_WITH`, option
(minisign_key, authenticode_ca) -> pairs.  A tool missing would blame the
release, or pass it unchecked, so check.py stops before any check while one
is missing.

What one check makes that another uses is asked of the Release, not left
in a variable: an archive unpacked once (unpack), the sources' README
(readme), the publisher that the record names (maintainer, homepage,
vendor, tsa), and the programs that the bill of materials is held against
(programs).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from . import archives, files, notices, platforms as platform_list, record as records, \
    staged as lists, version as versions

# The wine programs of a check run quietly and without the components that
# would download themselves.
ENVIRONMENT = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
PROMPT = "Zadejte rad matice (m n):"
MESSAGE = "matice: ocekavana dve cela cisla"

def version_of(folder, tree):
    """The release's version: its record's, or without one that parses
    and names it that of the tools' own sources."""
    for path in sorted(Path(folder).glob("matice-*.buildinfo")):
        found = read_record(path)
        version = found and records.field(found.fields, "Version")
        if version:
            return version
    return versions.of_tree(tree)


def read_record(path):
    """The record in path, or None where it is missing or its fields do not
    parse; one that is not UTF-8 is read all the same, for its check to say
    what else is wrong with it."""
    try:
        return records.read(path, errors="surrogateescape")
    except (OSError, ValueError):
        return None


def cat_a(data):
    """The bytes as cat -A shows them: controls as ^X, the eighth bit as M-,
    each line's end as $."""
    out = []
    for byte in data:
        if byte == 10:
            out.append("$\n")
            continue
        text = ""
        if byte >= 128:
            text, byte = "M-", byte - 128
        if byte < 32:
            text += "^" + chr(byte + 64)
        elif byte == 127:
            text += "^?"
        else:
            text += chr(byte)
        out.append(text)
    return "".join(out)


def text_of(data):
    """Output as a shell's $(...) gives it: text, less its last newlines and
    any NUL."""
    return data.replace(b"\0", b"").decode("utf-8", "surrogateescape").rstrip("\n")


def status_of(returncode):
    """A status as a shell says it: 128 and the signal for a killed one."""
    return 128 - returncode if returncode < 0 else returncode


def row_pattern(eol):
    """What a user sees on "2 3": the prompt, then two rows of three digits,
    each ended by eol."""
    row = rb"(  [0-9]){3}" + re.escape(eol.encode())
    return re.compile(re.escape(PROMPT.encode()) + row + row)


def judge_runs(first, second, eol):
    """The fault, or None, of a program that gave first (returncode, stdout,
    stderr) on "2 3" and second on "3 x"."""
    code, out, err = first
    shown = (out if code == 0 else out.rstrip(b"\n")).replace(b"\0", b"")
    if not row_pattern(eol).fullmatch(shown):
        return f"prints on 2 3: {cat_a(shown).rstrip(chr(10))} {text_of(err)}"
    code, out, err = second
    status = status_of(code)
    if status == 1 and text_of(out) == PROMPT and text_of(err.replace(b"\r", b"")) == MESSAGE:
        return None
    return f"answers 3 x with status {status}: {text_of(out)} {text_of(err)}"


def missing(needs):
    """What the first tool of needs that is not there says, or None."""
    for tool, package in needs:
        if shutil.which(tool) is None:
            return f"needs {tool}, from Debian's {package}"
    return None


class Release:
    """A release folder under check, and what its checks say of it.

    dir: the folder; tree: the source tree of these tools; platforms: the
    platforms of platforms.json; version: the one given, or the record's,
    or the tree's;
    names: kind -> the names of the files of that kind; record: the build
    record read, or None; scratch: a private folder, gone on close();
    minisign_key, authenticode_ca, tsa_ca, openpgp_key: the options'
    paths, or None.
    faults, left_out, warnings: what was said; programs: (archive, its
    program unpacked, its notices unpacked or "") for the bill of
    materials' check."""

    def __init__(self, dir, tree, platforms, minisign_key=None, authenticode_ca=None,
                 tsa_ca=None, openpgp_key=None, out=None, version=None):
        self.dir = Path(dir)
        self.tree = Path(tree)
        self.platforms = list(platforms)
        self.minisign_key = minisign_key and Path(minisign_key)
        self.authenticode_ca = authenticode_ca and Path(authenticode_ca)
        self.tsa_ca = tsa_ca and Path(tsa_ca)
        self.openpgp_key = openpgp_key and Path(openpgp_key)
        self.version = version or version_of(self.dir, self.tree)
        self.names = files.names(self.version, self.platforms)
        self.record = read_record(self.dir / self.name("record"))
        self.scratch = Path(tempfile.mkdtemp(prefix="check-release."))
        self.out = out or sys.stdout
        self.env = dict(os.environ, **ENVIRONMENT)
        self.faults = 0
        self.left_out = []
        self.warnings = []
        self.programs = []
        self._unpacked = {}
        self._closing = []

    # What the checks say.
    def say(self, line):
        print(line, file=self.out, flush=True)

    def header(self, name):
        self.say(f"== {name}")

    def fault(self, file, message):
        self.say(f"{file}: {message}")
        self.faults += 1

    def leave_out(self, message):
        self.say(f"left out: {message}")
        self.left_out.append(message)

    def warn(self, message):
        self.say(f"warning: {message}")
        self.warnings.append(message)

    # The release's files.
    def name(self, kind, platform=None):
        """The name of the file of the kind, for the platform where the
        kind has one for each."""
        return files.name_of(kind, self.version, platform)

    def having(self, artifact):
        return platform_list.having(self.platforms, artifact)

    def each(self, kind):
        """(platform, name) of each file of the kind in the folder, in the
        platforms' order, each's header said before it comes; a missing
        one has its header alone, as the list's check names it."""
        for platform in self.having(kind):
            name = self.name(kind, platform)
            self.header(name)
            if self.has(name):
                yield platform, name

    def has(self, name):
        return (self.dir / name).is_file()

    def path(self, name):
        return self.dir / name

    # The publisher that every file names, as the record gives it; "" without
    # a record that parses.
    def recorded(self, variable):
        return self.record.environment.get(variable, "") if self.record else ""

    @property
    def maintainer(self):
        return self.recorded("MATICE_MAINTAINER")

    @property
    def homepage(self):
        return self.recorded("MATICE_HOMEPAGE")

    @property
    def vendor(self):
        return notices.vendor_of(self.maintainer)

    @property
    def tsa(self):
        return self.recorded("MATICE_AUTHENTICODE_TSA")

    # Running tools.
    def run(self, argv, env=None, input=None, binary=False, merge=False, **kw):
        """argv run with the check's environment and env's changes (None
        removes a variable), its output captured, as text unless binary;
        merge puts standard error into standard output, and stdout=None or
        stderr=None lets one through to the caller's, as a tool's complaint
        about a file that it cannot unpack is."""
        environment = dict(self.env)
        for key, value in (env or {}).items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = value
        kw.setdefault("stdin", None if input is not None else subprocess.DEVNULL)
        if not binary:
            kw.setdefault("encoding", "utf-8")
            kw.setdefault("errors", "surrogateescape")
            if isinstance(input, bytes):
                input = input.decode("utf-8", "surrogateescape")
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.STDOUT if merge else subprocess.PIPE)
        return subprocess.run([str(a) for a in argv], env=environment, input=input, **kw)

    def runs(self, file, argv, eol, env=None):
        """What a user needs of the program argv, said of file: the prompt
        and two rows of three digits on "2 3", each row ended by eol, and the
        message and status 1 on "3 x"."""
        fault = judge_runs(self._answer(argv, env, b"2 3\n"),
                           self._answer(argv, env, b"3 x\n"), eol)
        if fault:
            self.fault(file, fault)

    def _answer(self, argv, env, line):
        """(status, stdout, stderr) of argv given line; a shell's 127 or 126
        where it cannot start."""
        try:
            done = self.run(argv, env=env, input=line, binary=True)
        except OSError as e:
            return (127 if isinstance(e, FileNotFoundError) else 126, b"",
                    f"{argv[0]}: {e.strerror}\n".encode())
        return done.returncode, done.stdout, done.stderr

    listing = staticmethod(lists.listing)

    def unpack(self, name, how):
        """The release's file name unpacked, once, into a folder of the
        scratch of its own, by how(path, folder) -> whether it could; None
        where the file is missing or did not unpack."""
        if name not in self._unpacked:
            folder = self.scratch / "unpacked" / name
            ok = self.has(name)
            if ok:
                folder.mkdir(parents=True)
                ok = how(self.path(name), folder)
            self._unpacked[name] = folder if ok else None
        return self._unpacked[name]

    def sources(self):
        """The release's source tree unpacked, or None."""
        folder = self.unpack(self.name("source"), archives.untar)
        return folder / f"matice-{self.version}" if folder else None

    def readme(self):
        """The sources' README, which every binary archive carries, or None."""
        sources = self.sources()
        path = sources / "README.md" if sources else None
        return path if path and path.is_file() else None

    # Checks that several kinds share.
    def same_readme(self, file, path):
        """Holds the file the README of the sources?"""
        readme = self.readme()
        if readme and not archives.same_bytes(readme, path):
            self.fault(file, "holds another README than the sources'")

    def notices(self, archive, path, texts):
        """The notices path of the archive say each of texts."""
        path = Path(path)
        if not path.is_file():
            return
        text = path.read_text(encoding="utf-8", errors="surrogateescape")
        for want in texts:
            if want not in text:
                self.fault(archive, f'its {path.name} does not say "{want}"')

    def publisher(self, file, maintainer, homepage):
        """The file names the record's publisher and home page."""
        if not self.maintainer:
            return
        if maintainer != self.maintainer:
            self.fault(file, f"names the maintainer {maintainer}, not the record's {self.maintainer}")
        if homepage != self.homepage:
            self.fault(file, f"names the home page {homepage}, not the record's {self.homepage}")

    def program(self, archive, program, notices=""):
        """The archive's program, and its notices, for the bill of materials."""
        self.programs.append((archive, str(program), str(notices) if notices else ""))

    # The end.
    def at_close(self, action):
        """action() runs on close(), before the scratch goes: a Wine prefix's
        wineserver to end, say."""
        self._closing.append(action)

    def close(self):
        for action in reversed(self._closing):
            action()
        self._closing = []
        for prefix in sorted(self.scratch.glob("wine*")):
            if prefix.is_dir():
                for flag in ("-k", "-w"):
                    subprocess.run(["wineserver", flag], env=dict(self.env, WINEPREFIX=str(prefix)),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
