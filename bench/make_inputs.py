#!/usr/bin/python3
"""Inputs of the benchmark: fax DCX documents and PBM pages, 1728 x 2200, 1-bit.

Pages look like typed letters: a letterhead box, paragraphs of text lines with
ragged right edges, now and then a rule or a filled block. Every page differs
(its layout and the choice of text lines come from its number), and the same
salt gives the same bytes.

Writing 1000 pages must take seconds, not minutes: text lines are drawn and
run-length coded once, into a pool, and a page is a join of coded rows from
that pool. The DCX is written here directly (the format is simple), so that
the inputs do not depend on the tool being measured.

  make_inputs.py DIR [--pages 100,1000] [--pbm 100] [--salt N]

writes DIR/fax10.dcx, DIR/fax100.dcx, DIR/fax1000.dcx and DIR/pbm/p001.pbm ... p100.pbm
(the first pages of the same documents).
"""

import argparse
import os
import random
import struct
import sys

WIDTH = 1728
HEIGHT = 2200
BPL = WIDTH // 8  # 216, even as PCX wants
DPI = 200
LINE_ROWS = 22  # scanlines of one text line (glyph box)
LINE_PITCH = 34  # text line to text line
MARGIN_L = 120
MARGIN_R = 120
MARGIN_T = 140
MARGIN_B = 140
POOL_LINES = 240
GLYPHS = 80

# Bits are 1 = black in PBM; a 1-bit PCX page stores 1 = white (colour map
# entry 1 is white), so coded rows are inverted.


