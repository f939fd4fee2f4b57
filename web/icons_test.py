"""The icons' drawing: each cell a square of its colour at any multiple of
the drawing's size, and the drawings and sizes that cannot be drawn
refused.  python3 -B -m unittest discover -s web -p icons_test.py"""

import json
import struct
import unittest
import zlib

import icons

DRAWING = ". 000000\n# ff8000\n\n#.\n.#\n"


def pixels(data):
    """The rows of an RGB PNG of icons.png, as lists of (r, g, b)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks = 8, {}
    while at < len(data):
        size, = struct.unpack(">I", data[at:at + 4])
        chunks[data[at + 4:at + 8]] = data[at + 8:at + 8 + size]
        at += 12 + size
    width, height = struct.unpack(">II", chunks[b"IHDR"][:8])
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = 1 + 3 * width
    return [[tuple(raw[y * stride + 1 + 3 * x:y * stride + 4 + 3 * x]) for x in range(width)]
            for y in range(height)]


class Icons(unittest.TestCase):
    def test_each_cell_a_square_of_its_colour(self):
        colours, rows = icons.drawing(DRAWING)
        got = pixels(icons.png(colours, rows, 4))
        orange, black = (255, 128, 0), (0, 0, 0)
        self.assertEqual(got, [[orange] * 2 + [black] * 2] * 2 + [[black] * 2 + [orange] * 2] * 2)

    def test_refused(self):
        colours, rows = icons.drawing(DRAWING)
        for size in (0, 3):
            with self.assertRaises(ValueError):
                icons.png(colours, rows, size)
        for text in (". 000000\n\n..\n.\n", ". 000000\n\n.#\n..\n", ". 0000\n\n.\n"):
            with self.assertRaises(ValueError):
                icons.drawing(text)

    def test_manifest_icons_drawn_into_it(self):
        colours, rows = icons.drawing(DRAWING)
        text = json.dumps({"name": "x", "icons": [{"src": "", "sizes": "16x16"}]})
        out = json.loads(icons.manifest(text, colours, rows))
        self.assertEqual(out["name"], "x")
        self.assertTrue(out["icons"][0]["src"].startswith("data:image/png;base64,iVBORw0KGgo"))
        with self.assertRaises(ValueError):
            icons.manifest(text.replace("16x16", "16x32"), colours, rows)


if __name__ == "__main__":
    unittest.main()
