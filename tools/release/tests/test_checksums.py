import contextlib
import hashlib
import io
import pathlib
import tempfile
import unittest

from release import checksums

# A release folder as a user keeps it: the release's files, and beside them
# the publisher's key, notes, and a folder that only looks like a file of it.
FOLDER = {
    "matice-1.0.tar.gz": b"source", "matice_1.0_amd64.deb": b"deb", "matice-1.0-web.zip": b"web",
    "matice-1.0.buildinfo": b"record", "matice-1.0.cdx.json": b"bill", "SHA256SUMS": b"sums",
    "SHA256SUMS.minisig": b"signature", "matice.pub": b"key", "notes.txt": b"notes",
    "matice-1.0-Z.txt": b"a name in C order",
}


class Lists(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = pathlib.Path(self.tmp.name)
        for name, data in FOLDER.items():
            (self.folder / name).write_bytes(data)
        (self.folder / "matice-1.0-folder").mkdir()

    def tearDown(self):
        self.tmp.cleanup()

    def test_lists(self):
        summed = ["matice-1.0-Z.txt", "matice-1.0-web.zip", "matice-1.0.buildinfo", "matice-1.0.cdx.json",
                  "matice-1.0.tar.gz", "matice_1.0_amd64.deb"]
        self.assertEqual(checksums.summed(self.folder), summed)
        self.assertEqual(checksums.release_files(self.folder), summed + ["SHA256SUMS", "SHA256SUMS.minisig"])
        # The record names neither itself nor the bill, which names the record.
        self.assertEqual(checksums.recorded(self.folder),
                         ["matice-1.0-Z.txt", "matice-1.0-web.zip", "matice-1.0.tar.gz", "matice_1.0_amd64.deb"])
        self.assertEqual(checksums.sums(self.folder)[2],
                         (hashlib.sha256(b"source").hexdigest(), 6, "matice-1.0.tar.gz"))
        self.assertEqual(checksums.summed(self.folder / "none"), [])

    def test_main(self):
        for argv, first, status in (([], "", 1), (["--all", "x"], "", 1),
                                    (["--files"], "", 1),
                                    (["--summed", "F"], "matice-1.0-Z.txt\n", 0),
                                    (["F"], f"{hashlib.sha256(b'a name in C order').hexdigest()} 17 "
                                            "matice-1.0-Z.txt\n", 0)):
            out, err = io.StringIO(), io.StringIO()
            with self.subTest(argv=argv), contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                self.assertEqual(checksums.main([str(self.folder) if a == "F" else a for a in argv]), status)
                self.assertTrue(out.getvalue().startswith(first))
                self.assertEqual(bool(err.getvalue()), status != 0)


if __name__ == "__main__":
    unittest.main()
