#!/usr/bin/env python3
"""Makes the ten built-in bitmap fonts of quixplot as PNG glyph columns.

Each picture is one column of 256 glyphs: cell-width pixels wide and
256 x cell-height pixels tall, glyph c in rows c*height onward, 8-bit grey,
ink 255 on 0. The glyphs come from the X11 "misc-fixed" fonts (public
domain; Debian package xfonts-base), ISO 8859-1 encoding, converted to BDF
with pcf2bdf. Run once; the PNGs are committed beside this script:

    apt-get install xfonts-base pcf2bdf
    python3 data/fonts/make_fonts.py
"""
import gzip
import os
import struct
import subprocess
import sys
import tempfile
import zlib

MISC = "/usr/share/fonts/X11/misc"
HERE = os.path.dirname(os.path.abspath(__file__))

# cell (w, h) -> (source font, scale, left pad, top pad)
FONTS = [
    ((4, 6), "4x6-ISO8859-1", 1, 0, 0),
    ((6, 8), "5x8-ISO8859-1", 1, 0, 0),
    ((6, 10), "6x10-ISO8859-1", 1, 0, 0),
    ((7, 12), "6x12-ISO8859-1", 1, 0, 0),
    ((8, 12), "6x12-ISO8859-1", 1, 1, 0),
    ((8, 13), "8x13-ISO8859-1", 1, 0, 0),
    ((8, 14), "7x14-ISO8859-1", 1, 0, 0),
    ((8, 15), "8x13-ISO8859-1", 1, 0, 1),
    ((9, 16), "9x15-ISO8859-1", 1, 0, 0),
    ((12, 16), "5x8-ISO8859-1", 2, 1, 0),
]


def read_bdf(name):
    pcf = os.path.join(MISC, name + ".pcf.gz")
    with tempfile.TemporaryDirectory() as t:
        raw = os.path.join(t, "f.pcf")
        with gzip.open(pcf) as f, open(raw, "wb") as o:
            o.write(f.read())
        bdf = subprocess.run(["pcf2bdf", raw], check=True, capture_output=True).stdout.decode("latin-1")
    ascent = descent = 0
    glyphs = {}
    lines = iter(bdf.splitlines())
    for line in lines:
        if line.startswith("FONT_ASCENT"):
            ascent = int(line.split()[1])
        elif line.startswith("FONT_DESCENT"):
            descent = int(line.split()[1])
        elif line.startswith("STARTCHAR"):
            enc, bbx, rows = -1, None, []
            for line in lines:
                if line.startswith("ENCODING"):
                    enc = int(line.split()[1])
                elif line.startswith("BBX"):
                    bbx = [int(v) for v in line.split()[1:5]]
                elif line.startswith("BITMAP"):
                    for line in lines:
                        if line.startswith("ENDCHAR"):
                            break
                        rows.append((int(line, 16), len(line) * 4))
                    break
            if 0 <= enc < 256 and bbx:
                glyphs[enc] = (bbx, rows)
    return ascent, descent, glyphs


def render(cell, source, scale, pad_x, pad_y):
    cw, ch = cell
    ascent, descent, glyphs = read_bdf(source)
    pix = bytearray(cw * ch * 256)
    for c in range(256):
        if c not in glyphs:
            continue
        (w, h, xo, yo), rows = glyphs[c]
        top = ascent - (yo + h)
        for r, (bits, nbits) in enumerate(rows):
            for x in range(w):
                if not (bits >> (nbits - 1 - x)) & 1:
                    continue
                for sy in range(scale):
                    for sx in range(scale):
                        px = pad_x + (xo + x) * scale + sx
                        py = pad_y + (top + r) * scale + sy
                        if 0 <= px < cw and 0 <= py < ch:
                            pix[(c * ch + py) * cw + px] = 255
    return pix


def write_png(path, w, h, grey):
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(grey[y * w:(y + 1) * w]) for y in range(h))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    for cell, source, scale, pad_x, pad_y in FONTS:
        pix = render(cell, source, scale, pad_x, pad_y)
        out = os.path.join(HERE, "font%dx%d.png" % cell)
        write_png(out, cell[0], cell[1] * 256, pix)
        print(out)


if __name__ == "__main__":
    sys.exit(main())
