"""End-to-end tests of tavpcx edits that meet other edits, other users and limits:
two tool processes racing on one document, a document held by another process,
a document this user may not write, and the page limit of a DCX document.

Usage: concurrency_e2e.py PATH/TO/tavpcx [unittest options]
Run with Debian's python3 (/usr/bin/python3), which has Pillow. With
TAVPCX_RUNNER set (cmake/wine-run for tavpcx.exe) the tool runs through it.
"""
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from PIL import Image

TAVPCX = None
RUNNER = [os.environ["TAVPCX_RUNNER"]] if os.environ.get("TAVPCX_RUNNER") else []
ON_WINE = bool(RUNNER)
BUSY = "is being edited by another process"


def command(*args):
    return [*RUNNER, TAVPCX, *map(str, args)]


def run(*args, preexec_fn=None):
    return subprocess.run(command(*args), capture_output=True, preexec_fn=preexec_fn)


def widths(path):
    """The width of every page as Pillow decodes the document: which pages it holds."""
    out = []
    with Image.open(path) as im:
        for i in range(im.n_frames):
            im.seek(i)
            im.load()
            out.append(im.size[0])
    return out


def read(path):
    with open(path, "rb") as f:
        return f.read()


class EditTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavpcx_concurrency_")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def page(self, width):
        """A one-page bilevel image known by its width."""
        name = self.path(f"w{width}.pbm")
        if not os.path.exists(name):
            im = Image.new("1", (width, 12), 1)
            for x in range(0, width, 3):
                im.putpixel((x, x % 12), 0)
            im.save(name)
        return name

    def document(self, name, page_widths):
        path = self.path(name)
        p = run("create", path, *[self.page(w) for w in page_widths])
        self.assertEqual(p.returncode, 0, p.stderr)
        return path


# The edits of the races, and what each does to the list of page widths (None:
# it cannot apply to that document).
def appending(width):
    return (["append", None, width], lambda pages: pages + [width])


def deleting(number):
    return (["delete", None, str(number)],
            lambda pages: pages[:number - 1] + pages[number:] if number <= len(pages) else None)


class Races(EditTest):
    ROUNDS = 6 if ON_WINE else 16

    def race(self, first, second):
        start = list(range(100, 110))
        seen = {"both": 0, "one": 0}
        for round in range(self.ROUNDS):
            # Half the rounds give up at once, so that the refusal is met too.
            wait = ["--wait", "0"] if round % 2 else []
            pair = (first, second) if round % 4 < 2 else (second, first)
            path = self.document(f"race{round}.dcx", start)
            procs = []
            for args, _ in pair:
                args = [a if a is not None else path for a in args]
                if args[0] == "append":
                    args[2] = self.page(args[2])
                procs.append(subprocess.Popen(command(*wait, *args), stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE))
            results = [(p.wait(), p.stderr.read().decode(errors="replace")) for p in procs]
            for p in procs:
                p.stdout.close()
                p.stderr.close()
            got = widths(path)
            (ra, ea), (rb, eb) = results
            fa, fb = pair[0][1], pair[1][1]
            where = f"round {round}: exits {ra}, {rb}; {ea!r} {eb!r}; pages {got}"
            if ra == 0 and rb == 0:
                seen["both"] += 1
                orders = []
                for f, g in ((fa, fb), (fb, fa)):
                    once = f(start)
                    twice = g(once) if once is not None else None
                    if twice is not None:
                        orders.append(twice)
                self.assertIn(got, orders, where)
            else:
                self.assertTrue(ra == 0 or rb == 0, where)
                seen["one"] += 1
                failed_error = ea if ra else eb
                done = fb if ra else fa
                failed = fa if ra else fb
                self.assertEqual(got, done(start), where)
                # Refused as busy, or (after the other's edit) as no longer
                # applicable; never silently.
                if BUSY not in failed_error:
                    self.assertIsNone(failed(done(start)), where)
                    self.assertIn("no such page", failed_error, where)
        return seen

    def test_two_appends(self):
        seen = self.race(appending(300), appending(400))
        self.assertGreater(seen["both"], 0)

    def test_two_deletes(self):
        self.race(deleting(1), deleting(1))
        self.race(deleting(1), deleting(10))

    def test_an_append_and_a_delete(self):
        self.race(appending(300), deleting(1))


