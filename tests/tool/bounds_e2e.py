"""End-to-end tests of the installed tavpcx against hostile and large inputs:
pictures that claim more pixels than the limit, pictures within it whose
conversion must stay in bounded memory, multi-page inputs beyond the page limit,
and damaged or unusual image files made by the peers.

Usage: bounds_e2e.py PATH/TO/tavpcx [unittest options]
Run with Debian's python3 (/usr/bin/python3), which has Pillow and numpy. With
TAVPCX_RUNNER set (cmake/wine-run for tavpcx.exe) the tool runs through it;
peak memory is then not the tool's own, and is not measured.

Peak memory is the child's own accounting (its ru_maxrss, through /usr/bin/time). The bounds are
generous: they catch a whole picture held at 1 or 3 bytes a pixel, never speed.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import numpy
from PIL import Image, ImageOps, TiffImagePlugin

TAVPCX = None
RUNNER = [os.environ["TAVPCX_RUNNER"]] if os.environ.get("TAVPCX_RUNNER") else []
# A sanitized build: its memory is the sanitizers', and pictures of 2^28 pixels take minutes.
SANITIZED = bool(os.environ.get("TAVPCX_SANITIZED"))
MiB = 1024 * 1024
LIMIT_TEXT = "is larger than the limit of 268435456 pixels (--max-pixels)"


class Result:
    def __init__(self, code, stdout, stderr, peak):
        self.returncode, self.stdout, self.stderr, self.peak = code, stdout, stderr, peak


def run(*args, env=None):
    """Runs tavpcx; peak is its resident peak in bytes as /usr/bin/time reports it (None
    under a runner, whose memory is not the tool's)."""
    full_env = dict(os.environ, **(env or {}))
    with tempfile.NamedTemporaryFile() as report:
        measured = not RUNNER and not SANITIZED
        timer = ["/usr/bin/time", "-f", "%M", "-o", report.name] if measured else []
        p = subprocess.run([*timer, *RUNNER, TAVPCX, *map(str, args)], capture_output=True,
                           env=full_env)
        with open(report.name) as f:
            peak = int(f.read().split()[-1]) * 1024 if measured else None
    return Result(p.returncode, p.stdout, p.stderr.decode(errors="replace"), peak)


def tool_reads(fmt):
    p = subprocess.run([*RUNNER, TAVPCX, "formats"], capture_output=True, text=True)
    line = [l for l in p.stdout.splitlines() if "create reads" in l]
    return bool(line) and fmt in line[0]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def gray_png(width, height, value=0, interlaced=False, pixels=None):
    """An 8-bit gray PNG; flat (zeros compress to almost nothing) unless pixels are given.
    Interlaced ones are laid out in the seven Adam7 passes here."""
    c = zlib.compressobj(6)
    parts = []
    if pixels is None:
        row = b"\0" + bytes([value]) * width
        parts = [c.compress(row) for _ in range(height)]
    elif not interlaced:
        for y in range(height):
            parts.append(c.compress(b"\0" + pixels[y].tobytes()))
    else:
        for y0, x0, dy, dx in [(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4),
                               (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)]:
            sub = pixels[y0::dy, x0::dx]
            if sub.size == 0:
                continue
            for r in sub:
                parts.append(c.compress(b"\0" + r.tobytes()))
    parts.append(c.flush())
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 1 if interlaced else 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", b"".join(parts))
            + png_chunk(b"IEND", b""))


