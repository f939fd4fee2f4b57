"""Which machines matice is built, tested and released for: the list in
platforms.json at the top of the tree, read once here by CI, tools/dist,
tools/check-release and the documents' test.

A separate file rather than CMakePresets.json's vendor fields: a platform
spans several presets (its test leg, its package's release preset, the
static build with its toolchain) and some of its facts (what uname -m
prints, the qemu-user that runs it) belong to no preset at all."""

import json
from dataclasses import dataclass
from pathlib import Path

ARTIFACTS = frozenset(("static", "deb", "rpm", "zip", "installer", "msi",
                       "module", "npm", "web"))
SYSTEMS = frozenset(("linux", "windows", "wasi"))


@dataclass(frozen=True)
class Platform:
    """One machine.  qemu is the qemu-user that a foreign machine's
    programs run under, None where the x86_64 build machine runs them
    itself; emulator names one for x86 too, for a user who cannot make
    the root of their own that runs those natively."""
    name: str
    system: str
    machine: str
    triple: str
    toolchain: str | None
    legs: tuple[str, ...]
    release: str | None
    debian: str | None
    emulator: str | None
    native: bool
    static_pie: bool
    artifacts: tuple[str, ...]

    @property
    def qemu(self):
        return None if self.native else self.emulator


def parse(entries):
    """The platforms of the decoded list, each entry checked: a wrong word
    would leave a machine out of a release without a sound."""
    platforms = []
    for entry in entries:
        name = entry.get("name", "?")
        unknown = set(entry) - set(Platform.__dataclass_fields__)
        if unknown:
            raise ValueError(f"platforms.json: {name}: unknown fields {sorted(unknown)}")
        if entry.get("system") not in SYSTEMS:
            raise ValueError(f"platforms.json: {name}: system is {entry.get('system')}")
        odd = set(entry.get("artifacts", ())) - ARTIFACTS
        if odd:
            raise ValueError(f"platforms.json: {name}: unknown artifacts {sorted(odd)}")
        if "deb" in entry.get("artifacts", ()) and not entry.get("debian"):
            raise ValueError(f"platforms.json: {name}: a deb needs a Debian architecture")
        platforms.append(Platform(
            name=entry["name"], system=entry["system"], machine=entry["machine"],
            triple=entry["triple"], toolchain=entry.get("toolchain"),
            legs=tuple(entry.get("legs", ())), release=entry.get("release"),
            debian=entry.get("debian"), emulator=entry.get("emulator"),
            native=entry.get("native", False), static_pie=entry.get("static_pie", False),
            artifacts=tuple(entry.get("artifacts", ()))))
    names = [p.name for p in platforms]
    if len(set(names)) != len(names):
        raise ValueError("platforms.json names a platform twice")
    return platforms


def load(root):
    """The platforms of the source tree root."""
    with open(Path(root) / "platforms.json", encoding="utf-8") as f:
        return parse(json.load(f)["platforms"])


def having(platforms, artifact):
    """The platforms that get the artifact, in the list's order."""
    if artifact not in ARTIFACTS:
        raise ValueError(f"no artifact is called {artifact}")
    return [p for p in platforms if artifact in p.artifacts]


def legs(platforms):
    """Every test preset that CI runs, in the list's order."""
    return [leg for p in platforms for leg in p.legs]


def compilers(platforms):
    """Debian's packages of the cross compilers for the Linux machines that
    the build machine is not: each is named after its GNU target."""
    return [f"g++-{p.triple}" for p in platforms if p.system == "linux" and p.toolchain]


def unlisted(platforms, presets, toolchains):
    """What the tree has and the list lacks, or names and the tree lacks:
    each test preset of CMakePresets.json is some platform's leg, and each
    platform's toolchain file and release preset exist."""
    faults = []
    listed = set(legs(platforms))
    for preset in presets["test"]:
        if preset not in listed:
            faults.append(f"the test preset {preset} is no platform's leg")
    for leg in sorted(listed - set(presets["test"])):
        faults.append(f"the leg {leg} is no test preset")
    for p in platforms:
        if p.toolchain and p.toolchain not in toolchains:
            faults.append(f"{p.name}: no toolchain file {p.toolchain}")
        if p.release and p.release not in presets["configure"]:
            faults.append(f"{p.name}: no configure preset {p.release}")
    return faults


def presets_of(root):
    """The names of the configure and test presets of the tree root."""
    with open(Path(root) / "CMakePresets.json", encoding="utf-8") as f:
        presets = json.load(f)
    return {"configure": [p["name"] for p in presets["configurePresets"] if not p.get("hidden")],
            "test": [p["name"] for p in presets.get("testPresets", ())]}


def main(argv):
    """For shell callers: `platforms legs`, `platforms debian` (the Debian
    architectures that get a deb), `platforms compilers` (Debian's cross
    compilers of the Linux machines), `platforms check`."""
    root = Path(__file__).resolve().parents[2]
    platforms = load(root)
    if argv == ["legs"]:
        print("\n".join(legs(platforms)))
    elif argv == ["debian"]:
        print("\n".join(p.debian for p in having(platforms, "deb")))
    elif argv == ["compilers"]:
        print("\n".join(compilers(platforms)))
    elif argv == ["check"]:
        toolchains = {str(f.relative_to(root)) for f in (root / "cmake").glob("*.cmake")}
        faults = unlisted(platforms, presets_of(root), toolchains)
        for fault in faults:
            print(f"platforms.json: {fault}")
        return 1 if faults else 0
    else:
        print("usage: platforms legs | debian | compilers | check")
        return 2
    return 0
