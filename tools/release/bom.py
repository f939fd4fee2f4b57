"""The bill of materials, matice-V.cdx.json: valid CycloneDX 1.6 by the
format's own validator, and true to the files, as checksbom.py asks: each
one's SHA-512, each program's as it is in its archive, each component of a
program in the archive's notices."""

from . import checksbom

NEEDS = [("node", "nodejs")]
VALIDATOR = "tools/sbom-schema"


def unready(tree):
    """What the check lacks of the tree, or None: the validator's packages,
    which npm installs from their lockfile."""
    if (tree / VALIDATOR / "node_modules").is_dir():
        return None
    return f"needs the CycloneDX validator: npm ci --prefix {VALIDATOR}"


def check(release):
    name = release.name("sbom")
    release.header(name)
    if not release.has(name):
        return
    valid = release.run(["node", release.tree / VALIDATOR / "validate.js", release.path(name)],
                        merge=True)
    if valid.returncode != 0:
        release.fault(name, valid.stdout.rstrip("\n"))
    if valid.stdout:
        print(valid.stdout, end="", file=release.out, flush=True)
    check_truth(release)


def check_truth(release):
    """What no schema can check, held against the programs that the other
    checks unpacked."""
    checksbom.check(release.fault, release.dir, release.programs)