def g4_tiff(width, height, pages=1, compression=4):
    """A little-endian TIFF of pages of white Group 4 rows (one bit each), every page
    pointing at the same one strip; compression may be a list, one for each page."""
    strip = b"\xff" * ((height + 7) // 8) + b"\x00\x10\x01"
    out = bytearray(b"II*\x00") + struct.pack("<I", 8 + len(strip)) + strip
    kinds = compression if isinstance(compression, list) else [compression] * pages
    for p in range(pages):
        entries = [(256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, kinds[p]),
                   (262, 3, 0), (273, 4, 8), (277, 3, 1), (278, 4, height), (279, 4, len(strip))]
        at = len(out)
        nxt = at + 2 + 12 * len(entries) + 4 if p + 1 < pages else 0
        out += struct.pack("<H", len(entries))
        for tag, typ, val in entries:
            out += (struct.pack("<HHII", tag, typ, 1, val) if typ == 4
                    else struct.pack("<HHIHH", tag, typ, 1, val, 0))
        out += struct.pack("<I", nxt)
    return bytes(out)


def deflate_tiff(width, height, samples, photometric, extra=None, planar=1):
    """A little-endian TIFF of one flat page of 8-bit samples in one Deflate strip (one for
    each plane when they are apart): RGB with alpha (extra 2) or CMYK (photometric 5)
    compress to almost nothing."""
    values = [30, 60, 90, 200][:samples]
    rows = [bytes(values) * width] if planar == 1 else [bytes([v]) * width for v in values]
    strips = []
    for row in rows:
        c = zlib.compressobj(6)
        strips.append(b"".join(c.compress(row) for _ in range(height)) + c.flush())
    out = bytearray(b"II*\x00\0\0\0\0")
    offsets = []
    for strip in strips:
        offsets.append(len(out))
        out += strip
    bits_at = len(out)
    out += struct.pack(f"<{samples}H", *[8] * samples)
    offsets_at = len(out)
    out += struct.pack(f"<{len(strips)}I", *offsets)
    counts_at = len(out)
    out += struct.pack(f"<{len(strips)}I", *map(len, strips))
    one = len(strips) == 1
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, samples, bits_at),
               (259, 3, 1, 8), (262, 3, 1, photometric),
               (273, 4, len(strips), offsets[0] if one else offsets_at), (277, 3, 1, samples),
               (278, 4, 1, height), (279, 4, len(strips), len(strips[0]) if one else counts_at),
               (284, 3, 1, planar)]
    if extra is not None:
        entries.append((338, 3, 1, extra))
    struct.pack_into("<I", out, 4, len(out))
    out += struct.pack("<H", len(entries))
    for tag, typ, n, val in entries:
        out += (struct.pack("<HHIHH", tag, typ, n, val, 0) if typ == 3 and n == 1
                else struct.pack("<HHII", tag, typ, n, val))
    out += struct.pack("<I", 0)
    return bytes(out)