@unittest.skipIf(ON_WINE, "Wine's LockFileEx does not see the flock(2) locks of Linux processes")
class HeldDocument(EditTest):
    def test_an_edit_waits_for_the_holder_or_gives_up_saying_why(self):
        path = self.document("held.dcx", [100, 101])
        before = read(path)
        with open(path, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            for args in (["append", path, self.page(300)], ["delete", path, "1"],
                         ["delete", "--in-place", path, "1"], ["info", path]):
                p = run("--wait", "0", *args)
                self.assertEqual(p.returncode, 1, args)
                self.assertIn(f"{path}: the document {BUSY}", p.stderr.decode(), args)
            p = run("--wait", "0.2", "append", path, self.page(300))
            self.assertIn(f"{BUSY} (waited 0.2 s)", p.stderr.decode())
            self.assertEqual(read(path), before)
            threading.Timer(0.3, lambda: fcntl.flock(held, fcntl.LOCK_UN)).start()
            p = run("--wait", "600", "append", path, self.page(300))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(widths(path), [100, 101, 300])

    def test_an_edit_waits_for_readers(self):
        path = self.document("read.dcx", [100, 101])
        with open(path, "rb") as reader:
            fcntl.flock(reader, fcntl.LOCK_SH)
            p = run("--wait", "0", "info", path)
            self.assertEqual(p.returncode, 0, p.stderr)
            p = run("--wait", "0", "delete", path, "1")
            self.assertEqual(p.returncode, 1)
            self.assertIn("the document is open in another process", p.stderr.decode())
        self.assertEqual(widths(path), [100, 101])


@unittest.skipIf(ON_WINE, "Wine runs as the user that owns its prefix, so no user is dropped to")
@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                     "needs root, to make another user's file and drop to a user")
class ReadOnlyDocument(EditTest):
    NOBODY = 65534

    def as_nobody(self):
        os.setgid(self.NOBODY)
        os.setgroups([])
        os.setuid(self.NOBODY)

    def test_a_document_this_user_may_not_write_is_refused_and_left_alone(self):
        os.chmod(self.dir, 0o777)
        # Another user's file, and one's own without write permission.
        for owner, mode in ((0, 0o644), (self.NOBODY, 0o444)):
            for args in (["delete", "{}", "1"], ["delete", "--in-place", "{}", "1"],
                         ["append", "{}", self.page(300)], ["replace", "{}", "1", self.page(300)]):
                path = self.document("fax.dcx", [100, 101, 102])
                os.chown(path, owner, owner)
                os.chmod(path, mode)
                before = read(path)
                args = [path if a == "{}" else a for a in args]
                p = run(*args, preexec_fn=self.as_nobody)
                self.assertEqual(p.returncode, 1, (owner, args, p.stderr))
                self.assertIn(f"{path}: permission denied (read-only)", p.stderr.decode(), args)
                self.assertEqual(read(path), before)
                self.assertEqual(os.stat(path).st_mode & 0o7777, mode)
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if not n.endswith(".pbm")),
                                 ["fax.dcx"])
                os.remove(path)


class PageLimit(EditTest):
    def test_an_append_beyond_the_limit_is_refused_before_anything_is_written(self):
        # 1020 pages, assembled here: the directory of 1024 slots, then the
        # same small PCX page again and again.
        Image.open(self.page(16)).save(self.path("page.pcx"))
        page = read(self.path("page.pcx"))
        count = 1020
        offsets = [4100 + i * len(page) for i in range(count)] + [0] * (1024 - count)
        path = self.path("fax.dcx")
        with open(path, "wb") as f:
            f.write(struct.pack("<I", 987654321) + struct.pack("<1024I", *offsets))
            f.write(page * count)
        before = read(path)
        ten = [self.page(300 + i) for i in range(10)]
        for extra in ([], ["--in-place"]):
            p = run("append", *extra, path, *ten)
            self.assertEqual(p.returncode, 1, extra)
            self.assertIn(f"{path}: a DCX document holds at most 1024 pages: it has 1020",
                          p.stderr.decode(), extra)
            self.assertEqual(read(path), before, extra)
        p = run("append", path, *ten[:4])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(widths(path), [16] * 1020 + [300, 301, 302, 303])


if __name__ == "__main__":
    TAVPCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