def make_glyphs(rnd):
    """Glyph bitmaps, 8..14 wide, rows of LINE_ROWS bits; a few strokes each."""
    glyphs = []
    for _ in range(GLYPHS):
        w = rnd.randint(8, 14)
        top = rnd.choice((0, 4, 8))  # ascender, x-height letter, low letter
        bottom = rnd.choice((17, 17, 17, 21))  # descender now and then
        rows = [0] * LINE_ROWS
        for _ in range(rnd.randint(2, 4)):
            kind = rnd.randint(0, 2)
            if kind == 0:  # vertical stem, 2 px
                x = rnd.randint(0, w - 2)
                for y in range(top, bottom):
                    rows[y] |= 3 << x
            elif kind == 1:  # horizontal bar, 2 px
                y = rnd.randint(max(top, 8), 15)
                x0 = rnd.randint(0, w // 2)
                x1 = rnd.randint(x0 + 3, w)
                for yy in (y, y + 1):
                    for x in range(x0, x1):
                        rows[yy] |= 1 << x
            else:  # bowl: a small ring
                cy = rnd.randint(10, 13)
                for y in range(cy - 4, cy + 5):
                    for x in range(w):
                        d = ((x - w / 2) / (w / 2)) ** 2 + ((y - cy) / 4.5) ** 2
                        if 0.55 <= d <= 1.05:
                            rows[y] |= 1 << x
        glyphs.append((w, rows))
    return glyphs


def row_bytes(bits):
    """An int whose bit x is pixel x (1 = black) as WIDTH/8 PBM bytes (msb first)."""
    # PBM puts pixel 0 in the high bit of byte 0: reverse the bit order.
    s = bin(bits)[2:].zfill(WIDTH)[::-1]
    return int(s, 2).to_bytes(BPL, "big")


def rle_row(raw):
    """One PCX scanline, coded: runs of up to 63, bytes >= 0xC0 always counted."""
    out = bytearray()
    n = len(raw)
    i = 0
    while i < n:
        b = raw[i]
        j = i + 1
        while j < n and j - i < 63 and raw[j] == b:
            j += 1
        run = j - i
        if run > 1 or b >= 0xC0:
            out.append(0xC0 | run)
        out.append(b)
        i = j
    return bytes(out)


INVERT = bytes(255 - i for i in range(256))


class Row:
    __slots__ = ("pbm", "pcx")

    def __init__(self, bits):
        self.pbm = row_bytes(bits)
        self.pcx = rle_row(self.pbm.translate(INVERT))


def make_pool(rnd, glyphs):
    """POOL_LINES text lines, each LINE_ROWS Rows, of varying length."""
    text_w = WIDTH - MARGIN_L - MARGIN_R
    pool = []
    for _ in range(POOL_LINES):
        rows = [0] * LINE_ROWS
        indent = rnd.choice((0, 0, 0, 48))
        end = text_w - rnd.choice((0, 0, 40, 160, 400, 900))
        x = indent
        while True:
            word = rnd.randint(2, 9)
            ws = [glyphs[rnd.randrange(GLYPHS)] for _ in range(word)]
            wlen = sum(w + 2 for w, _ in ws)
            if x + wlen > end:
                break
            for w, g in ws:
                sh = MARGIN_L + x
                for y in range(LINE_ROWS):
                    if g[y]:
                        rows[y] |= g[y] << sh
                x += w + 2
            x += 12  # word space
        pool.append([Row(r) for r in rows])
    return pool


def make_page(number, salt, pool, blank, rule, block_rows):
    """The rows of page `number` (from 1), from the pool."""
    rnd = random.Random(salt * 1000003 + number)
    rows = []
    # letterhead: a framed block and a short heading line
    rows += [blank] * (MARGIN_T - 40)
    rows += block_rows
    rows += [blank] * 30
    bottom = HEIGHT - MARGIN_B
    while len(rows) + LINE_PITCH <= bottom:
        choice = rnd.random()
        if choice < 0.08:  # paragraph gap
            rows += [blank] * LINE_PITCH
        elif choice < 0.1:  # a rule across the text
            rows += [blank] * 12 + [rule] * 3 + [blank] * (LINE_PITCH - 15)
        else:
            rows += pool[rnd.randrange(len(pool))]
            rows += [blank] * (LINE_PITCH - LINE_ROWS)
    rows += [blank] * (HEIGHT - len(rows))
    return rows


def pcx_header():
    cmap = bytes([0, 0, 0, 255, 255, 255]) + bytes(42)
    h = struct.pack(
        "<BBBBHHHHHH", 10, 5, 1, 1, 0, 0, WIDTH - 1, HEIGHT - 1, DPI, DPI
    )
    h += cmap + bytes([0, 1]) + struct.pack("<HHHH", BPL, 1, 0, 0)
    return h + bytes(128 - len(h))


def build(salt):
    rnd = random.Random(salt)
    glyphs = make_glyphs(rnd)
    pool = make_pool(rnd, glyphs)
    blank = Row(0)
    rule = Row(((1 << (WIDTH - MARGIN_L - MARGIN_R)) - 1) << MARGIN_L)
    frame = Row(((1 << 600) - 1) << MARGIN_L)
    sides = Row((0xF << MARGIN_L) | (0xF << (MARGIN_L + 596)))
    inner = Row((0xF << MARGIN_L) | (((1 << 300) - 1) << (MARGIN_L + 40)) | (0xF << (MARGIN_L + 596)))
    block = [frame] * 4 + [sides] * 20 + [inner] * 40 + [sides] * 20 + [frame] * 4
    return lambda n: make_page(n, salt, pool, blank, rule, block)


def write_dcx(path, count, page_rows):
    header = pcx_header()
    dir_size = 4 + 4 * 1024
    offsets = []
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(bytes(dir_size))
        for n in range(1, count + 1):
            offsets.append(f.tell())
            f.write(header)
            f.write(b"".join(r.pcx for r in page_rows(n)))
        f.seek(0)
        f.write(struct.pack("<I", 987654321))
        f.write(struct.pack("<%dI" % count, *offsets))
    os.replace(tmp, path)


def write_pbm(path, rows):
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (WIDTH, HEIGHT))
        f.write(b"".join(r.pbm for r in rows))


def make(out_dir, counts=(10, 100, 1000), pbm=100, salt=1, quiet=False):
    os.makedirs(os.path.join(out_dir, "pbm"), exist_ok=True)
    page_rows = build(salt)
    for c in counts:
        path = os.path.join(out_dir, "fax%d.dcx" % c)
        write_dcx(path, c, page_rows)
        if not quiet:
            print("%s: %d pages, %d bytes" % (path, c, os.path.getsize(path)))
    for n in range(1, pbm + 1):
        write_pbm(os.path.join(out_dir, "pbm", "p%03d.pbm" % n), page_rows(n))
    if pbm and not quiet:
        print("%s: %d PBM pages" % (os.path.join(out_dir, "pbm"), pbm))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("dir")
    ap.add_argument("--pages", default="10,100,1000", help="page counts of the DCX documents")
    ap.add_argument("--pbm", type=int, default=100, help="PBM pages to write")
    ap.add_argument("--salt", type=int, default=1)
    a = ap.parse_args()
    counts = [int(c) for c in a.pages.split(",") if c]
    make(a.dir, counts, a.pbm, a.salt)


if __name__ == "__main__":
    sys.exit(main())
