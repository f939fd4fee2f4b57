import unittest

from release import source


class Source(unittest.TestCase):
    def test_reuse_summary(self):
        output = ("# MISSING COPYRIGHT AND LICENSING INFORMATION\n\nThe following files have no "
                  "copyright and licensing information:\n* notes.txt\n\n# SUMMARY\n\n"
                  "* Bad licenses: 0\n* Files with copyright information: 40 / 41\n\n"
                  "Unfortunately, your project is not compliant\n")
        self.assertEqual(source.reuse_summary(output),
                         "# SUMMARY * Bad licenses: 0 * Files with copyright information: 40 / 41 "
                         "Unfortunately, your project is not compliant ")
        self.assertEqual(source.reuse_summary("no summary\n"), "")
