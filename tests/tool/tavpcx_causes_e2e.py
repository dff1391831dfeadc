"""The causes of failures as users of the installed tavpcx meet them: files and
folders they may not read, folders that do not exist, a read-only file
system, empty and cut documents. The cause is asserted, not the sentence.

Usage: tavpcx_causes_e2e.py PATH/TO/tavpcx [unittest options]
With TAVPCX_RUNNER set (cmake/wine-run for tavpcx.exe) the tool runs through
it; the cases that need another user or a mount are then skipped.
"""
import os
import shutil
import subprocess
import sys
import tempfile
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
    return subprocess.run([*RUNNER, TAVPCX, *map(str, args)], capture_output=True,
                          preexec_fn=as_nobody if user == "nobody" else None)


class Causes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavpcx_causes_")
        self.addCleanup(shutil.rmtree, self.dir)
        os.chmod(self.dir, 0o755)
        os.chdir(self.dir)
        Image.new("1", (64, 20), 1).save("white.png")
        Image.new("1", (64, 20), 0).save("black.png")
        p = run("create", "fax.dcx", "white.png", "black.png")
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
            (["create", "nofolder/x.dcx", "white.png"], "tavpcx: nofolder/x.dcx: no such folder"),
            (["info", "nofolder/x.dcx"], "tavpcx: nofolder/x.dcx: no such folder"),
            (["info", "missing.dcx"], "tavpcx: missing.dcx: no such file"),
            (["info", "."], "tavpcx: .: is a folder"),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                self.expect(args, cause)
        self.assertFalse(os.path.exists("nofolder"))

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
            (["create", "closed/new.dcx", "white.png"], "tavpcx: closed/new.dcx: permission denied"),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                told = self.expect(args, cause, user="nobody")
                self.assertNotIn("no such file", told)
        os.chmod("fax.dcx", 0o644)
        with open("fax.dcx", "rb") as f:
            self.assertEqual(f.read(), self.fax)

    @unittest.skipIf(RUNNER, "a mount namespace holds only Linux processes")
    def test_a_read_only_file_system_is_named(self):
        # A read-only tmpfs in a mount namespace of the test's own: nothing
        # outside sees it, and it goes away with the process.
        os.mkdir("ro")
        script = ('mount -t tmpfs -o ro,size=1m none ro || exit 77; '
                  'exec "$@"')
        p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", *RUNNER, TAVPCX,
                            "create", "ro/x.dcx", "white.png"], capture_output=True)
        if p.returncode == 77 or b"unshare failed" in p.stderr:
            self.skipTest("cannot mount a file system here: " + p.stderr.decode(errors="replace"))
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("tavpcx: ro/x.dcx: read-only file system", p.stderr.decode())


if __name__ == "__main__":
    TAVPCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
