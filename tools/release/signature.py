"""SHA256SUMS.minisig, as README tells a user to check it: minisign and
signify both take the signature with the publisher's key, and neither
takes a changed list or another key."""

import shutil

NEEDS = []
NEEDS_WITH = {"minisign_key": [("minisign", "minisign"), ("signify-openbsd", "signify-openbsd")]}


def verifies(release, tool, key, folder, sums, signature):
    argv = {"minisign": ["minisign", "-V", "-q", "-p", key, "-m", sums],
            "signify": ["signify-openbsd", "-V", "-q", "-p", key, "-m", sums, "-x", signature]}[tool]
    return release.run(argv, cwd=folder).returncode == 0


def check(release):
    sums, signature = release.name("sums"), release.name("signature")
    release.header(signature)
    key = release.minisign_key
    if not key:
        release.leave_out(f"the signature of {sums} (no --minisign-key)")
        return
    if not (release.has(signature) and release.has(sums)):
        return
    for tool in ("minisign", "signify"):
        if not verifies(release, tool, key, release.dir, sums, signature):
            release.fault(signature, f"does not verify with {tool} and {key}")
    changed = release.scratch / "sig"
    changed.mkdir()
    for name in (sums, signature):
        shutil.copy(release.path(name), changed / name)
    with open(changed / sums, "a") as f:
        f.write("changed\n")
    for tool in ("minisign", "signify"):
        if verifies(release, tool, key, changed, sums, signature):
            release.fault(signature, f"verifies a changed {sums} with {tool}")
    other = changed / "other.pub"
    release.run(["minisign", "-G", "-W", "-p", other, "-s", changed / "other.key"])
    if verifies(release, "minisign", other, release.dir, sums, signature):
        release.fault(signature, "verifies with another key")
