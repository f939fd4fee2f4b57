import pathlib
import unittest

from release import dep5

COPYRIGHT = pathlib.Path(__file__).parent / "data" / "dep5" / "copyright"


class Dep5(unittest.TestCase):
    def setUp(self):
        self.text = COPYRIGHT.read_text()
        self.paragraphs = dep5.paragraphs(self.text)

    def test_files(self):
        self.assertEqual(dep5.files(self.paragraphs), [
            (["*"], ["2018-2020 First Holder <first@example.org>", "2018-2020 example contributors"],
             "CC0-1.0"),
            (["libc-top-half/musl/*", "libc-top-half/headers/public/?.h"],
             ["2005-2020 Rich Felker, et al."], "MIT"),
            # A line of no field ends the Copyright: what follows it is no holder.
            (["libc-top-half/musl/src/math/*"], ["1993 Sun Microsystems"], "public-domain"),
            (["gdtoa/*"], ["1991, 2000 Lucent Technologies", "2006 Another Holder"], "Lucent"),
        ])
        # A continuation line may begin with a tab as well as a blank.
        self.assertEqual(dep5.files(dep5.paragraphs("Files: a\nCopyright: 2020 A\n\t2021 B\nLicense: MIT\n")),
                         [(["a"], ["2020 A", "2021 B"], "MIT")])

    def test_the_last_match_counts(self):
        for path, licence in (("README", "CC0-1.0"),
                              ("libc-top-half/musl/src/stdio/printf.c", "MIT"),
                              ("libc-top-half/musl/src/math/sin.c", "public-domain"),
                              # ? is one character, * any, slashes too.
                              ("libc-top-half/headers/public/a.h", "MIT"),
                              ("libc-top-half/headers/public/ab.h", "CC0-1.0"),
                              ("gdtoa/sub/dir/dtoa.c", "Lucent"),
                              # Nothing else is special: the dot is a dot.
                              ("libc-top-half/headers/public/aXh", "CC0-1.0")):
            with self.subTest(path=path):
                self.assertEqual(dep5.terms_of(self.paragraphs, path)[2], licence)
        self.assertIsNone(dep5.terms_of(dep5.paragraphs("Files: src/*\nLicense: MIT\n"), "README"))

    def test_licence_text(self):
        # By its name, whatever the case; a line of "." is an empty one, and
        # a second blank stays.
        self.assertEqual(dep5.licence(self.paragraphs, "mit"), (
            'Permission is hereby granted, free of charge.\n\nTHE SOFTWARE IS PROVIDED "AS IS".', ""))
        self.assertEqual(dep5.licence(self.paragraphs, "Lucent"), (
            "Permission to use, copy, modify.\n Indented twice.",
            "1991, 2000 Lucent Technologies\n 2006 Another Holder"))
        # A name without its text gives none; a paragraph later may.
        self.assertIsNone(dep5.licence(self.paragraphs, "CC0-1.0"))
        self.assertIsNone(dep5.licence(self.paragraphs, "ZPL-2.1"))

    def test_source_url(self):
        self.assertEqual(dep5.source_url(self.text, self.paragraphs), "https://example.org/upstream")
        for text, url in (
                # Not DEP-5: the first address in it.
                ("This is Debian's package of it, from ftp://ftp.example.org/pub (the source).\n"
                 "Source: https://example.org/not-this\n", "ftp://ftp.example.org/pub"),
                # A Source that begins on its next line is no address.
                ("Format: https://example.org/format\nSource:\n https://example.org/x\n",
                 "https://example.org/format"),
                ("Format: none\n", None)):
            with self.subTest(text=text):
                self.assertEqual(dep5.source_url(text, dep5.paragraphs(text)), url)


if __name__ == "__main__":
    unittest.main()
