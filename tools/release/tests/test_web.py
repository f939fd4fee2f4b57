import unittest
from pathlib import Path

from release import web

DATA = Path(__file__).parent / "data" / "web"


class Page(unittest.TestCase):
    def test_hosts(self):
        html = ('<link href="matice.css"><script src="matice.js"></script>\n'
                '<a href="https://example.org/">x</a><img src="//cdn.example/x.png">'
                '<a href="./about">y</a><script src="http://a.example/s.js\n">')
        self.assertEqual(web.hosts(html), ['href="https://example.org/', 'src="//cdn.example/x.png',
                                           'src="http://a.example/s.js'])

    def test_modules(self):
        self.assertEqual(web.modules("const m = 'AGFzbQEAAAA=';"), ["AGFzbQEAAAA="])
        self.assertEqual(len(web.modules("a='AGFzbQEAAAA='; b='AGFzbQEAAAB='")), 2)
        self.assertEqual(web.modules("no module"), [])

    def test_log(self):
        log = (DATA / "page_test.log").read_text()
        self.assertEqual(web.failures(log), "a row of 0; then none; answers 3 x")
        self.assertEqual(web.engines(log), "a browser")
        self.assertEqual(web.summary(log), "# tests 33 # pass 30 # fail 3 # duration_ms 16605.860858 ")

    def test_engines_of_the_failed_suites(self):
        log = ("# Subtest: chromium: the page over HTTP\n    ok 1 - prints the prompt\n"
               "ok 1 - chromium: the page over HTTP\n"
               "# Subtest: firefox: the page over file://\n    not ok 1 - answers 3 x\n"
               "not ok 2 - firefox: the page over file://\n"
               "not ok 3 - webkit: a strict host, contrast, axe-core, a big run\n"
               "not ok 4 - firefox: a strict host, contrast, axe-core, a big run\n")
        self.assertEqual(web.engines(log), "firefox and webkit")
        self.assertEqual(web.failures(log), "answers 3 x")

    def test_reasons(self):
        """Each failed case's name and the start of its error, whether TAP
        writes the error as a block or on its line; a suite that failed by
        its cases gives none of its own."""
        log = ("    # Subtest: a strict host\n"
               "        not ok 6 - 1000 1000: Save keeps them\n"
               "          ---\n"
               "          duration_ms: 4134.7\n"
               "          failureType: 'testCodeFailure'\n"
               "          error: |-\n"
               "            while waiting for the slider at the top\n"
               "            + actual - expected\n"
               "            \n"
               "            + [\n"
               "            + 'console: refused'\n"
               "          code: 'ERR_ASSERTION'\n"
               "          ...\n"
               "        not ok 7 - 1000 1000 that Stop ends\n"
               "          ---\n"
               "          failureType: 'testCodeFailure'\n"
               "          error: 'waited in vain for the end of the run'\n"
               "          ...\n"
               "    not ok 4 - chromium: a strict host\n"
               "      ---\n"
               "      failureType: 'subtestsFailed'\n"
               "      error: '2 subtests failed'\n"
               "      ...\n")
        self.assertEqual(web.reasons(log), [
            "1000 1000: Save keeps them: while waiting for the slider at the top / + actual - expected / + [ "
            "/ + 'console: refused'",
            "1000 1000 that Stop ends: waited in vain for the end of the run"])
        self.assertEqual(web.reasons("not ok 1 - x\n"), [])

    def test_expected_files(self):
        top = "./matice-1.0.1-web"
        self.assertEqual(web.expected_files(["index.html", "matice.js", "icons/a.png", "LICENSE.txt"], "1.0.1"),
                         f". {top} {top}/LICENSE.txt {top}/icons {top}/icons/a.png {top}/index.html "
                         f"{top}/matice.js ")
