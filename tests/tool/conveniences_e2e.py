"""End-to-end tests of the installed tavpcx as a user meets it: the words of its
command-line mistakes, info going on past failures, the names it makes, the
resolution of pages that store none, the page types it chooses and the notes
on what a conversion loses, and the help, manual page and completion.

Usage: conveniences_e2e.py PATH/TO/tavpcx [unittest options]
Run with Debian's python3 (/usr/bin/python3), which has Pillow. With
TAVPCX_RUNNER set (cmake/wine-run for tavpcx.exe) the tool runs through it.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tavpcx_e2e as base  # noqa: E402  (its helpers and its ToolTest)
from tavpcx_e2e import magick, rgb_of, run  # noqa: E402

RUNNER = base.RUNNER


def writes():
    out = run("formats", check=0).stdout.decode()
    return out.split("extract writes: ")[1].split("\n")[0].split(", ")


def pbm(path, w, h, shade=0):
    """A bilevel PBM with a black bar whose place depends on shade."""
    magick("-size", f"{w}x{h}", "xc:white", "-fill", "black", "-draw",
           f"rectangle {shade},{shade} {shade + 5},{h - 1}", path)
    return path


def info(*docs, check=0):
    p = run("info", "--json", *docs, check=check)
    return json.loads(p.stdout), p


class CommandLine(base.ToolTest):
    def test_page_numbers_resolutions_and_thresholds_in_the_users_words(self):
        page = pbm(self.path("p.pbm"), 16, 8)
        run("create", "doc.dcx", page, page, check=0)
        cases = [
            (["insert", "doc.dcx", "0", page], "page numbers start at 1"),
            (["replace", "doc.dcx", "0", page], "page numbers start at 1"),
            (["insert", "doc.dcx", "two", page], "'two' is no page number"),
            (["create", "x.dcx", page, "--dpi", "200y"], "--dpi takes a number, or X,Y"),
            (["create", "x.dcx", page, "--dpi", "0"], "--dpi takes a number, or X,Y"),
            (["append", "doc.dcx", page, "--dpi", "200,"], "--dpi takes a number, or X,Y"),
            (["extract", "doc.dcx", "--dpi", "x"], "--dpi takes a number, or X,Y"),
            (["create", "x.dcx", page, "--threshold", "256"],
             "--threshold takes a gray level from 1 to 255"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                p = run(*args)
                self.assertEqual(p.returncode, 2, p.stderr)
                err = p.stderr.decode()
                self.assertIn(words, err)
                self.assertNotIn("not in range", err)
        self.assertNotIn("x.dcx", self.files())

    def test_dpi_takes_x_and_y(self):
        page = pbm(self.path("p.pbm"), 16, 8)
        for i, text in enumerate(["200x100", "200,100", "204X196", "300"]):
            with self.subTest(dpi=text):
                run("create", f"d{i}.pcx", page, "--dpi", text, check=0)
                p = info(f"d{i}.pcx")[0][0]["pages"][0]
                expected = [int(v) for v in text.lower().replace(",", "x").split("x")]
                expected = expected * 2 if len(expected) == 1 else expected
                self.assertEqual([p["x_resolution"], p["y_resolution"]], expected)
        # And through an edit that takes the page from another document.
        run("create", "doc.dcx", page, check=0)
        run("append", "doc.dcx", "d0.pcx", "--dpi", "100,50", check=0)
        pages = info("doc.dcx")[0][0]["pages"]
        self.assertEqual([(q["x_resolution"], q["y_resolution"]) for q in pages],
                         [(None, None), (100, 50)])


class InfoGoesOn(base.ToolTest):
    def damaged(self, name, pages, bad):
        """A DCX document of `pages` pages whose page `bad` has a damaged header."""
        ins = [pbm(self.path(f"in{i}.pbm"), 16 + i, 8, i) for i in range(pages)]
        run("create", name, *ins, "--dpi", "200", check=0)
        with open(name, "rb") as f:
            data = bytearray(f.read())
        at = int.from_bytes(data[4 + 4 * (bad - 1):8 + 4 * (bad - 1)], "little")
        data[at + 2] = 0  # no PCX encoding
        with open(name, "wb") as f:
            f.write(data)

    def test_every_document_and_page_that_can_be_read_is_listed(self):
        self.damaged("bad.dcx", 8, 7)
        run("create", "good.pcx", pbm(self.path("g.pbm"), 30, 10), check=0)
        docs = ["missing.dcx", "bad.dcx", "good.pcx"]

        listing, p = info(*docs, check=1)
        err = p.stderr.decode().splitlines()
        self.assertEqual(len(err), 2, err)
        self.assertTrue(err[0].startswith("tavpcx: missing.dcx: "), err)
        self.assertTrue(err[1].startswith("tavpcx: bad.dcx: page 7: "), err)
        self.assertEqual([d["document"] for d in listing], docs)
        self.assertEqual(set(listing[0]), {"document", "error"})
        self.assertEqual(listing[0]["error"], err[0][len("tavpcx: missing.dcx: "):])
        bad = listing[1]
        self.assertEqual(bad["page_count"], 8)
        self.assertEqual([q["page"] for q in bad["pages"]], list(range(1, 9)))
        self.assertEqual(bad["pages"][6], {"page": 7, "error": err[1][len("tavpcx: bad.dcx: page 7: "):]})
        self.assertEqual([q["width"] for i, q in enumerate(bad["pages"]) if i != 6],
                         [16, 17, 18, 19, 20, 21, 23])
        self.assertEqual(listing[2]["pages"][0]["width"], 30)

        p = run("info", *docs)
        self.assertEqual(p.returncode, 1)
        out = p.stdout.decode()
        self.assertIn("bad.dcx: DCX, 8 pages\n", out)
        self.assertIn("  page 8: 23 x 8,", out)
        self.assertNotIn("page 7:", out)
        self.assertIn("good.pcx: PCX, 1 page\n", out)
        self.assertEqual(run("info", "good.pcx").returncode, 0)

    def test_values_of_unknown_resolution_colours_and_gray_pages(self):
        run("create", "fax.pcx", pbm(self.path("p.pbm"), 16, 8), check=0)  # PBM: no resolution
        gray = self.path("gray.pgm")
        magick("-size", "40x20", "gradient:", "-depth", "8", gray)
        few = self.path("few.ppm")
        magick("-size", "20x10", "xc:red", "-fill", "blue", "-draw", "rectangle 0,0 9,9",
               "-depth", "8", few)
        run("create", "gray.pcx", gray, "--type", "gray", check=0)
        run("create", "auto.pcx", gray, check=0)
        run("create", "pal.pcx", few, "--type", "palette", check=0)
        listing = info("fax.pcx", "gray.pcx", "auto.pcx", "pal.pcx")[0]
        fax, g, a, pal = (d["pages"][0] for d in listing)
        self.assertEqual((fax["x_resolution"], fax["y_resolution"]), (None, None))
        self.assertNotIn("colors", fax)
        self.assertEqual(fax["photometric"], "black-is-zero")
        self.assertEqual((g["photometric"], g["colors"]), ("gray", 256))
        self.assertEqual(a["photometric"], "gray")
        self.assertEqual((pal["photometric"], pal["colors"]), ("palette", 256))
        self.assertIn("8 bits x 1, gray,", run("info", "gray.pcx", check=0).stdout.decode())


class Names(base.ToolTest):
    def test_default_names_sort_in_page_order(self):
        ins = [pbm(self.path(f"in{i}.pbm"), 16 + i, 8, i % 8) for i in range(11)]
        run("create", "a.dcx", *ins, check=0)
        os.mkdir("split")
        os.mkdir("pnm")
        shutil.copy("a.dcx", "split/a.dcx")
        os.chdir("split")
        run("split", "a.dcx", check=0)
        names = sorted(glob.glob("a-*.pcx"))
        self.assertEqual(names, [f"a-{i:02d}.pcx" for i in range(1, 12)])
        # The shell's order is the page order again.
        run("merge", "back.dcx", *names, check=0)
        with open("a.dcx", "rb") as a, open("back.dcx", "rb") as b:
            self.assertEqual(a.read(), b.read())
        os.chdir(self.path("pnm"))
        run("extract", "../a.dcx", "--format", "pnm", "--pages", "2,11", check=0)
        self.assertEqual(sorted(os.listdir(".")), ["a-02.pnm", "a-11.pnm"])

        os.chdir(self.dir)
        run("create", "b.dcx", *ins[:3], check=0)
        run("split", "b.dcx", check=0)
        self.assertEqual(sorted(glob.glob("b-*")), ["b-1.pcx", "b-2.pcx", "b-3.pcx"])

    def test_only_a_pattern_the_user_gives_is_one(self):
        ins = [pbm(self.path(f"in{i}.pbm"), 16 + i, 8) for i in range(2)]
        run("create", "fax 100%.dcx", *ins, check=0)
        run("extract", "fax 100%.dcx", "--format", "pnm", check=0)
        run("split", "fax 100%.dcx", check=0)
        run("extract", "fax 100%.dcx", "--format", "pnm", "-o", "p%5d.pnm", check=0)
        run("extract", "fax 100%.dcx", "--format", "pnm", "-o", "q%3d%%.pnm", check=0)
        made = [f for f in self.files() if not f.startswith("in") and f != "fax 100%.dcx"]
        self.assertEqual(sorted(made), sorted([
            "fax 100%-1.pnm", "fax 100%-2.pnm", "fax 100%-1.pcx", "fax 100%-2.pcx",
            "p00001.pnm", "p00002.pnm", "q001%.pnm", "q002%.pnm"]))
        if "tiff" in writes():
            run("extract", "fax 100%.dcx", "--format", "tiff", check=0)
            self.assertIn("fax 100%.tiff", self.files())


class Resolution(base.ToolTest):
    def test_pages_without_a_stored_resolution(self):
        formats = writes()
        if "pdf" not in formats or not shutil.which("pdfinfo"):
            self.skipTest("this build writes no PDF, or there is no pdfinfo")
        pages = [pbm(self.path("fax.pbm"), 1728, 2200), pbm(self.path("std.pbm"), 1728, 1100),
                 pbm(self.path("odd.pbm"), 1000, 500)]
        run("create", "nodpi.dcx", *pages, check=0)  # PBM: no resolution stored

        def sizes(*args):
            run("extract", "nodpi.dcx", "--format", "pdf", "-o", "out.pdf", *args, check=0)
            out = subprocess.run(["pdfinfo", "-f", "1", "-l", "3", "out.pdf"], check=True,
                                 capture_output=True, text=True).stdout
            return [line.split(":", 1)[1].split("pts")[0].split() for line in out.splitlines()
                    if line.startswith("Page") and "size" in line]

        # 1728 is a fax width: 200 dpi, 100 dpi lengthwise for a standard-mode page;
        # other widths 72 dpi.
        self.assertEqual(sizes(), [["622.08", "x", "792"], ["622.08", "x", "792"],
                                   ["1000", "x", "500"]])
        self.assertEqual(sizes("--dpi", "144,72"),
                         [["864", "x", "2200"], ["864", "x", "1100"], ["500", "x", "500"]])
        run("create", "stored.dcx", pages[2], "--dpi", "100", check=0)
        run("extract", "stored.dcx", "--format", "pdf", "-o", "s.pdf", "--dpi", "300", check=0)
        out = subprocess.run(["pdfinfo", "s.pdf"], check=True, capture_output=True,
                             text=True).stdout
        self.assertRegex(out, r"Page size:\s+720 x 360 pts")  # the stored 100 dpi wins
        self.assertIn("1728", run("extract", "--help", check=0).stdout.decode())

    def test_png_pages_carry_the_fax_resolution(self):
        if "png" not in writes():
            self.skipTest("this build writes no PNG")
        run("create", "fax.dcx", pbm(self.path("fax.pbm"), 1728, 1100), check=0)
        run("extract", "fax.dcx", "-o", "fax.png", check=0)
        with Image.open("fax.png") as im:
            self.assertEqual(tuple(round(v) for v in im.info["dpi"]), (200, 100))

    def test_every_page_of_a_tiff_is_numbered(self):
        if "tiff" not in writes():
            self.skipTest("this build writes no TIFF")
        ins = [pbm(self.path(f"in{i}.pbm"), 16 + i, 8) for i in range(3)]
        run("create", "fax.dcx", *ins, check=0)
        run("extract", "fax.dcx", "--format", "tiff", "-o", "fax.tiff", check=0)
        with Image.open("fax.tiff") as im:
            numbers = []
            for i in range(im.n_frames):
                im.seek(i)
                numbers.append(im.tag_v2.get(297))
        self.assertEqual(numbers, [(0, 3), (1, 3), (2, 3)])
        if shutil.which("tiffinfo"):
            out = subprocess.run(["tiffinfo", "fax.tiff"], capture_output=True, text=True).stdout
            self.assertEqual(out.count("Page Number: "), 3, out)
            self.assertIn("Page Number: 2-3", out)


class PageTypes(base.ToolTest):
    def inputs(self):
        gray = self.path("gray.pgm")
        magick("-size", "40x20", "gradient:", "-depth", "8", gray)
        few = self.path("few.ppm")
        magick("-size", "20x10", "xc:red", "-fill", "blue", "-draw", "rectangle 0,0 9,9",
               "-depth", "8", few)
        return gray, few

    def test_auto_always_finds_a_type_a_dcx_holds(self):
        gray, few = self.inputs()
        ins = [gray, few]
        if "tiff" in writes():
            magick(few, "-type", "palette", self.path("pal.tiff"))
            ins.append(self.path("pal.tiff"))
        run("create", "pal.pcx", few, "--type", "palette", check=0)
        ins.append(self.path("pal.pcx"))  # an 8-bit PCX page: copied, it would need its palette
        bilevel = pbm(self.path("b.pbm"), 16, 8)
        p = run("create", "all.dcx", *ins, bilevel, check=0)
        err = p.stderr.decode()
        self.assertEqual(err.count("\n"), 1, err)
        self.assertIn("stored as rgb", err)
        pages = info("all.dcx")[0][0]["pages"]
        self.assertEqual([q["bits_per_sample"] * q["samples_per_pixel"] for q in pages],
                         [24] * len(ins) + [1])
        for i, src in enumerate(ins[:2]):
            self.assertEqual(rgb_of(f"all.dcx[{i}]"), rgb_of(src), src)
        # Appended to a DCX document, the same; and quiet with -q.
        p = run("-q", "append", "all.dcx", gray, check=0)
        self.assertEqual(p.stderr, b"")
        self.assertEqual(info("all.dcx")[0][0]["pages"][-1]["samples_per_pixel"], 3)
        # A PCX file keeps gray as gray, without a note.
        p = run("create", "g.pcx", gray, check=0)
        self.assertEqual(p.stderr, b"")
        self.assertEqual(info("g.pcx")[0][0]["pages"][0]["photometric"], "gray")

    def test_every_loss_is_noted_once(self):
        gray, few = self.inputs()
        deep = self.path("deep.pgm")
        magick("-size", "40x20", "gradient:", "-depth", "16", deep)
        colour = self.path("colour.ppm")
        magick("-size", "30x20", "gradient:red-blue", "-depth", "8", colour)
        bilevel = pbm(self.path("b.pbm"), 16, 8)
        cases = [  # inputs, output, options, the note
            ([deep, deep], "deep.dcx", ["--type", "rgb"], "16-bit samples scaled to 8 bits"),
            ([deep], "deep.pcx", [], "16-bit samples scaled to 8 bits"),
            ([colour], "gray.pcx", ["--type", "gray"], "colour converted to gray"),
            ([gray, colour], "bin.dcx", ["--type", "binary"],
             "by a threshold: levels from 128 up are white (--threshold N"),
            ([colour], "bin50.dcx", ["--type", "binary", "--threshold", "50"],
             "levels from 50 up"),
            ([gray], "g.pcx", ["--type", "gray"], None),
            ([few], "p.pcx", ["--type", "palette"], None),
            ([bilevel], "b.dcx", ["--type", "binary"], None),
            ([bilevel], "bg.pcx", ["--type", "gray"], None),
            ([few, gray], "rgb.dcx", ["--type", "rgb"], None),
        ]
        if "png" in writes():
            alpha = self.path("alpha.png")
            magick("-size", "20x10", "xc:none", "-fill", "red", "-draw", "rectangle 0,0 9,9",
                   alpha)
            cases.append(([alpha], "alpha.dcx", ["--type", "rgb"],
                          "transparency flattened onto white"))
        for ins, out, args, note in cases:
            with self.subTest(out=out):
                err = run("create", out, *ins, *args, check=0).stderr.decode()
                if note is None:
                    self.assertEqual(err, "")
                    continue
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("tavpcx: note: "), err)
                self.assertIn(note, err)
                self.assertEqual(run("-q", "create", "q-" + out, *ins, *args, check=0).stderr,
                                 b"")

    def test_the_threshold_decides_white(self):
        gray = self.path("ramp.pgm")
        magick("-size", "256x1", "gradient:black-white", "-depth", "8", gray)
        with Image.open(gray) as im:
            levels = list(im.tobytes())
        for threshold in (1, 100, 255):
            with self.subTest(threshold=threshold):
                run("-q", "create", "b.pcx", gray, "--type", "binary", "--threshold",
                    threshold, check=0)
                run("extract", "b.pcx", "--format", "pnm", "-o", "b.pbm", check=0)
                with Image.open("b.pbm") as im:
                    got = [1 if v else 0 for v in im.convert("L").tobytes()]
                self.assertEqual(got, [1 if v >= threshold else 0 for v in levels])

    def test_the_types_are_explained(self):
        text = run("create", "--help", check=0).stdout.decode()
        for words in ("binary: 1 bit", "by a threshold", "gray: 8-bit gray", "luminance",
                      "palette: 8 bits, up to 256 colours", "rgb: 24-bit colour",
                      "in a DCX document rgb", "--threshold"):
            self.assertIn(words, text)
        formats = run("formats", check=0).stdout.decode()
        self.assertIn("  DCX: binary, rgb, and 2- and 4-bit pages", formats)
        self.assertIn("no 8-bit gray or palette pages", formats)


class Help(base.ToolTest):
    def test_help_names_urls_the_cache_and_its_settings(self):
        text = run("--help", check=0).stdout.decode()
        for words in ("URL", "http://", "cache", "TAVINET_CACHE_MAX=0",
                      "TAVINET_CONNECT_TIMEOUT", "TAVINET_STALL_TIMEOUT", "TAVINET_CA_FILE",
                      "TAVINET_MAX_SIZE", "TAVINET_DEADLINE",
                      "~/.cache/tavinet"):
            self.assertIn(words, text)
        version = run("--version", check=0).stdout.decode()
        self.assertRegex(version, r"^tavpcx \d+\.\d+\.\d+\nlibraries: ")
        formats = writes()
        for fmt, library in (("png", "libspng "), ("tiff", "libtiff "), ("pdf", "qpdf ")):
            if fmt in formats:
                self.assertRegex(version, library + r"\d+\.\d+")
        if not RUNNER:
            self.assertRegex(version, r"libcurl \d+\.\d+")

    @unittest.skipIf(RUNNER, "the cross build writes no manual page")
    def test_man_page_and_completion_are_installed_from_the_option_tables(self):
        prefix = os.path.dirname(os.path.dirname(base.TAVPCX))
        man = os.path.join(prefix, "share", "man", "man1", "tavpcx.1")
        completion = os.path.join(prefix, "share", "bash-completion", "completions", "tavpcx")
        with open(man) as f:
            roff = f.read()
        self.assertTrue(roff.startswith(".TH TAVPCX 1 "), roff[:40])
        for section in ("NAME", "SYNOPSIS", "COMMANDS", "ENVIRONMENT", "EXIT STATUS"):
            self.assertIn(f"\n.SH {section}\n", roff)
        commands = ("info", "extract", "create", "append", "insert", "replace", "delete",
                    "merge", "split", "formats")
        for command in commands:
            with self.subTest(command=command):
                self.assertIn(f"\n.SS {command}", roff)
                helptext = run(command, "--help", check=0).stdout.decode()
                options = set(re.findall(r"--[a-z][a-z-]*", helptext)) - {"--help"}
                self.assertTrue(command in ("merge", "formats") or options, helptext)
                for name in options:
                    self.assertIn(name.replace("-", "\\-"), roff, command)
        if shutil.which("man"):
            page = subprocess.run(["man", "-l", man], capture_output=True, text=True,
                                  env={**os.environ, "MANWIDTH": "100", "PAGER": "cat"})
            self.assertEqual(page.returncode, 0, page.stderr)
            self.assertIn("TAVINET_CACHE_MAX", page.stdout)

        def complete(*words):
            line = " ".join(words)
            script = (f"source {completion}\nCOMP_WORDS=({line})\n"
                      f"COMP_CWORD={len(words) - 1}\n_tavpcx\n"
                      'printf "%s\\n" "${COMPREPLY[@]}"\n')
            out = subprocess.run(["bash", "-c", script], capture_output=True, text=True,
                                 check=True, cwd=self.dir)
            return out.stdout.split()

        self.assertEqual(complete("tavpcx", "cr"), ["create"])
        self.assertEqual(sorted(complete("tavpcx", "-j", "2", "create", "--t")),
                         ["--threshold", "--type"])
        self.assertEqual(complete("tavpcx", "create", "x.dcx", "--type", "p"), ["palette"])
        self.assertIn("--in-place", complete("tavpcx", "delete", "--"))
        pbm(self.path("fax.pbm"), 8, 8)
        self.assertEqual(complete("tavpcx", "create", "x.dcx", "fa"), ["fax.pbm"])
        self.assertEqual(complete("tavpcx", "create", "x.dcx", "--dpi", "fa"), [])


if __name__ == "__main__":
    base.TAVPCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
