"""The TIFF and PDF module of tavpcx: loaded only when a run meets TIFF or PDF, found
beside the tool or in its install, and a clear image error where it is missing.

Usage: module_e2e.py BUILT/tavpcx INSTALLED/tavpcx [unittest options]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILT = INSTALLED = None
MODULE = "tavpcx_imageio_tiffpdf.so"
# A 16 x 2 bilevel picture.
PBM = b"P4\n16 2\n\xff\x00\x0f\xf0"
# The same picture as an uncompressed little-endian TIFF: 8 tags, one strip.
TIFF = (b"II*\x00\x08\x00\x00\x00" + b"\x08\x00" +
        b"".join(tag.to_bytes(2, "little") + kind.to_bytes(2, "little") +
                 (1).to_bytes(4, "little") + value.to_bytes(4, "little")
                 for tag, kind, value in ((256, 3, 16), (257, 3, 2), (258, 3, 1), (259, 3, 1),
                                          (262, 3, 0), (273, 4, 110), (278, 3, 2),
                                          (279, 4, 4))) +
        b"\x00\x00\x00\x00" + b"\x00\xff\xf0\x0f")


def run(tool, *args, env=None):
    return subprocess.run([tool, *args], capture_output=True, env=env)


class Module(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.pbm = os.path.join(self.dir, "a.pbm")
        self.tif = os.path.join(self.dir, "a.tif")
        self.dcx = os.path.join(self.dir, "doc.dcx")
        with open(self.pbm, "wb") as f:
            f.write(PBM)
        with open(self.tif, "wb") as f:
            f.write(TIFF)
        p = run(INSTALLED, "create", self.dcx, self.pbm, self.pbm)
        self.assertEqual(p.returncode, 0, p.stderr)

    def loaded(self, *args):
        """The shared objects the dynamic loader opened for a run of the installed tool."""
        env = dict(os.environ, LD_DEBUG="libs")
        p = run(INSTALLED, *args, env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        return [line.split("calling init: ", 1)[1] for line in p.stderr.decode().splitlines()
                if "calling init: " in line]

    def test_the_tool_links_neither_libtiff_nor_qpdf(self):
        dynamic = subprocess.run(["readelf", "-d", BUILT], capture_output=True, check=True,
                                 text=True).stdout
        needed = [line for line in dynamic.splitlines() if "(NEEDED)" in line]
        self.assertTrue(any("libtavdoc" in line for line in needed), dynamic)
        for library in ("libtiff", "libqpdf", "libgnutls", MODULE):
            self.assertFalse(any(library in line for line in needed), library)

    def test_only_tiff_and_pdf_runs_load_the_module(self):
        for args in (["info", self.dcx], ["extract", self.dcx, "--format", "pnm", "-o",
                                          os.path.join(self.dir, "p%d.pnm")]):
            objects = self.loaded(*args)
            self.assertTrue(any("libtavdoc" in o for o in objects), objects)
            for library in ("libtiff", "libqpdf", "libgnutls", MODULE):
                self.assertFalse(any(library in o for o in objects), (args, library))
        module = os.path.join(os.path.dirname(os.path.dirname(INSTALLED)), "lib", "tavpcx",
                              MODULE)
        for args in (["create", os.path.join(self.dir, "t.dcx"), self.tif],
                     ["extract", self.dcx, "--pages", "1", "-o",
                      os.path.join(self.dir, "p.pdf")],
                     ["--version"]):
            objects = self.loaded(*args)
            for library in ("libtiff", "libqpdf", MODULE):
                self.assertTrue(any(library in o for o in objects), (args, library))
            self.assertTrue(any(os.path.realpath(o) == os.path.realpath(module)
                                for o in objects), (args, objects))
        version = run(INSTALLED, "--version").stdout.decode()
        self.assertRegex(version, r"libtiff \d+\.\d+\.\d+, qpdf \d+\.\d+")

    def test_a_tool_without_its_module_fails_tiff_and_pdf_with_the_reason(self):
        lone = os.path.join(self.dir, "lone")
        os.mkdir(lone)
        tool = shutil.copy(BUILT, lone)
        reason = (f"TIFF and PDF need {MODULE}, which could not be loaded: "
                  f"{lone}/{MODULE}: cannot open shared object file: No such file or directory; "
                  f"{lone}/../lib/tavpcx/{MODULE}: cannot open shared object file: "
                  "No such file or directory")
        # A damaged TIFF with the module sets the exit code of an image error.
        damaged = os.path.join(self.dir, "cut.tif")
        with open(damaged, "wb") as f:
            f.write(TIFF[:20])
        image_error = run(BUILT, "create", os.path.join(self.dir, "c.dcx"), damaged)
        self.assertNotEqual(image_error.returncode, 0)
        out = os.path.join(self.dir, "p.tif")
        for args, name in ((["create", os.path.join(self.dir, "t.dcx"), self.tif], self.tif),
                           (["extract", self.dcx, "--pages", "1", "-o", out], out)):
            p = run(tool, *args)
            self.assertEqual(p.returncode, image_error.returncode, p.stderr)
            self.assertEqual(p.stderr.decode(), f"tavpcx: {name}: {reason}\n")
            self.assertFalse(os.path.exists(os.path.join(self.dir, "t.dcx")))
        self.assertFalse(os.path.exists(out))
        # What does not need the module still works, and the build's formats are still listed.
        p = run(tool, "info", self.dcx)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"DCX, 2 pages", p.stdout)
        self.assertIn(b"writes png, pnm, tiff, pdf", run(tool, "--help").stdout)
        self.assertIn(f"no TIFF or PDF ({reason})", run(tool, "--version").stdout.decode())


if __name__ == "__main__":
    BUILT, INSTALLED = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main()