def tiled_g4_tiff(size, tile, orientation):
    """A little-endian TIFF of one white square page of Group 4 tiles, in the orientation,
    every tile pointing at the same coded bytes."""
    code = b"\xff" * (tile // 8) + b"\x00\x10\x01"
    tiles = (size // tile) ** 2
    out = bytearray(b"II*\x00\0\0\0\0") + code
    offsets_at = len(out)
    out += struct.pack(f"<{tiles}I", *[8] * tiles)
    counts_at = len(out)
    out += struct.pack(f"<{tiles}I", *[len(code)] * tiles)
    entries = [(256, 4, 1, size), (257, 4, 1, size), (258, 3, 1, 1), (259, 3, 1, 4),
               (262, 3, 1, 0), (274, 3, 1, orientation), (277, 3, 1, 1), (322, 4, 1, tile),
               (323, 4, 1, tile), (324, 4, tiles, offsets_at), (325, 4, tiles, counts_at)]
    struct.pack_into("<I", out, 4, len(out))
    out += struct.pack("<H", len(entries))
    for tag, typ, n, val in entries:
        out += (struct.pack("<HHIHH", tag, typ, n, val, 0) if typ == 3
                else struct.pack("<HHII", tag, typ, n, val))
    out += struct.pack("<I", 0)
    return bytes(out)


def pcx_claiming(width, height, runs):
    """A 1-bit PCX whose window (from -32768) is width x height, followed by runs of 63
    white bytes: far fewer than the page."""
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 1])
    struct.pack_into("<hhhhHH", header, 4, -32768, -32768, -32768 + width - 1,
                     -32768 + height - 1, 200, 200)
    header[19:22] = b"\xff\xff\xff"
    header[65] = 1
    struct.pack_into("<HH", header, 66, ((width + 15) // 16) * 2, 1)
    return bytes(header) + b"\xff\xff" * runs


class BoundsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavpcx_bounds_")
        self.addCleanup(shutil.rmtree, self.dir)
        os.chdir(self.dir)

    def write(self, name, data):
        with open(name, "wb") as f:
            f.write(data)
        return name

    def assertFails(self, r, code, *words):
        self.assertEqual(r.returncode, code, r.stderr)
        for w in words:
            self.assertIn(w, r.stderr)

    def assertPeakBelow(self, r, bound):
        if r.peak is not None:
            self.assertLess(r.peak, bound, f"peak {r.peak / MiB:.0f} MiB")

    def need(self, *formats):
        for f in formats:
            if not tool_reads(f):
                self.skipTest(f"this build reads no {f}")

    def need_speed(self):
        if SANITIZED:
            self.skipTest("a sanitized build: pictures at the pixel limit take too long")

    def info_line(self, doc, page=1):
        out = run("info", doc).stdout.decode()
        return out.splitlines()[page]

    # ---- the pixel limit ----------------------------------------------------

    def test_pictures_over_the_pixel_limit_are_refused_from_their_header(self):
        cases = [("bomb.pbm", b"P4 30000 30000\n" + b"\0" * 4096, ["--type", "gray"],
                  "bomb.pbm: picture of 30000 x 30000 pixels " + LIMIT_TEXT),
                 # A PCX page is refused by the document library before it is decoded.
                 ("bomb.pcx", pcx_claiming(65535, 65535, 1 << 19), ["--type", "gray"],
                  "bomb.pcx: page 1: picture of 65535 x 65535 pixels " + LIMIT_TEXT)]
        if tool_reads("tiff"):
            tiff = g4_tiff(32767, 32767)
            self.assertLess(len(tiff), 4300)
            for kind in ("rgb", "gray", "auto"):
                cases.append(("bomb.tif", tiff, ["--type", kind],
                              "bomb.tif: picture of 32767 x 32767 pixels " + LIMIT_TEXT))
        if tool_reads("png"):
            cases.append(("bomb.png", gray_png(30000, 30000), ["--type", "rgb"],
                          "bomb.png: picture of 30000 x 30000 pixels " + LIMIT_TEXT))
        for name, data, options, message in cases:
            with self.subTest(name=name, options=options):
                self.write(name, data)
                r = run("create", "-q", "out.dcx", name, *options)
                self.assertFails(r, 1, message)
                self.assertPeakBelow(r, 64 * MiB)
                self.assertFalse(os.path.exists("out.dcx"))

    def test_the_pixel_limit_is_a_setting(self):
        self.write("page.pbm", b"P4 40 30\n" + bytes(range(150)))
        cases = [  # options, environment, exit status, words of the message
            ([], {"TAVPCX_MAX_PIXELS": "1199"}, 1,
             ["page.pbm: picture of 40 x 30 pixels is larger than the limit of 1199 pixels"]),
            ([], {"TAVPCX_MAX_PIXELS": "1200"}, 0, []),
            (["--max-pixels", "1199"], {}, 1, ["limit of 1199 pixels (--max-pixels)"]),
            # The option wins over the environment; 0 is no limit.
            (["--max-pixels", "1200"], {"TAVPCX_MAX_PIXELS": "5"}, 0, []),
            (["--max-pixels", "0"], {"TAVPCX_MAX_PIXELS": "5"}, 0, []),
            ([], {"TAVPCX_MAX_PIXELS": "0"}, 0, []),
            ([], {"TAVPCX_MAX_PIXELS": "abc"}, 2,
             ["TAVPCX_MAX_PIXELS: 'abc' is not a number of pixels"]),
            (["--max-pixels", "many"], {}, 2, ["--max-pixels"]),
        ]
        for options, env, code, words in cases:
            with self.subTest(options=options, env=env):
                if os.path.exists("out.pcx"):
                    os.remove("out.pcx")
                r = run("create", "-q", "out.pcx", "page.pbm", *options, env=env)
                self.assertFails(r, code, *words)
                self.assertEqual(os.path.exists("out.pcx"), code == 0)
        # Pages of documents are held to it too, when they are decoded.
        run("create", "-q", "out.pcx", "page.pbm")
        r = run("create", "-q", "gray.dcx", "out.pcx", "--type", "rgb", "--max-pixels", "1000")
        self.assertFails(r, 1, "out.pcx: page 1: picture of 40 x 30 pixels is larger than the "
                         "limit of 1000 pixels (--max-pixels)")
        # ...but not copied ones, which are never decoded.
        r = run("create", "-q", "copy.dcx", "out.pcx", "--max-pixels", "1000")
        self.assertEqual(r.returncode, 0, r.stderr)

    # ---- bounded memory within the limit ----------------------------------

    def test_conversions_within_the_limit_stay_in_bounded_memory(self):
        self.need("png", "tiff")
        self.need_speed()
        self.write("fax.tif", g4_tiff(16384, 16384))  # 2^28 pixels: at the limit
        self.write("gray.png", gray_png(16384, 16384, value=200))
        # 1 MB each; libtiff's own RGBA reading would decode their one strip whole.
        self.write("rgba.tif", deflate_tiff(16384, 16384, 4, 2, extra=2))
        self.write("cmyk.tif", deflate_tiff(16384, 16384, 4, 5))
        # Tiles go through libtiff's RGBA reading, which would turn this page only whole.
        self.write("turned.tif", tiled_g4_tiff(16384, 256, 6))
        cases = [  # inputs, options, bound, what the first page becomes
            (["fax.tif"], ["--type", "rgb"], 160 * MiB, "16384 x 16384, 8 bits x 3, rgb"),
            (["fax.tif"], ["--type", "gray"], 160 * MiB, "16384 x 16384, 8 bits x 1"),
            (["gray.png"], ["--type", "rgb"], 160 * MiB, "16384 x 16384, 8 bits x 3, rgb"),
            (["gray.png"], ["--type", "binary"], 160 * MiB, "16384 x 16384, 1 bit x 1"),
            (["gray.png"], ["--type", "palette"], 160 * MiB, "16384 x 16384, 8 bits x 1, palette"),
            (["rgba.tif"], [], 160 * MiB, "16384 x 16384, 8 bits x 1, palette"),
            (["cmyk.tif"], ["--type", "rgb"], 160 * MiB, "16384 x 16384, 8 bits x 3, rgb"),
            (["turned.tif"], ["--type", "rgb"], 160 * MiB, "16384 x 16384, 8 bits x 3, rgb"),
            # Many jobs share one budget, whatever -j says.
            (["gray.png"] * 3, ["--type", "rgb", "-j", "3"], 256 * MiB, "8 bits x 3"),
            (["gray.png"] * 3 + ["fax.tif"] * 3, ["--type", "rgb", "-j", "8"], 256 * MiB,
             "8 bits x 3"),
        ]
        for inputs, options, bound, first in cases:
            with self.subTest(inputs=inputs, options=options):
                out = "out.pcx" if len(inputs) == 1 else "out.dcx"
                r = run("create", "-q", out, *inputs, *options)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertPeakBelow(r, bound)
                self.assertIn(first, self.info_line(out))
        # Only libtiff's RGBA reading takes RGB and alpha in planes apart, a strip at a time:
        # one of 256 MiB is refused.
        self.write("apart.tif", deflate_tiff(16384, 16384, 4, 2, extra=2, planar=2))
        r = run("create", "-q", "apart.pcx", "apart.tif")
        self.assertFails(r, 1, "apart.tif: TIFF: pages of this layout are decoded a strip at a "
                         "time, and a strip of this page holds 256 MiB (at most 64 MiB)")
        self.assertPeakBelow(r, 64 * MiB)

    def test_tiff_pages_of_other_orientations_turn_a_band_at_a_time(self):
        self.need("tiff")
        # 9000 x 6000 gray: more bytes than one band of turned rows holds, so that flips read
        # the strips of each band again and the turns that make rows of columns take a pass
        # over the page for each band.
        y, x = numpy.mgrid[0:6000, 0:9000]
        pixels = ((x * 7 + y * 3) % 251).astype(numpy.uint8)
        del x, y
        picture = Image.fromarray(pixels, "L")
        for orientation, strip_rows in ((3, 6000), (4, 7), (5, 6000), (6, 7), (8, 100)):
            with self.subTest(orientation=orientation, strip_rows=strip_rows):
                tags = TiffImagePlugin.ImageFileDirectory_v2()
                tags[274] = orientation
                picture.save("page.tif", tiffinfo=tags, compression="tiff_deflate",
                             strip_size=9000 * strip_rows)
                r = run("create", "-q", "page.pcx", "page.tif")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertPeakBelow(r, 160 * MiB)
                shown = Image.fromarray(pixels, "L")
                exif = shown.getexif()
                exif[274] = orientation
                shown.info["exif"] = exif.tobytes()
                want = numpy.asarray(ImageOps.exif_transpose(shown))
                self.assertEqual(want.shape, (9000, 6000) if orientation >= 5 else (6000, 9000))
                ppm = run("extract", "page.pcx", "--format", "pnm", "-o", "-").stdout
                with open("page.pgm", "wb") as f:
                    f.write(ppm)
                with Image.open("page.pgm") as im:
                    got = numpy.asarray(im)
                self.assertEqual(got.shape, want.shape)
                self.assertTrue(numpy.array_equal(got, want), "the pixels differ")

    def test_a_large_interlaced_png_reads_as_its_plain_twin_in_bounded_memory(self):
        self.need("png")
        # 9000 x 8000 gray: more rows than one band of an interlaced picture holds, in runs
        # that code short.
        y, x = numpy.mgrid[0:8000, 0:9000]
        pixels = ((x // 64 + y // 5) % 2 * 180 + y % 50).astype(numpy.uint8)
        del x, y
        self.write("plain.png", gray_png(9000, 8000, pixels=pixels))
        self.write("interlaced.png", gray_png(9000, 8000, interlaced=True, pixels=pixels))
        with Image.open("interlaced.png") as im:  # the peer reads it as the same picture
            self.assertEqual(im.info.get("interlace"), 1)
            self.assertTrue(numpy.array_equal(numpy.asarray(im), pixels))
        for name in ("plain", "interlaced"):
            r = run("create", "-q", f"{name}.pcx", f"{name}.png")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertPeakBelow(r, 160 * MiB)
        with open("plain.pcx", "rb") as a, open("interlaced.pcx", "rb") as b:
            self.assertTrue(a.read() == b.read(), "the two files differ")

    def test_image_files_in_flight_share_a_budget(self):
        self.need("png")
        # 60 MB files that take longer to decode than to read: read whole, ten of them in
        # flight (eight jobs and two more) would be 600 MB.
        y, x = numpy.mgrid[0:6000, 0:10000]
        Image.fromarray(((x * 7 + y * 3) % 251).astype(numpy.uint8), "L").save(
            "stored.png", compress_level=0)
        del x, y
        r = run("create", "-q", "-j", "8", "out.dcx", *["stored.png"] * 10, "--type", "binary")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertPeakBelow(r, 256 * MiB)
        lines = run("info", "out.dcx").stdout.decode().splitlines()
        self.assertEqual(lines[0], "out.dcx: DCX, 10 pages")
        self.assertIn("page 10: 10000 x 6000, 1 bit x 1", lines[10])

    def test_coded_pages_waiting_for_the_document_share_the_budget(self):
        self.need("png")
        # 42 KB files whose pages code to 36 MB each: a repeated pattern without runs. Sixteen
        # coded pages waiting for the document, uncounted, made 700 MB.
        tile = numpy.random.default_rng(3).integers(0, 192, (1, 64, 3), dtype=numpy.uint8)
        names = []
        for k in range(16):
            names.append(f"pattern{k:02}.png")
            Image.fromarray(numpy.tile(numpy.roll(tile, k, axis=1), (3000, 4000 // 64, 1))).save(
                names[-1])
        r = run("create", "-q", "-j", "16", "--type", "rgb", "out.dcx", *names)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertPeakBelow(r, 512 * MiB)
        # In order, every page whole.
        for page in (1, 16):
            a = run("extract", "out.dcx", "--pages", page, "--format", "pnm", "-o", "-").stdout
            self.assertTrue(a.endswith(Image.open(names[page - 1]).tobytes()), f"page {page}")
        os.remove("out.dcx")

    def test_a_page_coding_larger_than_memory_stays_out_of_it(self):
        self.need("png")
        self.need_speed()
        # 16384 x 16384 of one row repeated (each row after the first is its filter's zeros), a
        # pattern without runs: a PNG under 1 MB that codes to 768 MiB as RGB, the type a
        # colour picture gets in a DCX. It was coded whole in memory.
        size = 16384
        row = numpy.tile(numpy.random.default_rng(7).integers(0, 192, (64, 3), dtype=numpy.uint8),
                         (size // 64, 1)).tobytes()
        c = zlib.compressobj(9)
        parts = [c.compress(b"\0" + row)]
        zeros = b"\2" + bytes(len(row))
        parts += [c.compress(zeros) for _ in range(size - 1)]
        parts.append(c.flush())
        ihdr = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
        self.write("big.png", b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
                   + png_chunk(b"IDAT", b"".join(parts)) + png_chunk(b"IEND", b""))
        self.write("small.pbm", b"P4 8 1\n\x0f")

        def page_is_the_picture(doc, page):
            r = run("extract", doc, "--pages", page, "--format", "pnm", "-o", "page.ppm")
            self.assertEqual(r.returncode, 0, r.stderr)
            # The stored page is read in pieces and decoded by rows (it took 1.6 GB).
            self.assertPeakBelow(r, 160 * MiB)
            head = b"P6\n%d %d\n255\n" % (size, size)
            self.assertEqual(os.path.getsize("page.ppm"), len(head) + size * len(row))
            with open("page.ppm", "rb") as f:
                self.assertEqual(f.read(len(head)), head)
                for y in range(size):
                    if f.read(len(row)) != row:
                        self.fail(f"{doc} page {page}: row {y} differs")
            os.remove("page.ppm")

        r = run("create", "-q", "out.dcx", "big.png")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertPeakBelow(r, 512 * MiB)
        self.assertIn("page 1: 16384 x 16384, 8 bits x 3", run("info", "out.dcx").stdout.decode())
        page_is_the_picture("out.dcx", 1)
        os.remove("out.dcx")
        # Edits keep the page until the commit, and write it from there.
        for edit in (["append", "edit.dcx", "big.png"], ["append", "--in-place", "edit.dcx",
                                                          "big.png"],
                     ["insert", "edit.dcx", "1", "big.png"]):
            with self.subTest(edit=edit):
                run("create", "-q", "edit.dcx", "small.pbm")
                r = run(*edit)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertPeakBelow(r, 512 * MiB)
                lines = run("info", "edit.dcx").stdout.decode().splitlines()
                self.assertEqual(lines[0], "edit.dcx: DCX, 2 pages")
                big = 1 if edit[0] == "insert" else 2
                self.assertIn("16384 x 16384, 8 bits x 3", lines[big])
                self.assertIn("8 x 1, 1 bit x 1", lines[3 - big])
                page_is_the_picture("edit.dcx", big)
                os.remove("edit.dcx")

    def test_large_pictures_are_extracted_from_their_rows(self):
        self.need("png")
        self.need_speed()
        # A flat colour page of 2^28 pixels: 25 MB stored, 768 MiB decoded. Every output was
        # made from the whole picture (1.6 GB with -o -).
        size = 16384
        self.write("gray.png", gray_png(size, size, value=200))
        r = run("create", "-q", "flat.dcx", "gray.png", "--type", "rgb")
        self.assertEqual(r.returncode, 0, r.stderr)
        head = b"P6\n%d %d\n255\n" % (size, size)
        formats = [f for f in ("pnm", "png", "tiff", "pdf") if f == "pnm" or tool_reads(f)]
        for fmt in formats:
            with self.subTest(format=fmt):
                r = run("extract", "-q", "flat.dcx", "--format", fmt, "-o", "page." + fmt)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertPeakBelow(r, 160 * MiB)
        with open("page.pnm", "rb") as f:
            self.assertEqual(f.read(len(head)), head)
            body = f.read()
        self.assertEqual(body, bytes([200]) * (3 * size * size))
        del body
        Image.MAX_IMAGE_PIXELS = None
        for fmt in formats[1:]:
            if fmt == "pdf":
                with open("page.pdf", "rb") as f:
                    self.assertIn(b"/Width 16384 /Height 16384", f.read())
                continue
            with Image.open("page." + fmt) as im:
                self.assertEqual((im.mode, im.size), ("RGB", (size, size)))
                self.assertEqual(im.crop((size - 2, size - 2, size, size)).tobytes(),
                                 bytes([200]) * 12)
        # Standard output gets the same bytes, and nothing when the command fails.
        r = run("extract", "flat.dcx", "--format", "pnm", "-o", "-")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertPeakBelow(r, 160 * MiB)
        self.assertEqual(len(r.stdout), len(head) + 3 * size * size)
        self.assertTrue(r.stdout.startswith(head) and r.stdout.endswith(bytes([200]) * 64))
        r.stdout = None
        if "tiff" in formats:
            r = run("extract", "flat.dcx", "--format", "tiff", "-o", "-")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertPeakBelow(r, 160 * MiB)
            with open("page.tiff", "rb") as f:
                self.assertEqual(r.stdout, f.read())

    def test_pages_whose_lines_are_coded_again_stay_in_bounded_memory(self):
        self.need_speed()
        # A flat RGB PCX of lines of 16383 bytes, not the driver's even 16384: copied into a
        # DCX, every line is coded again. 25 MB of data; the page was decoded whole twice
        # (1.6 GB).
        size = 16383
        header = bytearray(128)
        header[0:4] = bytes([10, 5, 1, 8])
        struct.pack_into("<hhhhHH", header, 4, 0, 0, size - 1, size - 1, 72, 72)
        header[65] = 3
        struct.pack_into("<HH", header, 66, size, 1)
        runs, rest = divmod(size, 63)
        plane = bytes([0xC0 | 63, 100]) * runs + bytes([0xC0 | rest, 100])
        self.write("odd.pcx", bytes(header) + plane * 3 * size)
        self.write("small.pbm", b"P4 8 1\n\x0f")
        head = b"P6\n%d %d\n255\n" % (size, size)
        for command in (["create", "-q", "out.dcx", "odd.pcx"], ["append", "out.dcx", "odd.pcx"]):
            with self.subTest(command=command[0]):
                if command[0] == "append":
                    run("create", "-q", "out.dcx", "small.pbm")
                r = run(*command)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertPeakBelow(r, 160 * MiB)
                last = run("info", "out.dcx").stdout.decode().splitlines()[-1]
                self.assertIn("16383 x 16383, 8 bits x 3, rgb", last)
                page = "1" if command[0] == "create" else "2"
                r = run("extract", "out.dcx", "--pages", page, "--format", "pnm", "-o", "-")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout == head + bytes([100]) * (3 * size * size))
                os.remove("out.dcx")

    def test_documents_for_standard_output_do_not_grow_memory_with_their_pages(self):
        self.need("png")
        self.need_speed()
        # Eight 1 MB PNGs whose pages code to 25 MB each as RGB: the document for standard
        # output was built in memory (440 MB, growing with every page). Past a bound it goes
        # to a temporary document, which is gone afterwards.
        self.write("gray.png", gray_png(16384, 16384, value=200))
        tmp = os.path.join(self.dir, "tmp")
        os.mkdir(tmp)
        r = run("create", "-q", "-", "--kind", "dcx", "--type", "rgb", *["gray.png"] * 8,
                env={"TMPDIR": tmp})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertPeakBelow(r, 320 * MiB)
        self.assertEqual(os.listdir(tmp), [])
        self.write("out.dcx", r.stdout)
        lines = run("info", "out.dcx").stdout.decode().splitlines()
        self.assertEqual(lines[0], "out.dcx: DCX, 8 pages")
        self.assertTrue(all("16384 x 16384, 8 bits x 3, rgb" in l for l in lines[1:]))
        r = run("merge", "-", "out.dcx", "out.dcx", env={"TMPDIR": tmp})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertPeakBelow(r, 320 * MiB)
        self.assertEqual(os.listdir(tmp), [])
        with open("out.dcx", "rb") as f:
            self.assertEqual(len(r.stdout), 2 * (len(f.read()) - 4100) + 4100)
        # A temporary folder that is not there is said plainly.
        r = run("create", "-q", "-", "--kind", "dcx", "--type", "rgb", *["gray.png"] * 3,
                env={"TMPDIR": os.path.join(self.dir, "none")})
        self.assertFails(r, 1, "standard output: no temporary folder for the document (TMPDIR ")
        self.assertEqual(r.stdout, b"")

    # ---- many pages and the page limit ------------------------------------

    def test_pages_of_one_input_are_streamed_into_the_document(self):
        self.need("tiff")
        self.need_speed()
        # 300 pages at the pixel limit that share one strip: 36 KB.
        self.write("pages.tif", g4_tiff(16384, 16384, pages=300))
        r = run("create", "-q", "out.dcx", "pages.tif")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertPeakBelow(r, 192 * MiB)
        lines = run("info", "out.dcx").stdout.decode().splitlines()
        self.assertEqual(lines[0], "out.dcx: DCX, 300 pages")
        self.assertIn("page 300: 16384 x 16384, 1 bit x 1", lines[300])
        # In place, the coded pages wait in a temporary file until all are ready.
        self.write("page.pbm", b"P4 8 1\n\x0f")
        run("create", "-q", "edit.dcx", "page.pbm")
        r = run("append", "--in-place", "edit.dcx", "pages.tif")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertPeakBelow(r, 192 * MiB)
        made = lines
        lines = run("info", "edit.dcx").stdout.decode().splitlines()
        self.assertEqual(lines[0], "edit.dcx: DCX, 301 pages")
        self.assertEqual([l.split(":", 1)[1] for l in lines[2:]],
                         [l.split(":", 1)[1] for l in made[1:]])
        for page in (2, 301):
            a = run("extract", "edit.dcx", "--pages", page, "--format", "pnm", "-o", "-").stdout
            b = run("extract", "out.dcx", "--pages", page - 1, "--format", "pnm", "-o", "-").stdout
            self.assertTrue(a == b and len(a) > 16384 * 2048, f"page {page} differs")

    def test_the_page_limit_is_checked_before_a_page_is_decoded(self):
        # The most a DCX document holds, from a stream of PBM images, then more by each edit.
        self.write("full.pbm", b"P4 8 2\n\x0f\xf0" * 1024)
        self.write("two.pbm", b"P4 8 1\n\x00P4 8 1\n\xff")
        r = run("create", "-q", "full.dcx", "full.pbm")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(run("info", "full.dcx").stdout.decode().splitlines()[0],
                         "full.dcx: DCX, 1024 pages")
        with open("full.dcx", "rb") as f:
            before = f.read()
        for edit in (["append", "full.dcx", "two.pbm"], ["insert", "full.dcx", "3", "two.pbm"],
                     ["append", "--in-place", "full.dcx", "two.pbm"]):
            with self.subTest(edit=edit):
                r = run(*edit)
                self.assertFails(r, 1, "full.dcx: a DCX document holds at most 1024 pages: it "
                                 "has 1024, and the inputs add more")
                with open("full.dcx", "rb") as f:
                    self.assertTrue(f.read() == before, "the document changed")
        r = run("replace", "full.dcx", "1", "two.pbm")
        self.assertFails(r, 1, "two.pbm: holds more than one page; a page is replaced by exactly "
                         "one")
        r = run("create", "-q", "more.dcx", "full.pbm", "two.pbm")
        self.assertFails(r, 1, "more.dcx: a DCX document holds at most 1024 pages, and the inputs "
                         "have more")
        self.assertFalse(os.path.exists("more.dcx"))
        self.need("tiff")
        # Pages of a coder no reader has: decoding any of them would fail, so the refusal
        # comes first.
        self.write("undecodable.tif", g4_tiff(100, 100, pages=1025, compression=60000))
        r = run("create", "-q", "out.dcx", "undecodable.tif")
        self.assertFails(r, 1, "out.dcx: a DCX document holds at most 1024 pages, and the inputs "
                         "have more")
        self.assertFalse(os.path.exists("out.dcx"))
        r = run("create", "-q", "one.pcx", self.write("two.tif", g4_tiff(100, 100, pages=2,
                                                                         compression=60000)))
        self.assertFails(r, 1, "one.pcx: a PCX file holds one page, and the inputs have more")

    def test_an_input_failing_after_its_first_pages_leaves_the_document_as_it_was(self):
        self.need("tiff")
        # The pages go into the document as they come: the second one fails to decode.
        self.write("half.tif", g4_tiff(64, 64, pages=2, compression=[4, 60000]))
        self.write("page.pbm", b"P4 8 1\n\x0f")
        run("create", "-q", "doc.dcx", "page.pbm", "page.pbm")
        with open("doc.dcx", "rb") as f:
            before = f.read()
        for edit in (["append", "doc.dcx", "half.tif"], ["insert", "doc.dcx", "2", "half.tif"],
                     ["append", "--in-place", "doc.dcx", "half.tif"],
                     ["insert", "--in-place", "doc.dcx", "1", "half.tif"]):
            with self.subTest(edit=edit):
                r = run(*edit)
                self.assertFails(r, 1, "half.tif: page 2: TIFF: ")
                with open("doc.dcx", "rb") as f:
                    self.assertTrue(f.read() == before, "the document changed")
        self.assertEqual(sorted(os.listdir(".")), ["doc.dcx", "half.tif", "page.pbm"])

    # ---- damaged and unusual files of the peers ---------------------------

    def test_damaged_files_of_the_peers_are_refused_with_their_cause(self):
        self.need("png", "tiff")
        Image.new("L", (20, 10), 90).save("gray.png")
        with open("gray.png", "rb") as f:
            png = bytearray(f.read())
        bad_crc = bytearray(png)
        bad_crc[-13] ^= 0x01  # the CRC of the last IDAT, before IEND's 12 bytes
        self.assertEqual(bad_crc[-8:-4], b"IEND")
        Image.new("P", (20, 10), 3).save("palette.png")
        with open("palette.png", "rb") as f:
            palette = f.read()
        at = palette.index(b"PLTE") - 4
        length = struct.unpack(">I", palette[at:at + 4])[0]
        no_plte = palette[:at] + palette[at + 12 + length:]
        Image.new("L", (9, 5), 50).save("two.tif", save_all=True,
                                        append_images=[Image.new("L", (9, 5), 150)])
        with open("two.tif", "rb") as f:
            tiff = bytearray(f.read())
        first = struct.unpack_from("<I", tiff, 4)[0]
        second = struct.unpack_from("<I", tiff, first + 2 + 12 * struct.unpack_from("<H", tiff,
                                                                                    first)[0])[0]
        link = second + 2 + 12 * struct.unpack_from("<H", tiff, second)[0]
        self.assertEqual(struct.unpack_from("<I", tiff, link)[0], 0)
        struct.pack_into("<I", tiff, link, first)
        cases = [
            ("badcrc.png", bad_crc,
             "badcrc.png: PNG: damaged: the CRC of the IDAT chunk does not match its data"),
            ("noplte.png", no_plte,
             "noplte.png: PNG: the palette is missing: a palette image without a PLTE chunk"),
            ("loop.tif", tiff,
             "loop.tif: TIFF: the chain of pages loops: page 2 leads back to page 1"),
        ]
        for name, data, message in cases:
            with self.subTest(name=name):
                self.write(name, bytes(data))
                r = run("create", "-q", "out.dcx", name, "--type", "rgb")
                self.assertFails(r, 1, message)
                self.assertFalse(os.path.exists("out.dcx"))

    def test_planar_separate_lzw_tiffs_of_imagemagick_read_as_imagemagick_reads_them(self):
        self.need("tiff")
        y, x = numpy.mgrid[0:37, 0:53]
        rgb = numpy.stack([x * 4, y * 6, (x + y) % 2 * 255], axis=-1).astype(numpy.uint8)
        Image.fromarray(rgb).save("src.ppm")
        for strip in ("5", "100"):
            with self.subTest(rows_per_strip=strip):
                subprocess.run(["convert", "src.ppm", "-interlace", "Plane", "-compress", "LZW",
                                "-define", f"tiff:rows-per-strip={strip}", "planes.tif"],
                               check=True)
                with Image.open("planes.tif") as im:
                    self.assertEqual(im.tag_v2[284], 2)  # planes apart
                    self.assertEqual(im.tag_v2[259], 5)  # LZW
                r = run("create", "-q", "out.pcx", "planes.tif", "--type", "rgb")
                self.assertEqual(r.returncode, 0, r.stderr)
                got = subprocess.run(["convert", "out.pcx", "-depth", "8", "rgb:-"],
                                     check=True, capture_output=True).stdout
                self.assertTrue(got == rgb.tobytes(), "other pixels")


if __name__ == "__main__":
    TAVPCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
