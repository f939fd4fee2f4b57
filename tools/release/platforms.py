"""Which machines matice is built, tested and released for: the list in
platforms.json at the top of the tree, read once here by CI, tools/dist,
tools/check-release and the documents' test.

A separate file rather than CMakePresets.json's vendor fields: a platform
spans several presets (its test leg, its package's release preset, the
static build with its toolchain) and some of its facts (what uname -m
prints, the qemu-user that runs it) belong to no preset at all."""

import json
import re
import sys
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


def unlisted(platforms, presets, toolchains, building):
    """What the tree has and the list lacks, or names and the tree lacks:
    each test preset of CMakePresets.json is some platform's leg; each
    platform's toolchain file and release preset exist, and each of its
    legs builds with a configure preset; and BUILDING.md, whose table of
    presets and install command building gives (building_of), has a row
    for each of those presets and installs each cross compiler."""
    faults = []
    listed = set(legs(platforms))
    for preset in presets["test"]:
        if preset not in listed:
            faults.append(f"the test preset {preset} is no platform's leg")
    for leg in sorted(listed - set(presets["test"])):
        faults.append(f"the leg {leg} is no test preset")
    rows, installed = building
    for p in platforms:
        if p.toolchain and p.toolchain not in toolchains:
            faults.append(f"{p.name}: no toolchain file {p.toolchain}")
        wanted = [presets["builds"][leg] for leg in p.legs if leg in presets["builds"]]
        if p.release:
            wanted.append(p.release)
        for preset in dict.fromkeys(wanted):
            if preset not in presets["configure"]:
                faults.append(f"{p.name}: no configure preset {preset}")
            elif preset not in rows:
                faults.append(f"{p.name}: BUILDING.md's table of presets has no row for {preset}")
    for compiler in compilers(platforms):
        if compiler not in installed:
            faults.append(f"BUILDING.md's install command installs no {compiler}")
    return faults


def presets_of(root):
    """The names of the configure and test presets of the tree root, and
    the configure preset that each test preset builds with."""
    with open(Path(root) / "CMakePresets.json", encoding="utf-8") as f:
        presets = json.load(f)
    tests = presets.get("testPresets", ())
    return {"configure": [p["name"] for p in presets["configurePresets"] if not p.get("hidden")],
            "test": [p["name"] for p in tests],
            "builds": {p["name"]: p["configurePreset"] for p in tests if "configurePreset" in p}}


def building_of(text):
    """What BUILDING.md's text says of the presets: the backquoted names of
    the first column of its table of presets (the one headed "| preset |
    what for |"), and the words of the apt-get install commands of its
    code blocks, continuation lines and all."""
    rows, words, table, code, command = set(), set(), False, False, False
    for line in text.split("\n"):
        if line.startswith("```"):
            code, command = not code, False
        elif code:
            command = command or "apt-get install " in line
            if command:
                words.update(line.split())
            command = command and line.rstrip().endswith("\\")
        elif line.startswith("| preset | what for |"):
            table = True
        elif table and line.startswith("|"):
            rows.update(re.findall(r"`([^`]+)`", line.split("|")[1]))
        else:
            table = False
    return rows, words


def main(argv, root=None):
    """For shell callers: `platforms legs`, `platforms debian` (the Debian
    architectures that get a deb), `platforms compilers` (Debian's cross
    compilers of the Linux machines), `platforms check`."""
    root = Path(root or Path(__file__).resolve().parents[2])
    platforms = load(root)
    if argv == ["legs"]:
        print("\n".join(legs(platforms)))
    elif argv == ["debian"]:
        print("\n".join(p.debian for p in having(platforms, "deb")))
    elif argv == ["compilers"]:
        print("\n".join(compilers(platforms)))
    elif argv == ["check"]:
        toolchains = {str(f.relative_to(root)) for f in (root / "cmake").glob("*.cmake")}
        building = building_of((root / "BUILDING.md").read_text(encoding="utf-8"))
        faults = unlisted(platforms, presets_of(root), toolchains, building)
        for fault in faults:
            print(f"platforms.json: {fault}")
        return 1 if faults else 0
    else:
        print("usage: platforms legs | debian | compilers | check", file=sys.stderr)
        return 2
    return 0
