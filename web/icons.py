"""Writes the page's manifest with its icons in it: each icon of the
manifest MANIFEST, of sizes "NxN", becomes a PNG image of N × N pixels drawn
from the drawing DRAWING, as a data: URL, which the page's policy lets its
manifest's icons be (img-src data:).

The drawing is a legend of one line a character, the character and its
colour (RRGGBB), a blank line, then a square of those characters.  Each
cell is drawn as a square of pixels, so a size must be a multiple of the
drawing's; its colour fills the whole square, which a maskable icon needs.
The same drawing and size give the same bytes: no time, no name, and the
one zlib of the system.

usage: python3 web/icons.py DRAWING MANIFEST OUT"""

import base64
import json
import struct
import sys
import zlib


def drawing(text):
    """The legend and the rows of the drawing's text."""
    legend, _, grid = text.partition("\n\n")
    colours = {}
    for line in legend.split("\n"):
        char, hexa = line.split(" ")
        if len(char) != 1 or len(hexa) != 6:
            raise ValueError(f"not a character and its colour: {line!r}")
        colours[char] = bytes.fromhex(hexa)
    rows = grid.rstrip("\n").split("\n")
    if any(len(r) != len(rows) for r in rows):
        raise ValueError("the drawing is not a square")
    for r in rows:
        for c in r:
            if c not in colours:
                raise ValueError(f"no colour for {c!r}")
    return colours, rows


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data)))


def png(colours, rows, size):
    """The drawing at size × size pixels, as an RGB PNG."""
    if size <= 0 or size % len(rows):
        raise ValueError(f"{size} px is no multiple of {len(rows)}")
    scale = size // len(rows)
    lines = []
    for r in rows:
        line = b"\0" + b"".join(colours[c] * scale for c in r)
        lines.extend([line] * scale)
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(lines), 9))
            + chunk(b"IEND", b""))


def manifest(text, colours, rows):
    """The manifest's text with each icon drawn into its src."""
    data = json.loads(text)
    for icon in data["icons"]:
        width, _, height = icon["sizes"].partition("x")
        if width != height or not width.isdigit() or not 16 <= int(width) <= 4096:
            raise ValueError(f"icon of {icon['sizes']}: not a square of 16 to 4096 px")
        image = base64.b64encode(png(colours, rows, int(width))).decode("ascii")
        icon["src"] = f"data:image/png;base64,{image}"
    return json.dumps(data, indent=2, ensure_ascii=False) + "\n"


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: icons.py DRAWING MANIFEST OUT")
    try:
        with open(argv[1], encoding="utf-8") as f:
            colours, rows = drawing(f.read())
        with open(argv[2], encoding="utf-8") as f:
            text = manifest(f.read(), colours, rows)
        with open(argv[3], "w", encoding="utf-8") as f:
            f.write(text)
    except (OSError, ValueError, KeyError) as e:
        sys.exit(f"icons.py: {e}")


if __name__ == "__main__":
    main(sys.argv)
