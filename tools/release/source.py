"""The source tarball: it unpacks into matice-V/, holds the README that
every binary archive carries, and each of its files states its copyright
and licence, as REUSE 3.0 asks.  It is made of git's list of the files of
a clone, or of all the unpacked tarball's but its builds."""

import os
import subprocess
from pathlib import Path

from . import build as steps

NEEDS = [("reuse", "reuse")]


def make_needs(platforms, root):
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
    source: dist/ and build*/ at the top, node_modules and Python's
    __pycache__ anywhere."""
    return parts[0] == "dist" or parts[0].startswith("build") or "node_modules" in parts \
        or "__pycache__" in parts


def make(build):
    archive = steps.name("source", build)
    steps.tarball(build.work / archive, build.root, source_files(build.root, build.env),
                  steps.top("source", build), build.env["SOURCE_DATE_EPOCH"])
    steps.made(build, build.work / archive)


def reuse_summary(output):
    """The summary of reuse lint's output, its lines on one."""
    lines = output.split("\n")
    start = next((i for i, line in enumerate(lines) if line.startswith("# SUMMARY")), len(lines))
    return "".join(f"{line} " for line in lines[start:] if line)


def check(release):
    name = release.name("source")
    if not release.has(name):
        return
    sources = release.sources()
    if sources is None:
        release.fault(name, "does not unpack")
        return
    if not (sources / "README.md").is_file():
        release.fault(name, f"holds no matice-{release.version}/README.md")
    lint = release.run(["reuse", "--root", sources, "lint"], merge=True)
    if lint.returncode != 0:
        release.fault(name, f"reuse lint: {reuse_summary(lint.stdout)}")
