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

    def test_expected_files(self):
        top = "./matice-1.0.1-web"
        self.assertEqual(web.expected_files(["index.html", "matice.js", "icons/a.png", "LICENSE.txt"], "1.0.1"),
                         f". {top} {top}/LICENSE.txt {top}/icons {top}/icons/a.png {top}/index.html "
                         f"{top}/matice.js ")
