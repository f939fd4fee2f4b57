import contextlib
import io
import json
import shutil
import tempfile
import unittest
from pathlib import Path

from release import platforms

ROOT = Path(__file__).resolve().parents[3]


def entry(**fields):
    base = {"name": "x", "system": "linux", "machine": "x", "triple": "x-linux-gnu",
            "legs": ["x"], "artifacts": ["static"]}
    base.update(fields)
    return base


BUILDING = """\
# Building

```
sudo apt-get install -y clang
sudo apt-get install -y --no-install-recommends googletest \\
    g++-aarch64-linux-gnu qemu-user
```

| preset | what for |
|---|---|
| `dev` | the developer build |
| `release`, `arm64` | the others |

| preset | target | tests run |
|---|---|---|
| `dev`, `arm64` | Linux | natively |
"""


class Tree(unittest.TestCase):
    """A tree of two machines, x86_64 and aarch64, each of whose facts the
    check holds against the others."""

    def setUp(self):
        self.root = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        (self.root / "cmake").mkdir()
        (self.root / "cmake" / "aarch64-linux-gnu.cmake").write_text("\n")
        self.platforms = [
            entry(name="x86_64", machine="x86_64", triple="x86_64-linux-gnu", legs=["dev"],
                  native=True, static_pie=True, debian="amd64", release="release",
                  artifacts=["static", "deb"]),
            entry(name="aarch64", machine="aarch64", triple="aarch64-linux-gnu",
                  toolchain="cmake/aarch64-linux-gnu.cmake", legs=["arm64"], emulator="aarch64")]
        self.presets = {"configurePresets": [{"name": "base", "hidden": True}]
                        + [{"name": n} for n in ("dev", "release", "arm64")],
                        "testPresets": [{"name": "dev", "configurePreset": "dev"},
                                        {"name": "arm64", "configurePreset": "arm64"}]}
        self.building = BUILDING

    def write(self):
        (self.root / "platforms.json").write_text(json.dumps({"platforms": self.platforms}))
        (self.root / "CMakePresets.json").write_text(json.dumps(self.presets))
        (self.root / "BUILDING.md").write_text(self.building)

    def run_main(self, *argv):
        self.write()
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = platforms.main(list(argv), root=self.root)
        return status, out.getvalue(), err.getvalue()

    def test_sound(self):
        self.assertEqual(self.run_main("check"), (0, "", ""))
        self.assertEqual(self.run_main("legs"), (0, "dev\narm64\n", ""))
        self.assertEqual(self.run_main("debian"), (0, "amd64\n", ""))
        self.assertEqual(self.run_main("compilers"), (0, "g++-aarch64-linux-gnu\n", ""))
        status, out, err = self.run_main("other")
        self.assertEqual((status, out), (2, ""))
        self.assertIn("usage: platforms", err)

    def test_faults(self):
        """A machine added with one of its pieces missing: each fault is
        named, and the check fails."""
        def riscv(**fields):
            self.platforms.append(entry(name="riscv64", machine="riscv64", triple="riscv64-linux-gnu",
                                        toolchain="cmake/riscv64-linux-gnu.cmake", legs=["riscv64"],
                                        **fields))
            self.presets["configurePresets"].append({"name": "riscv64"})
            self.presets["testPresets"].append({"name": "riscv64", "configurePreset": "riscv64"})
            (self.root / "cmake" / "riscv64-linux-gnu.cmake").write_text("\n")
            self.building = self.building.replace("qemu-user", "g++-riscv64-linux-gnu qemu-user") \
                .replace("| `release`, `arm64` |", "| `release`, `arm64`, `riscv64` |")

        def no_toolchain():
            (self.root / "cmake" / "riscv64-linux-gnu.cmake").unlink()

        def no_row():
            self.building = self.building.replace(", `riscv64` | the others", " | the others")

        def no_install():
            self.building = self.building.replace("g++-riscv64-linux-gnu ", "")

        def orphan():
            self.presets["testPresets"].append({"name": "loong64", "configurePreset": "dev"})

        def no_preset():
            self.presets["testPresets"].pop()
            self.presets["configurePresets"].pop()

        def other_build():
            self.presets["testPresets"][-1]["configurePreset"] = "riscv64-gone"

        def no_release():
            self.platforms[-1]["release"] = "release-riscv64"

        def hidden_release():
            self.platforms[-1]["release"] = "base"

        for change, fault in (
                (no_toolchain, "riscv64: no toolchain file cmake/riscv64-linux-gnu.cmake"),
                (no_row, "riscv64: BUILDING.md's table of presets has no row for riscv64"),
                (no_install, "BUILDING.md's install command installs no g++-riscv64-linux-gnu"),
                (orphan, "the test preset loong64 is no platform's leg"),
                (no_preset, "the leg riscv64 is no test preset"),
                (other_build, "riscv64: no configure preset riscv64-gone"),
                (no_release, "riscv64: no configure preset release-riscv64"),
                (hidden_release, "riscv64: no configure preset base")):
            with self.subTest(change.__name__):
                self.setUp()
                riscv()
                self.assertEqual(self.run_main("check"), (0, "", ""))
                change()
                self.assertEqual(self.run_main("check"), (1, f"platforms.json: {fault}\n", ""))

    def test_building(self):
        """Only the first column of the table of presets makes rows, and
        only the apt-get install commands of code blocks, with their
        continuation lines, install."""
        text = ("apt-get install g++-prose\n\n| other | x |\n|---|---|\n| `before` | y |\n\n"
                + BUILDING.replace("sudo apt-get install -y clang\n",
                                   "sudo apt-get install -y clang\nsudo dpkg --add-architecture g++-after\n")
                + "\n```\napt-get update g++-other\n```\n")
        rows, installed = platforms.building_of(text.replace("| `dev`, `arm64` | Linux |", "| `asan` | Linux |"))
        self.assertEqual(rows, {"dev", "release", "arm64"})
        self.assertIn("g++-aarch64-linux-gnu", installed)
        self.assertIn("clang", installed)
        for word in ("g++-other", "g++-prose", "g++-after"):
            self.assertNotIn(word, installed)
        self.assertNotIn("natively", rows | installed)

    def test_the_trees_own(self):
        """Without a root, the tree's list, one a line."""
        listed = platforms.load(ROOT)
        self.assertNotIn("g++-x86_64-linux-gnu", platforms.compilers(listed))
        for word, lines in (("legs", platforms.legs(listed)), ("compilers", platforms.compilers(listed)),
                            ("debian", [p.debian for p in platforms.having(listed, "deb")])):
            with self.subTest(word), contextlib.redirect_stdout(io.StringIO()) as out:
                self.assertEqual(platforms.main([word]), 0)
            self.assertEqual(out.getvalue(), "".join(f"{line}\n" for line in lines))


