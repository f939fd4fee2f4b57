import struct
import unittest
import uuid

from release import msinormalise as m

EPOCH = 1797919200
TITLE = 2


def summary(code=b"{9F3A2B1C-0000-4000-8000-123456789ABC}", created=1, saved=2,
            created_type=m.VT_FILETIME, code_size=m.GUID_SIZE):
    """A summary information stream as wixl writes one: a property set of
    one section, with a title, the PackageCode and the two times."""
    values = [(TITLE, struct.pack("<II", m.VT_LPSTR, 8) + b"matice\0\0"),
              (m.PACKAGE_CODE, struct.pack("<II", m.VT_LPSTR, code_size) + code + b"\0\0"),
              (m.CREATED, struct.pack("<IQ", created_type, created)),
              (m.SAVED, struct.pack("<IQ", m.VT_FILETIME, saved))]
    table, body, at = b"", b"", 8 + 8 * len(values)
    for pid, value in values:
        table += struct.pack("<II", pid, at + len(body))
        body += value
    section = struct.pack("<II", 8 + len(table) + len(body), len(values)) + table + body
    head = struct.pack("<HHI", 0xFFFE, 0, 0x00020006) + b"\0" * 16 + struct.pack("<I", 1)
    return head + uuid.UUID(int=0).bytes + struct.pack("<I", len(head) + 20) + section


def package(other=b"the files"):
    return lambda s: [("File", other), (m.SUMMARY, s)]


def value(data, pid, size):
    at, _ = m.properties(data)[pid]
    return data[at:at + size]


class Normalise(unittest.TestCase):
    def test_times_and_code(self):
        before = summary()
        after = m.normalised(before, EPOCH, package())
        self.assertEqual(len(after), len(before))
        filetime = struct.pack("<Q", (EPOCH + 11644473600) * 10_000_000)
        self.assertEqual(value(after, m.CREATED, 8), filetime)
        self.assertEqual(value(after, m.SAVED, 8), filetime)
        code = value(after, m.PACKAGE_CODE, 4 + m.GUID_SIZE)[4:].decode("ascii")
        self.assertRegex(code, r"^\{[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\}\0$")
        # All else stays as it lies.
        self.assertEqual(value(after, TITLE, 12), value(before, TITLE, 12))
        changed = [i for i, (a, b) in enumerate(zip(before, after)) if a != b]
        code_at = m.properties(before)[m.PACKAGE_CODE][0] + 4
        times = [m.properties(before)[p][0] for p in (m.CREATED, m.SAVED)]
        self.assertTrue(all(code_at <= i < code_at + 38 or any(t <= i < t + 8 for t in times)
                            for i in changed))

    def test_named_by_the_contents(self):
        one = m.normalised(summary(), EPOCH, package())
        # Another build of the same package: another random code and clock.
        self.assertEqual(m.normalised(summary(code=b"{00000000-1111-4222-8333-444444444444}",
                                              created=7, saved=9), EPOCH, package()), one)
        self.assertEqual(m.normalised(one, EPOCH, package()), one)
        self.assertNotEqual(m.normalised(summary(), EPOCH, package(b"other files")), one)
        self.assertNotEqual(m.normalised(summary(), EPOCH + 1, package()), one)

    def test_not_as_wixl_writes(self):
        for stream, message in ((summary(created_type=m.VT_LPSTR), "property 12 is of type 30"),
                                (summary(code=b"{short}" + b"\0" * 31, code_size=8),
                                 "the PackageCode is no GUID string")):
            with self.subTest(message=message), self.assertRaisesRegex(m.Unexpected, message):
                m.normalised(stream, EPOCH, package())


if __name__ == "__main__":
    unittest.main()
