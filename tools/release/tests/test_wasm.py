import unittest

from release import wasm


def leb(n):
    out = bytearray()
    while True:
        byte, n = n & 0x7F, n >> 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def name(text):
    return leb(len(text)) + text.encode()


def section(kind, payload):
    return bytes([kind]) + leb(len(payload)) + payload


def imports(*entries):
    """An import section: (module, field, kind byte, its description)."""
    body = b"".join(name(m) + name(f) + bytes([k]) + d for m, f, k, d in entries)
    return section(2, leb(len(entries)) + body)


READ = ("wasi_snapshot_preview1", "fd_read", 0, leb(1))
WRITE = ("wasi_snapshot_preview1", "fd_write", 0, leb(200))
MEMORY = ("env", "memory", 2, b"\x01" + leb(2) + leb(300))
# A table of funcref, at least 1 and at most 2; a global, an i32 constant.
TABLE = ("env", "table", 1, b"\x70\x01" + leb(1) + leb(2))
GLOBAL = ("env", "sp", 3, b"\x7f\x00")
TYPES = section(1, b"\x01\x60\x00\x00")


class Module(unittest.TestCase):
    def test_sections(self):
        module = wasm.MAGIC + TYPES + imports(READ, WRITE) + section(0, name("producers") + b"clang")
        self.assertEqual(wasm.custom_sections(module), ["producers"])
        self.assertEqual(wasm.imports(module), ["wasi_snapshot_preview1.fd_read",
                                                "wasi_snapshot_preview1.fd_write"])
        # What a wrong release has: an empty custom section appended.
        self.assertEqual(wasm.custom_sections(wasm.MAGIC + TYPES + b"\0\5\4path"), ["path"])
        self.assertEqual(wasm.custom_sections(wasm.MAGIC + TYPES), [])

    def test_imports(self):
        cases = [((READ, WRITE), None),
                 ((WRITE,), "imports wasi_snapshot_preview1.fd_write "),
                 ((READ, MEMORY), "imports wasi_snapshot_preview1.fd_read env.memory "),
                 # Each kind of import read to its end, the next one after it.
                 ((TABLE, GLOBAL, READ), "imports env.table env.sp wasi_snapshot_preview1.fd_read "),
                 ((), "imports ")]
        for entries, fault in cases:
            with self.subTest(entries):
                found = wasm.imports(wasm.MAGIC + imports(*entries))
                self.assertEqual(wasm.imports_fault(found), fault)

    def test_not_a_module(self):
        for data in (b"\0asm\2\0\0\0", b"ELF", wasm.MAGIC + b"\1\x10\0",
                     wasm.MAGIC + section(0, b"\x09abc")):
            with self.subTest(data), self.assertRaises(ValueError):
                wasm.custom_sections(data)
        with self.assertRaisesRegex(ValueError, "^has an import of kind 5$"):
            wasm.imports(wasm.MAGIC + imports(("env", "x", 5, b"")))


class Make(unittest.TestCase):
    def test_the_runtime_lies_in_the_resource_folder(self):
        libraries = wasm.libraries("/usr/lib/llvm-14/lib/clang/14.0.7")
        self.assertIn(("/usr/lib/llvm-14/lib/clang/14.0.7/lib/wasi/libclang_rt.builtins-wasm32.a",
                       "libclang-rt-14-dev-wasm32"), libraries)
