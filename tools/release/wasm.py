"""The module: WebAssembly, stripped of every custom section (names, debug
information, producers), which could hold paths, and importing WASI
preview 1's calls and nothing else.  wasm-objdump, which knows the whole
format, decides whether it is a module at all; the sections that the check
asks about are read here.

It is built by the wasi preset with clang++-14 and the WASI libraries, and
is what the npm package and the page take (npm.py, web.py)."""

import re
import subprocess

from . import build as steps, platforms as lists

NEEDS = [("wasm-objdump", "wabt")]
MAKE_NEEDS = [("clang++-14", "clang-14"), ("wasm-ld-14", "lld-14"),
              ("llvm-strip-14", "llvm-14"), ("llvm-ar-14", "llvm-14"),
              ("llvm-dwarfdump-14", "llvm-14")]
MAGIC = b"\0asm\1\0\0\0"
CUSTOM, IMPORT = 0, 2
WASI = "wasi_snapshot_preview1"


class Reader:
    """A cursor over a module's bytes, which says where they end too soon."""

    def __init__(self, data, at=0, end=None):
        self.data, self.at, self.end = data, at, len(data) if end is None else end

    def byte(self):
        if self.at >= self.end:
            raise ValueError(f"ends at byte {self.at} in the middle of a section")
        self.at += 1
        return self.data[self.at - 1]

    def number(self):
        """An unsigned LEB128 number."""
        value = shift = 0
        while True:
            byte = self.byte()
            value |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return value

    def name(self):
        size = self.number()
        if self.at + size > self.end:
            raise ValueError(f"has a name past its section's end at byte {self.at}")
        self.at += size
        return self.data[self.at - size:self.at].decode("utf-8", "replace")


def sections(data):
    """(id, start, end) of each section of the module's bytes."""
    if not data.startswith(MAGIC):
        raise ValueError("does not begin as a WebAssembly 1 module")
    found, reader = [], Reader(data, len(MAGIC))
    while reader.at < len(data):
        kind, size = reader.byte(), reader.number()
        if reader.at + size > len(data):
            raise ValueError(f"has a section past its end at byte {reader.at}")
        found.append((kind, reader.at, reader.at + size))
        reader.at += size
    return found


def custom_sections(data):
    """The names of the module's custom sections."""
    return [Reader(data, start, end).name() for kind, start, end in sections(data) if kind == CUSTOM]


def skip_limits(reader):
    flags = reader.byte()
    reader.number()
    if flags & 1:
        reader.number()


def imports(data):
    """module.field of each import of the module, in its order."""
    found = []
    for kind, start, end in sections(data):
        if kind != IMPORT:
            continue
        reader = Reader(data, start, end)
        for _ in range(reader.number()):
            found.append(f"{reader.name()}.{reader.name()}")
            desc = reader.byte()
            if desc == 0:
                reader.number()
            elif desc == 1:
                reader.byte()
                skip_limits(reader)
            elif desc == 2:
                skip_limits(reader)
            elif desc == 3:
                reader.byte(), reader.byte()
            elif desc == 4:
                reader.byte(), reader.number()
            else:
                raise ValueError(f"has an import of kind {desc}")
    return found


def imports_fault(names):
    """What is wrong with the module's imports: anything but WASI's calls, or
    no fd_read, which a read of the matrix's size takes."""
    wasi = all(re.fullmatch(rf"{WASI}\.[a-z_]+", n) for n in names)
    if names and wasi and f"{WASI}.fd_read" in names:
        return None
    return "imports " + "".join(f"{n} " for n in names)


def check(release):
    for _, name in release.each("module"):
        objdump = release.run(["wasm-objdump", "-h", release.path(name)], merge=True)
        if objdump.returncode != 0:
            last = objdump.stdout.rstrip("\n").split("\n")[-1]
            release.fault(name, f"is no WebAssembly module: {last}")
            continue
        data = release.path(name).read_bytes()
        try:
            custom, names = custom_sections(data), imports(data)
        except ValueError as e:
            release.fault(name, f"is no WebAssembly module: it {e}")
            continue
        if custom:
            release.fault(name, f"holds custom sections: {' '.join(custom)}")
        fault = imports_fault(names)
        if fault:
            release.fault(name, fault)
        release.program(name, release.path(name))


def make_needs(platforms, root):
    return MAKE_NEEDS


def libraries(resource):
    """What the WebAssembly link needs beside its tools: the C library,
    the C++ library that clang++ links with, and the compiler's runtime,
    which lies in the compiler's resource folder."""
    return [("/usr/lib/wasm32-wasi/libc.a", "wasi-libc"),
            ("/usr/lib/wasm32-wasi/libc++.a", "libc++-14-dev-wasm32"),
            ("/usr/lib/wasm32-wasi/libc++abi.a", "libc++abi-14-dev-wasm32"),
            (f"{resource}/lib/wasi/libclang_rt.builtins-wasm32.a", "libclang-rt-14-dev-wasm32")]


def resource_folder(env):
    """clang++-14's resource folder, which holds its runtime: its path
    names the point release."""
    done = subprocess.run(["clang++-14", "-print-resource-dir"], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        raise steps.Failure("clang++-14 -print-resource-dir names no folder")
    return done.stdout.strip()


def wasi(build):
    return lists.having(build.platforms, "module")[0]


def make(build):
    p = wasi(build)
    folder = steps.ready(build, p.release, ["--preset", p.release])
    steps.notices(build, p.release, folder / "THIRD-PARTY-NOTICES")
    staged = steps.stage(build, p.release, "package")
    module = build.work / steps.name("module", build, p)
    module.write_bytes((staged / "matice.wasm").read_bytes())
    steps.program(build, module.name, module.name, module, p.release)
    steps.made(build, module)
