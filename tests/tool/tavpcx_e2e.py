"""End-to-end tests of the installed tavpcx: every command against real files,
with ImageMagick, Pillow and netpbm writing the inputs and reading the results.

Usage: tavpcx_e2e.py PATH/TO/tavpcx [unittest options]
Run with Debian's python3 (/usr/bin/python3), which has Pillow. With
TAVPCX_RUNNER set (cmake/wine-run for tavpcx.exe) the tool runs through it.
"""
import functools
import http.server
import json
import os
import threading
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

TAVPCX = None
RUNNER = [os.environ["TAVPCX_RUNNER"]] if os.environ.get("TAVPCX_RUNNER") else []


def run(*args, stdin=None, check=None):
    p = subprocess.run([*RUNNER, TAVPCX, *map(str, args)], input=stdin, capture_output=True)
    if check is not None and p.returncode != check:
        raise AssertionError(f"tavpcx {' '.join(map(str, args))}: exit {p.returncode}, "
                             f"stderr {p.stderr.decode(errors='replace')}")
    return p


def magick(*args):
    subprocess.run(["convert", *map(str, args)], check=True, capture_output=True)


def rgb_of(path, frame=None):
    """Pixels as ImageMagick decodes them: 8-bit RGB bytes."""
    src = f"{path}[{frame}]" if frame is not None else str(path)
    return subprocess.run(["convert", src, "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout


def netpbm_rgb(path):
    """Pixels as netpbm's pcxtoppm decodes them."""
    ppm = subprocess.run(["pcxtoppm", str(path)], check=True, capture_output=True).stdout
    return subprocess.run(["convert", "-", "-depth", "8", "rgb:-"], input=ppm, check=True,
                          capture_output=True).stdout


def identify_sizes(path):
    out = subprocess.run(["identify", "-format", "%w %h\n", str(path)], check=True,
                         capture_output=True, text=True).stdout
    return [tuple(map(int, line.split())) for line in out.splitlines() if line]


def pillow_pages(path):
    """(size, RGB bytes) of every frame as Pillow decodes it."""
    pages = []
    with Image.open(path) as im:
        for i in range(getattr(im, "n_frames", 1)):
            im.seek(i)
            pages.append((im.size, im.convert("RGB").tobytes()))
    return pages


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavpcx_e2e_")
        self.addCleanup(shutil.rmtree, self.dir)
        os.chdir(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def fax_pages(self, count=3):
        """Bilevel PBM pages of different sizes and content, made by ImageMagick."""
        names = []
        for i in range(count):
            name = self.path(f"in{i + 1}.pbm")
            w, h = 200 + 40 * i, 120 + 10 * i
            magick("-size", f"{w}x{h}", "xc:white", "-fill", "black", "-draw",
                   f"rectangle {10 + i * 5},{10 + i},{60 + i * 20},{50 + i * 3}", "-draw",
                   f"circle 150,60 {160 + i},{70 + i}", name)
            names.append(name)
        return names

    def colour_png(self, name="colour.ppm", w=90, h=60):
        path = self.path(name)
        # The same picture every run: four colours blended from the corners,
        # more than 256 in all. A random one made Pillow's 1-bit PCX of it end
        # now and then with a byte 12 where the driver looks for the trailing
        # palette's marker, which then cuts the page.
        magick("-size", f"{w}x{h}", "xc:", "-sparse-color", "Bilinear",
               f"0,0 red {w - 1},0 lime 0,{h - 1} blue {w - 1},{h - 1} yellow", "-depth", "8",
               path)
        return path

    def files(self):
        return sorted(os.listdir(self.dir))


class ReadCommands(ToolTest):
    def test_create_info_extract_round_trip(self):
        pages = self.fax_pages()
        run("create", "fax.dcx", *pages, "--dpi", "200", check=0)
        info = json.loads(run("info", "--json", "fax.dcx", check=0).stdout)
        self.assertEqual(len(info), 1)
        doc = info[0]
        self.assertEqual((doc["document"], doc["kind"], doc["page_count"]), ("fax.dcx", "DCX", 3))
        self.assertEqual([(p["width"], p["height"]) for p in doc["pages"]],
                         identify_sizes("fax.dcx"))
        first = doc["pages"][0]
        self.assertEqual({k: first[k] for k in ("page", "bits_per_sample", "samples_per_pixel",
                                                 "photometric", "planar_config", "x_resolution",
                                                 "y_resolution", "x_position", "pcx_version")},
                         {"page": 1, "bits_per_sample": 1, "samples_per_pixel": 1,
                          "photometric": "black-is-zero", "planar_config": 1,
                          "x_resolution": 200, "y_resolution": 200, "x_position": 0,
                          "pcx_version": 5})
        self.assertEqual(os.path.getsize("fax.dcx"),
                         4100 + sum(128 + p["stored_bytes"] for p in doc["pages"]))
        text = run("info", "fax.dcx", check=0).stdout.decode()
        self.assertTrue(text.startswith("fax.dcx: DCX, 3 pages\n  page 1: 200 x 120, 1 bit x 1,"),
                        text)

        run("extract", "fax.dcx", "--format", "pnm", "-o", "out-%03d.pbm", check=0)
        for i, page in enumerate(pages):
            with open(f"out-{i + 1:03d}.pbm", "rb") as f:
                self.assertEqual(f.read(2), b"P4")
            self.assertEqual(rgb_of(f"out-{i + 1:03d}.pbm"), rgb_of(page), i)

    def test_extract_gives_the_pixels_peers_decode(self):
        colour = self.colour_png()
        gray = self.path("gray.pgm")
        magick("-size", "70x33", "gradient:", "-depth", "8", gray)
        made = []
        # ImageMagick writes 1-bit, palette and 24-bit pages.
        magick(self.fax_pages(1)[0], "-type", "bilevel", "im1.pcx")
        magick(colour, "-colors", "200", "-type", "palette", "im8.pcx")
        magick(colour, "-type", "truecolor", "im24.pcx")
        made += ["im1.pcx", "im8.pcx", "im24.pcx"]
        # Pillow: 1, L, P and RGB.
        with Image.open(colour) as im:
            im.convert("RGB").save("pil24.pcx")
            im.convert("L").save("pil8.pcx")
            im.convert("P").save("pilp.pcx")
            im.convert("1").save("pil1.pcx")
        made += ["pil24.pcx", "pil8.pcx", "pilp.pcx", "pil1.pcx"]
        # netpbm: 24-bit and a 16-colour page of packed pixels.
        few = self.path("few.ppm")
        magick(colour, "-colors", "12", "-depth", "8", few)
        for name, args, src in (("nb24.pcx", ["-24bit"], colour), ("nb4.pcx", ["-packed"], few)):
            with open(src, "rb") as i, open(name, "wb") as o:
                subprocess.run(["ppmtopcx", *args], stdin=i, stdout=o, check=True,
                               stderr=subprocess.DEVNULL)
            made.append(name)
        for name in made:
            with self.subTest(name=name):
                run("extract", name, "--format", "pnm", "-o", name + ".pnm", check=0)
                ours = rgb_of(name + ".pnm")
                if name != "nb4.pcx":  # Pillow reads no 4-bit pages
                    self.assertEqual(ours, pillow_pages(name)[0][1])
                self.assertEqual(ours, netpbm_rgb(name))
                if name != "pil1.pcx":
                    # ImageMagick shows 1-bit pages with a black-and-white palette
                    # inverted, unlike Pillow and netpbm.
                    self.assertEqual(ours, rgb_of(name))

    def test_bilevel_pages_to_pbm_exact_bytes(self):
        # Pages whose lines hold exactly their pixels' bytes go to PBM in one pass,
        # the others through the pixels: the same bytes either way, whatever the
        # palette says white is, padding bits cleared, a run crossing a line end.
        def pcx(width, height, bpl, white_first, rows):
            h = bytearray(128)
            h[0:4] = bytes([0x0A, 5, 1, 1])
            h[8:12] = (width - 1).to_bytes(2, "little") + (height - 1).to_bytes(2, "little")
            h[16:19] = b"\xff\xff\xff" if white_first else b"\x00\x00\x00"
            h[19:22] = b"\x00\x00\x00" if white_first else b"\xff\xff\xff"
            h[65] = 1
            h[66:68] = bpl.to_bytes(2, "little")
            h[68] = 1
            data = bytearray()
            flat = b"".join(rows)
            # The first two rows' last byte and the next rows' first bytes as one run.
            for i, b in enumerate(flat):
                if i == bpl - 1 and flat[i:i + 3] == bytes([b]) * 3:
                    data += bytes([0xC3, b])
                elif bpl - 1 < i < bpl + 2 and flat[bpl - 1:bpl + 2] == bytes([flat[bpl - 1]]) * 3:
                    continue
                else:
                    data += bytes([0xC1, b]) if b >= 0xC0 else bytes([b])
            return bytes(h) + bytes(data)

        for width, bpl in ((13, 2), (16, 2), (12, 4), (1721, 216)):
            rows = [bytes(((x * 37 + y * 11) ^ 0x5A) & 0xFF for x in range(bpl)) for y in range(5)]
            rows[0] = rows[0][:-1] + b"\xc5"
            rows[1] = b"\xc5\xc5" + rows[1][2:]
            stride = (width + 7) // 8
            mask = 0xFF if width % 8 == 0 else (0xFF << (8 - width % 8)) & 0xFF
            for white_first in (False, True):
                with self.subTest(width=width, bpl=bpl, white_first=white_first):
                    name = f"p{width}-{int(white_first)}.pcx"
                    with open(name, "wb") as f:
                        f.write(pcx(width, len(rows), bpl, white_first, rows))
                    run("extract", name, "--format", "pnm", "-o", name + ".pbm", check=0)
                    want = b"P4\n%d %d\n" % (width, len(rows))
                    for r in rows:
                        line = bytearray(r[:stride] if white_first else bytes(~b & 0xFF for b in r[:stride]))
                        line[-1] &= mask
                        want += bytes(line)
                    with open(name + ".pbm", "rb") as f:
                        self.assertEqual(f.read(), want)

    def test_pages_and_patterns(self):
        run("create", "fax.dcx", *self.fax_pages(3), check=0)
        run("extract", "fax.dcx", "--pages", "3,1-2", "--format", "pcx", "-o", "p%d.pcx", check=0)
        self.assertEqual(identify_sizes("p3.pcx"), identify_sizes("fax.dcx")[2:3])
        run("extract", "fax.dcx", "--pages", "2-", "--format", "pnm", "-o", "q%02d.pbm", check=0)
        self.assertEqual([f for f in self.files() if f.startswith("q")], ["q02.pbm", "q03.pbm"])
        # Without --format the output name's extension picks the format.
        for name, magic in [("r%d.pbm", b"P4"), ("r%d.PCX", b"\x0a")]:
            run("extract", "fax.dcx", "--pages", "1", "-o", name, check=0)
            with open(name % 1, "rb") as f:
                self.assertEqual(f.read(len(magic)), magic, name)

    def test_standard_input_and_output(self):
        run("create", "fax.dcx", *self.fax_pages(2), check=0)
        with open("fax.dcx", "rb") as f:
            data = f.read()
        info = json.loads(run("info", "--json", "-", stdin=data, check=0).stdout)
        self.assertEqual(info[0]["page_count"], 2)
        out = run("extract", "-", "--pages", "2", "--format", "pnm", "-o", "-", stdin=data,
                  check=0).stdout
        run("extract", "fax.dcx", "--pages", "2", "--format", "pnm", "-o", "two.pbm", check=0)
        with open("two.pbm", "rb") as f:
            self.assertEqual(out, f.read())
        pcx = run("extract", "fax.dcx", "--pages", "1", "--format", "pcx", "-o", "-",
                  check=0).stdout
        with open("one.pcx", "wb") as f:
            f.write(pcx)
        self.assertEqual(pillow_pages("one.pcx"), pillow_pages("fax.dcx")[:1])
        with open(self.fax_pages(1)[0], "rb") as f:
            run("create", "piped.dcx", "-", stdin=f.read(), check=0)
        self.assertEqual(identify_sizes("piped.dcx"), [(200, 120)])

    def test_results_do_not_depend_on_the_number_of_threads(self):
        pages = self.fax_pages(3) + [self.colour_png("c1.ppm"), self.colour_png("c2.ppm", 33, 21)]
        for jobs in ("1", "8"):
            run("-j", jobs, "create", f"all{jobs}.dcx", *pages, "--type", "rgb", check=0)
            run("-j", jobs, "extract", f"all{jobs}.dcx", "--format", "pnm", "-o",
                f"x{jobs}-%d.pnm", check=0)
        with open("all1.dcx", "rb") as a, open("all8.dcx", "rb") as b:
            self.assertEqual(a.read(), b.read())
        for i in range(1, 6):
            with open(f"x1-{i}.pnm", "rb") as a, open(f"x8-{i}.pnm", "rb") as b:
                self.assertEqual(a.read(), b.read(), i)


class Urls(ToolTest):
    def test_reading_commands_take_http_urls(self):
        if RUNNER:
            self.skipTest("Wine's WinINet cannot position a download, which the driver needs")
        run("create", "fax.dcx", *self.fax_pages(2), check=0)
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=self.dir)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        url = f"http://127.0.0.1:{server.server_address[1]}/fax.dcx"
        info = json.loads(run("info", "--json", url, check=0).stdout)
        self.assertEqual((info[0]["document"], info[0]["page_count"]), (url, 2))
        run("extract", url, "--pages", "2", "--format", "pnm", "-o", "two.pbm", check=0)
        run("extract", "fax.dcx", "--pages", "2", "--format", "pnm", "-o", "local.pbm", check=0)
        with open("two.pbm", "rb") as a, open("local.pbm", "rb") as b:
            self.assertEqual(a.read(), b.read())
        p = run("info", url.replace("fax.dcx", "none.dcx"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("none.dcx: ", p.stderr.decode())


class ImageFormats(ToolTest):
    """PNG, TIFF and PDF, where this build has them."""

    def setUp(self):
        super().setUp()
        self.writes = run("formats", check=0).stdout.decode().split("extract writes: ")[1]
        self.writes = self.writes.split("\n")[0].split(", ")

    def need(self, fmt):
        if fmt not in self.writes:
            self.skipTest(f"this build writes no {fmt}")

    def test_png_pages(self):
        self.need("png")
        pages = self.fax_pages(2)
        colour = self.colour_png()
        run("create", "fax.dcx", *pages, "--dpi", "200", check=0)
        run("create", "colour.pcx", colour, "--type", "rgb", check=0)
        run("extract", "fax.dcx", "-o", "f%d.png", check=0)  # png is the default
        for i, page in enumerate(pages):
            with Image.open(f"f{i + 1}.png") as im:
                self.assertEqual(im.mode, "1")
                self.assertEqual(im.convert("RGB").tobytes(), rgb_of(page))
                self.assertEqual(tuple(round(v) for v in im.info["dpi"]), (200, 200))
        run("extract", "colour.pcx", "-o", "c.png", check=0)
        with Image.open("c.png") as im:
            self.assertEqual(im.convert("RGB").tobytes(), rgb_of(colour))
        # PNG in, a page out; and a multi-page TIFF in, every page out.
        run("create", "back.dcx", "f1.png", "f2.png", check=0)
        self.assertEqual([p for _, p in pillow_pages("back.dcx")],
                         [p for _, p in pillow_pages("fax.dcx")])

    def test_one_tiff_and_one_pdf_of_every_page(self):
        self.need("tiff")
        pages = self.fax_pages(3)
        run("create", "fax.dcx", *pages, "--dpi", "200", check=0)
        run("extract", "fax.dcx", "--format", "tiff", check=0)
        self.assertIn("fax.tiff", self.files())
        with Image.open("fax.tiff") as im:
            self.assertEqual(im.n_frames, 3)
            for i, page in enumerate(pages):
                im.seek(i)
                self.assertEqual(im.info.get("compression"), "group4")
                self.assertEqual(im.convert("RGB").tobytes(), rgb_of(page), i)
        run("create", "fromtiff.dcx", "fax.tiff", check=0)
        with open("fromtiff.dcx", "rb") as a, open("fax.dcx", "rb") as b:
            self.assertEqual(a.read(), b.read())
        if "pdf" in self.writes and shutil.which("pdfinfo"):
            run("extract", "fax.dcx", "--format", "pdf", "-o", "fax.pdf", check=0)
            info = subprocess.run(["pdfinfo", "fax.pdf"], capture_output=True, text=True,
                                  check=True).stdout
            self.assertRegex(info, r"Pages:\s+3\n")
            self.assertRegex(info, r"Page size:\s+72 x 43.2 pts")  # 200 x 120 at 200 dpi


class WriteCommands(ToolTest):
    def sizes_in_both_peers(self, path):
        sizes = identify_sizes(path)
        self.assertEqual([s for s, _ in pillow_pages(path)], sizes)
        return sizes

    def test_create_types(self):
        colour = self.colour_png()
        cases = [("auto", "auto.pcx", 8), ("rgb", "rgb.pcx", 24), ("gray", "gray.pcx", 8),
                 ("binary", "bin.pcx", 1), ("palette", "pal.pcx", 8)]
        for kind, name, depth in cases:
            with self.subTest(kind=kind):
                p = run("create", name, colour, "--type", kind)
                if kind == "palette" or kind == "auto":
                    # the blend has more than 256 colours: palette refuses, auto takes rgb
                    if kind == "palette":
                        self.assertEqual(p.returncode, 1)
                        self.assertIn("more than 256 colours", p.stderr.decode())
                        self.assertNotIn(name, self.files())
                        continue
                    depth = 24
                self.assertEqual(p.returncode, 0, p.stderr)
                page = json.loads(run("info", "--json", name, check=0).stdout)[0]["pages"][0]
                self.assertEqual(page["bits_per_sample"] * page["samples_per_pixel"], depth)
                if kind in ("auto", "rgb"):
                    self.assertEqual(rgb_of(name), rgb_of(colour))
                    self.assertEqual(pillow_pages(name)[0][1], rgb_of(colour))

    def test_a_dcx_refuses_pages_that_need_a_trailing_palette(self):
        gray = self.path("gray.pgm")
        magick("-size", "40x20", "gradient:", "-depth", "8", gray)
        p = run("create", "g.dcx", gray, "--type", "gray")
        self.assertEqual(p.returncode, 1)
        self.assertIn("trailing palette", p.stderr.decode())
        self.assertNotIn("g.dcx", self.files())
        run("create", "g.dcx", gray, "--type", "rgb", check=0)
        self.assertEqual(rgb_of("g.dcx"), rgb_of(gray))

    def test_edits_keep_the_pages_in_order(self):
        a, b, c = self.fax_pages(3)
        d = self.path("d.pbm")
        magick("-size", "64x32", "xc:black", d)
        run("create", "doc.dcx", a, check=0)
        run("append", "doc.dcx", b, c, check=0)            # a b c
        run("insert", "doc.dcx", "2", d, check=0)          # a d b c
        self.assertEqual(self.sizes_in_both_peers("doc.dcx"),
                         [(200, 120), (64, 32), (240, 130), (280, 140)])
        run("replace", "doc.dcx", "1", c, check=0)         # c d b c
        run("delete", "doc.dcx", "2,4", check=0)           # c b
        self.assertEqual(self.sizes_in_both_peers("doc.dcx"), [(280, 140), (240, 130)])
        pages = pillow_pages("doc.dcx")
        self.assertEqual(pages[0][1], rgb_of(c))
        self.assertEqual(pages[1][1], rgb_of(b))
        # A PCX file is replaced whole.
        run("create", "one.pcx", a, check=0)
        run("replace", "one.pcx", "1", d, check=0)
        self.assertEqual(self.sizes_in_both_peers("one.pcx"), [(64, 32)])
        before = os.path.getsize("one.pcx")
        run("create", "again.pcx", d, check=0)
        self.assertEqual(before, os.path.getsize("again.pcx"))

    def test_in_place_edits_match_the_default(self):
        a, b, c = self.fax_pages(3)
        d = self.path("d.pbm")
        magick("-size", "64x32", "xc:black", d)
        results = {}
        for mode, flags in (("aside", []), ("in_place", ["--in-place"])):
            name = f"{mode}.dcx"
            run("create", name, a, b, c, check=0)
            run("insert", *flags, name, "2", d, check=0)   # a d b c
            run("replace", *flags, name, "3", a, check=0)  # a d a c
            run("delete", *flags, name, "1", check=0)      # d a c
            run("append", *flags, name, b, check=0)        # d a c b
            results[mode] = pillow_pages(name)
        self.assertEqual([size for size, _ in results["aside"]],
                         [(64, 32), (200, 120), (280, 140), (240, 130)])
        self.assertEqual(results["aside"], results["in_place"])
        self.assertEqual(sorted(self.files()), sorted(
            ["aside.dcx", "in_place.dcx", "d.pbm", "in1.pbm", "in2.pbm", "in3.pbm"]))
        self.assertIn("--in-place", run("delete", "--help", check=0).stdout.decode())
        self.assertIn("crash", run("delete", "--help", check=0).stdout.decode())

    @unittest.skipIf(RUNNER or not hasattr(os, "setrlimit"), "file size limits of POSIX")
    def test_an_edit_without_room_for_the_copy_changes_nothing(self):
        import resource
        import signal
        run("create", "fax.dcx", *self.fax_pages(3), check=0)
        with open("fax.dcx", "rb") as f:
            before = f.read()

        def no_room():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(before) // 2, len(before) // 2))

        p = subprocess.run([TAVPCX, "delete", "fax.dcx", "1"], capture_output=True,
                           preexec_fn=no_room)
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr.decode(),
                         r"^tavpcx: fax\.dcx: (page \d+: )?the edited copy could not be written "
                         r"beside the document \(.*\); the document is unchanged \(-\d+\)\n")
        with open("fax.dcx", "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual([f for f in self.files() if f.startswith(".")], [])

    def test_merge_and_split(self):
        a, b, c = self.fax_pages(3)
        run("create", "ab.dcx", a, b, check=0)
        run("create", "c.pcx", c, check=0)
        run("merge", "all.dcx", "ab.dcx", "c.pcx", check=0)
        self.assertEqual(self.sizes_in_both_peers("all.dcx"),
                         [(200, 120), (240, 130), (280, 140)])
        run("split", "all.dcx", "-o", "s%d.pcx", check=0)
        for i, src in enumerate((a, b, c)):
            self.assertEqual(self.sizes_in_both_peers(f"s{i + 1}.pcx"), identify_sizes(src))
            self.assertEqual(pillow_pages(f"s{i + 1}.pcx")[0][1], rgb_of(src))
        colour = self.colour_png()
        run("create", "pal.pcx", colour, "--type", "binary", check=0)
        magick(colour, "-colors", "100", "-type", "palette", "im8.pcx")
        p = run("merge", "bad.dcx", "ab.dcx", "im8.pcx")
        self.assertEqual(p.returncode, 1)
        self.assertIn("im8.pcx: page 1:", p.stderr.decode())
        self.assertNotIn("bad.dcx", self.files())

    def test_formats(self):
        out = run("formats", check=0).stdout.decode()
        self.assertIn("Paintbrush (*.PCX)  *.pcx\n    Binary: RLE\n    8 bit Gray: RLE\n"
                      "    8 bit Palette: RLE\n    24 bit Color: RLE\n", out)
        self.assertIn("FAX (*.DCX)  *.dcx\n    Binary: RLE\n", out)


class Failures(ToolTest):
    def test_errors_name_the_document_and_page(self):
        run("create", "fax.dcx", *self.fax_pages(2), check=0)
        with open("text.pcx", "w") as f:
            f.write("not a picture\n" * 20)
        with open("plain", "w") as f:
            f.write("a file, where a folder is needed\n")
        cases = [
            (["info", "missing.dcx"], 1, "tavpcx: missing.dcx: no such file (-4515)\n"),
            (["info", "text.pcx"], 1, "tavpcx: text.pcx: a text file; tavpcx reads "),
            (["extract", "fax.dcx", "--pages", "3"], 1,
             "tavpcx: fax.dcx: page 3: no such page (the document has 2 pages)\n"),
            (["extract", "fax.dcx", "--pages", "1-x"], 2, "tavpcx: bad page list '1-x'"),
            (["extract", "fax.dcx", "--pages", "0"], 2, "tavpcx: bad page list '0'"),
            (["extract", "fax.dcx", "--format", "gif"], 2, "tavpcx: unknown format 'gif'"),
            (["frobnicate", "fax.dcx"], 2, "tavpcx: unknown command 'frobnicate'\n"),
            (["extract", "fax.dcx", "-o", "same.pnm", "--format", "pnm"], 2, "need %d"),
            (["extract", "fax.dcx", "-o", "x%s.pnm", "--format", "pnm"], 2, "bad output pattern"),
            (["extract", "fax.dcx", "--format", "pnm", "-o", "plain/p%d.pnm"], 1,
             "tavpcx: plain/p1.pnm: cannot create"),
            (["create", "plain/new.dcx", self.fax_pages(1)[0]], 1,
             "tavpcx: plain/new.dcx: no such folder: plain is a file (-4514)\n"),
            (["create", "two.pcx", *self.fax_pages(2)], 1, "a PCX file holds one page"),
            (["create", "x.dcx", "text.pcx"], 1, "tavpcx: text.pcx: a text file; tavpcx reads "),
            (["insert", "fax.dcx", "5", self.fax_pages(1)[0]], 1,
             "tavpcx: fax.dcx: page 5: cannot insert there"),
            (["replace", "fax.dcx", "3", self.fax_pages(1)[0]], 1,
             "tavpcx: fax.dcx: page 3: no such page"),
            (["delete", "fax.dcx", "1-2"], 1, "cannot delete every page"),
            (["delete", "fax.dcx", "2-1"], 2, "runs backwards"),
            (["delete", "missing.dcx", "1"], 1, "tavpcx: missing.dcx: no such file"),
            (["frobnicate"], 2, ""),
            (["info"], 2, ""),
        ]
        with open("fax.dcx", "rb") as f:
            original = f.read()
        for args, status, message in cases:
            with self.subTest(args=args):
                p = run(*args)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertIn(message, p.stderr.decode())
                self.assertNotIn(b"Traceback", p.stderr)
                self.assertNotIn(b"terminate", p.stderr)
        with open("fax.dcx", "rb") as f:
            self.assertEqual(f.read(), original, "failed edits leave the document as it was")
        self.assertFalse(os.path.exists("missing.dcx"))
        self.assertEqual([f for f in self.files() if f.startswith(".")], [], "no leftovers")

    def test_a_failed_extract_leaves_no_file(self):
        run("create", "fax.dcx", *self.fax_pages(3), check=0)
        with open("fax.dcx", "rb") as f:
            data = bytearray(f.read())
        # Page 3's header damaged: pages 1 and 2 extract, then the command fails.
        third = int.from_bytes(data[12:16], "little")
        data[third + 2] = 0
        with open("bad.dcx", "wb") as f:
            f.write(data)
        p = run("extract", "bad.dcx", "--format", "pnm", "-o", "b%d.pbm")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr.decode(), "tavpcx: bad.dcx: page 3: not a PCX header (-4453)\n")
        self.assertEqual([f for f in self.files() if f.startswith("b") and f != "bad.dcx"], [])
        self.assertEqual([f for f in self.files() if f.startswith(".")], [])

    def test_help_and_version(self):
        p = run("--help", check=0)
        self.assertIn("This build writes", p.stdout.decode())
        for command in ("info", "extract", "create", "append", "insert", "replace", "delete",
                        "merge", "split", "formats"):
            with self.subTest(command=command):
                self.assertEqual(run(command, "--help").returncode, 0)
        self.assertIn("formats of this build", run("extract", "--help").stdout.decode())
        self.assertRegex(run("--version", check=0).stdout.decode(), r"^tavpcx \d+\.\d+\.\d+")


if __name__ == "__main__":
    TAVPCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
