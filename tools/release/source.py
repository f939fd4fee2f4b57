"""The source tarball: it unpacks into matice-V/, holds the README that
every binary archive carries, and each of its files states its copyright
and licence, as REUSE 3.0 asks."""

NEEDS = [("reuse", "reuse")]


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