class Parse(unittest.TestCase):
    def test_refused(self):
        for bad, why in (([entry(system="beos")], ": x: system is beos"),
                         ([entry(artifacts=["floppy"])], r": x: unknown artifacts \['floppy'\]"),
                         ([entry(artifacts=["deb"])], ": x: a deb needs a Debian architecture"),
                         ([entry(colour="red")], r": x: unknown fields \['colour'\]"),
                         ([entry(), entry()], " names a platform twice")):
            with self.subTest(why), self.assertRaisesRegex(ValueError, f"^platforms.json{why}$"):
                platforms.parse(bad)

    def test_defaults_and_qemu(self):
        """What an entry leaves out is false or none: a machine is foreign,
        its C library makes no static PIE, unless the list says so."""
        native, foreign = platforms.parse([entry(name="a", emulator="i386", native=True, static_pie=True),
                                           entry(name="b", emulator="arm")])
        self.assertIsNone(native.qemu)
        self.assertEqual(foreign.qemu, "arm")
        self.assertEqual((native.static_pie, foreign.static_pie), (True, False))
        self.assertEqual((foreign.native, foreign.toolchain, foreign.release, foreign.debian),
                         (False, None, None, None))

    def test_having(self):
        listed = platforms.parse([entry(name="a", artifacts=["static", "deb"], debian="amd64"),
                                  entry(name="b"), entry(name="c", artifacts=["deb"], debian="i386")])
        self.assertEqual([p.name for p in platforms.having(listed, "deb")], ["a", "c"])
        self.assertEqual(platforms.having(listed, "msi"), [])
        with self.assertRaisesRegex(ValueError, "^no artifact is called floppy$"):
            platforms.having(listed, "floppy")


if __name__ == "__main__":
    unittest.main()
