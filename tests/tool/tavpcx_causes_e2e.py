"""The causes of failures as users of the installed tavpcx meet them: files and
folders they may not read, folders that do not exist, a read-only or full
file system, empty and cut documents; and pages of other writers, which the
tool once took as they were and damaged. The cause is asserted, not the
sentence.

Usage: tavpcx_causes_e2e.py PATH/TO/tavpcx [unittest options]
With TAVPCX_RUNNER set (cmake/wine-run for tavpcx.exe) the tool runs through
it; the cases that need another user or a mount are then skipped.
"""
import functools
import http.server
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

from PIL import Image

TAVPCX = None
RUNNER = [os.environ["TAVPCX_RUNNER"]] if os.environ.get("TAVPCX_RUNNER") else []
NOBODY = 65534


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def run(*args, user=None):
    # URLs leave nothing in the user's cache.
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(os.getcwd(), "cache"))
    return subprocess.run([*RUNNER, TAVPCX, *map(str, args)], capture_output=True, env=env,
                          preexec_fn=as_nobody if user == "nobody" else None)


class Causes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavpcx_causes_")
        self.addCleanup(shutil.rmtree, self.dir)
        os.chmod(self.dir, 0o755)
        os.chdir(self.dir)
        Image.new("1", (64, 20), 1).save("white.pbm")
        Image.new("1", (64, 20), 0).save("black.pbm")
        p = run("create", "fax.dcx", "white.pbm", "black.pbm")
        self.assertEqual(p.returncode, 0, p.stderr)
        with open("fax.dcx", "rb") as f:
            self.fax = f.read()

    def expect(self, args, cause, user=None):
        p = run(*args, user=user)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn(cause, p.stderr.decode(errors="replace"))
        return p.stderr.decode(errors="replace")

    def test_documents_that_cannot_be_read_say_why(self):
        with open("empty.dcx", "wb"):
            pass
        second = int.from_bytes(self.fax[8:12], "little")
        with open("cut.dcx", "wb") as f:
            f.write(self.fax[:second + 128 + 3])
        with open("nopages.dcx", "wb") as f:
            f.write(self.fax[:300])
        cases = [
            (["info", "empty.dcx"], "tavpcx: empty.dcx: empty file"),
            (["extract", "cut.dcx", "--format", "pnm", "-o", "p%d.pbm"],
             f"tavpcx: cut.dcx: page 2: truncated at byte {second + 131}"),
            (["info", "nopages.dcx"], "tavpcx: nopages.dcx: page 1: truncated at byte 300"),
            (["create", "nofolder/x.dcx", "white.pbm"], "tavpcx: nofolder/x.dcx: no such folder"),
            (["info", "nofolder/x.dcx"], "tavpcx: nofolder/x.dcx: no such folder"),
            (["info", "missing.dcx"], "tavpcx: missing.dcx: no such file"),
            (["info", "."], "tavpcx: .: is a folder"),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                self.expect(args, cause)
        self.assertFalse(os.path.exists("nofolder"))

    def test_files_of_other_kinds_are_named(self):
        Image.new("RGB", (20, 20), (200, 0, 0)).save("rgb.jpg")
        Image.new("RGB", (20, 20), (200, 0, 0)).save("x.bmp")
        Image.new("P", (20, 20)).save("x.gif")
        with open("notes.txt", "w") as f:
            f.write("a fax cover page\n")
        # A 16-colour EGA page: four planes of one bit, which the driver refuses.
        header = bytearray(128)
        header[0:4] = bytes([10, 5, 1, 1])
        header[8:12] = (15).to_bytes(2, "little") + (1).to_bytes(2, "little")
        header[65] = 4
        header[66:68] = (2).to_bytes(2, "little")
        with open("ega.pcx", "wb") as f:
            f.write(bytes(header) + bytes([0xC8, 0]) * 8)
        reads = "; tavpcx reads "
        cases = [
            (["info", "rgb.jpg"], "tavpcx: rgb.jpg: a JPEG file" + reads),
            (["create", "o.dcx", "x.bmp"], "tavpcx: x.bmp: a BMP file" + reads),
            (["create", "o.dcx", "x.gif"], "tavpcx: x.gif: a GIF file" + reads),
            (["info", "notes.txt"], "tavpcx: notes.txt: a text file" + reads),
            (["info", "ega.pcx"],
             "tavpcx: ega.pcx: 16-colour planar PCX (4 planes of 1 bit) is not supported"),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                self.expect(args, cause)
        self.assertFalse(os.path.exists("o.dcx"))

    def test_pages_of_other_writers_keep_their_pixels(self):
        # ImageMagick codes lines of the fewest bytes (13 for 13 pixels), the
        # driver's header says an even count: copied as stored, such pages
        # decoded skewed; they are coded again with the same pixels.
        def rgb(path):
            return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                                  capture_output=True).stdout
        subprocess.run(["convert", "-size", "13x5", "gradient:red-blue", "odd.pcx"], check=True)
        subprocess.run(["convert", "-size", "13x5", "xc:red", "-size", "13x5",
                        "gradient:blue-yellow", "odd.dcx"], check=True)
        second = rgb("odd.dcx[1]")
        p = run("create", "made.dcx", "odd.pcx")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(rgb("made.dcx"), rgb("odd.pcx"))
        p = run("delete", "odd.dcx", "1")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(rgb("odd.dcx"), second)

    @unittest.skipIf(RUNNER, "the system's WinINet does not say why an open failed")
    def test_urls_that_cannot_be_had_say_why(self):
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=self.dir)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        cases = [
            ([f"{base}/nothere.dcx"], "nothere.dcx: HTTP 404"),
            (["http://127.0.0.1:1/fax.dcx"], "tavpcx: http://127.0.0.1:1/fax.dcx: connection refused"),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                self.expect(["info", *args], cause)
        self.assertEqual(run("info", f"{base}/fax.dcx").returncode, 0)

    @unittest.skipIf(RUNNER, "Wine runs in root's prefix, which another user cannot start")
    @unittest.skipIf(os.geteuid() != 0, "needs root, to run the tool as another user")
    def test_what_the_user_may_not_read_is_permission_denied(self):
        os.mkdir("closed")
        shutil.copy("fax.dcx", "closed/fax.dcx")
        os.chmod("closed", 0o700)
        os.chmod("fax.dcx", 0)
        cases = [
            (["info", "fax.dcx"], "tavpcx: fax.dcx: permission denied"),
            (["extract", "closed/fax.dcx", "--format", "pnm", "-o", "p%d.pbm"],
             "tavpcx: closed/fax.dcx: permission denied"),
            (["create", "closed/new.dcx", "white.pbm"], "tavpcx: closed/new.dcx: permission denied"),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                told = self.expect(args, cause, user="nobody")
                self.assertNotIn("no such file", told)
        os.chmod("fax.dcx", 0o644)
        with open("fax.dcx", "rb") as f:
            self.assertEqual(f.read(), self.fax)

    @unittest.skipIf(RUNNER, "a mount namespace holds only Linux processes")
    def test_file_systems_that_refuse_say_why(self):
        # Small tmpfs mounts in a mount namespace of the test's own: nothing
        # outside sees them, and they go away with the process.
        rng = random.Random(7)
        noise = Image.new("1", (800, 800))
        noise.putdata([rng.randrange(2) * 255 for _ in range(800 * 800)])
        noise.save("noise.pbm")
        p = run("create", "noise.dcx", "noise.pbm", "noise.pbm")
        self.assertEqual(p.returncode, 0, p.stderr)
        os.mkdir("ro")
        os.mkdir("full")
        cases = [
            ("full", "-o size=64k", ["extract", "noise.dcx", "--format", "tiff", "-o", "full/x.tif"],
             "tavpcx: full/x.tif: disk full"),
            ("full", "-o size=64k", ["extract", "noise.dcx", "--format", "pdf", "-o", "full/x.pdf"],
             "tavpcx: full/x.pdf: disk full"),
            ("full", "-o size=64k", ["extract", "noise.dcx", "--pages", "1", "--format", "pnm",
                                     "-o", "full/x.pbm"], "tavpcx: full/x.pbm: cannot write (disk full)"),
            ("ro", "-o ro,size=1m", ["create", "ro/x.dcx", "white.pbm"],
             "tavpcx: ro/x.dcx: read-only file system"),
            ("full", "-o size=64k", ["create", "full/x.dcx", "noise.pbm"],
             "tavpcx: full/x.dcx: page 1: disk full"),
        ]
        for folder, options, args, cause in cases:
            with self.subTest(args=args):
                script = f"mount -t tmpfs {options} none {folder} || exit 77; exec \"$@\""
                p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", *RUNNER, TAVPCX,
                                    *args], capture_output=True)
                if p.returncode == 77 or b"unshare failed" in p.stderr:
                    self.skipTest("cannot mount a file system here: " +
                                  p.stderr.decode(errors="replace"))
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(cause, p.stderr.decode())

if __name__ == "__main__":
    TAVPCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
