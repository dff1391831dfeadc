"""End-to-end tests of what the installed tavpcx does with its outputs: an output never
replaces an input, '-' is standard output, temporary files are private and unguessable,
signals leave nothing behind and never a broken document, leftovers of dead processes go.

Usage: tavpcx_outputs_e2e.py PATH/TO/tavpcx [unittest options]
Run with Debian's python3. With TAVPCX_RUNNER set (cmake/wine-run for tavpcx.exe) the tool
runs through it, and the cases that need POSIX signals, users or pids are skipped.
"""
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

TAVPCX = None
RUNNER = [os.environ["TAVPCX_RUNNER"]] if os.environ.get("TAVPCX_RUNNER") else []
UNDER_WINE = bool(RUNNER)
NOBODY = 65534

DCX_MAGIC = b"\xb1\x68\xde\x3a"
TEMPORARY = re.compile(r"^\.(?P<out>.+)\.tavpcx-(?P<pid>\d+)-[0-9a-f]{16}\.tmp$")


def command(*args):
    return [*RUNNER, TAVPCX, *map(str, args)]


def run(*args, stdin=None, env=None, **kw):
    return subprocess.run(command(*args), input=stdin, capture_output=True,
                          env=None if env is None else {**os.environ, **env}, **kw)


def pbm(width, height, variant):
    """A raw PBM of a pattern that differs per variant."""
    row = (width + 7) // 8
    data = bytes(((x * 7 + y * 13 + variant * 31) ^ (x >> 2)) & 0xFF
                 for y in range(height) for x in range(row))
    return b"P4\n%d %d\n" % (width, height) + data


def pbm_data(blob):
    """The sizes and pixel rows of a raw PBM (header forms vary between writers)."""
    m = re.match(rb"P4\s+(\d+)\s+(\d+)\s", blob)
    if not m:
        raise AssertionError(f"not a raw PBM: {blob[:16]!r}")
    return int(m.group(1)), int(m.group(2)), blob[m.end():]


def snapshot(folder):
    """Every entry of a folder: bytes of files, targets of links."""
    out = {}
    for name in sorted(os.listdir(folder)):
        p = os.path.join(folder, name)
        if os.path.islink(p):
            out[name] = ("link", os.readlink(p))
        elif os.path.isfile(p):
            with open(p, "rb") as f:
                out[name] = ("file", f.read())
    return out


def writes():
    """The formats extract writes in this build."""
    out = subprocess.run(command("formats"), capture_output=True, text=True, check=True).stdout
    line = next(l for l in out.splitlines() if "extract writes:" in l)
    return [f.strip() for f in line.split(":", 1)[1].split(",")]


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavpcx_outputs_")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.chdir(self.dir)

    def write(self, name, data):
        with open(name, "wb") as f:
            f.write(data)
        return name

    def read(self, name):
        with open(name, "rb") as f:
            return f.read()

    def tool(self, *args, code=0, **kw):
        p = run(*args, **kw)
        self.assertEqual(p.returncode, code,
                         f"tavpcx {' '.join(map(str, args))}: {p.stderr.decode(errors='replace')}")
        return p

    def documents(self):
        """a.pbm, b.pbm; s.dcx (3 pages), one.pcx."""
        self.write("a.pbm", pbm(64, 40, 1))
        self.write("b.pbm", pbm(90, 33, 2))
        self.tool("create", "s.dcx", "a.pbm", "b.pbm", "a.pbm")
        self.tool("create", "one.pcx", "b.pbm")

    def need_posix(self):
        if UNDER_WINE:
            self.skipTest("POSIX signals, users and pids: the Windows build is run under Wine")

    def need_root(self):
        self.need_posix()
        if os.geteuid() != 0:
            self.skipTest("needs root to act as a second user")


class OutputsNeverReplaceInputs(Case):
    def test_an_output_that_is_an_input_is_refused_and_nothing_changes(self):
        self.documents()
        os.symlink("s.dcx", "link.dcx")
        os.link("s.dcx", "hard.dcx")
        os.symlink("one.pcx", "link.pcx")
        before = snapshot(self.dir)
        for args in [
            ["extract", "s.dcx", "--pages", "1", "-o", "s.dcx", "--format", "pcx"],
            ["extract", "s.dcx", "--pages", "1", "-o", "link.dcx", "--format", "pcx"],
            ["extract", "s.dcx", "--pages", "1", "-o", "hard.dcx", "--format", "pcx"],
            *([["extract", "s.dcx", "-o", "hard.dcx", "--format", "tiff"]]
              if "tiff" in writes() else []),
            ["create", "--kind", "pcx", "a.pbm", "a.pbm"],
            ["create", "one.pcx", "one.pcx"],
            ["create", "link.dcx", "a.pbm", "s.dcx"],
            ["create", "hard.dcx", "s.dcx", "b.pbm"],
            ["merge", "s.dcx", "one.pcx", "s.dcx"],
            ["merge", "link.dcx", "s.dcx"],
            ["merge", "hard.dcx", "one.pcx", "s.dcx"],
            ["split", "one.pcx", "-o", "one.pcx"],
            ["split", "link.pcx", "-o", "one.pcx"],
            ["append", "s.dcx", "hard.dcx"],
            ["insert", "s.dcx", "1", "link.dcx"],
            ["replace", "one.pcx", "1", "link.pcx"],
        ]:
            with self.subTest(args=args):
                p = self.tool(*args, code=1)
                self.assertIn("this output is the input", p.stderr.decode())
                self.assertEqual(snapshot(self.dir), before)


class OutputNames(Case):
    def test_an_extension_that_names_no_format_needs_format(self):
        self.documents()
        p = self.tool("extract", "s.dcx", "--pages", "1", "-o", "x.jpg", code=2)
        self.assertIn("'.jpg' names no format", p.stderr.decode())
        self.assertFalse(os.path.exists("x.jpg"))
        self.tool("extract", "s.dcx", "--pages", "1", "-o", "x.jpg", "--format", "pnm")
        self.assertEqual(pbm_data(self.read("x.jpg"))[:2], (64, 40))
        before = snapshot(self.dir)
        for args, message in [
            (["create", "o.png", "a.pbm"], "name the output .pcx or .dcx"),
            (["create", "o.dcx", "--kind", "pcx", "a.pbm"], "the name says .dcx and --kind pcx"),
            (["merge", "o.pcx", "s.dcx"], "merge writes a DCX document"),
            (["split", "s.dcx", "-o", "-"], "-o - writes one file"),
        ]:
            with self.subTest(args=args):
                p = self.tool(*args, code=2)
                self.assertIn(message, p.stderr.decode())
                self.assertEqual(p.stdout, b"")
                self.assertEqual(snapshot(self.dir), before)

    def test_dash_is_standard_output_and_needs_no_temporary_file(self):
        self.documents()
        # A TMPDIR that is no folder: anything staged there would fail. (Wine needs its
        # own TMPDIR.)
        self.write("not-a-folder", b"")
        env = {} if UNDER_WINE else {"TMPDIR": os.path.join(self.dir, "not-a-folder")}
        for to_stdout, to_file, name in [
            (["create", "-", "a.pbm", "b.pbm"], ["create", "r.dcx", "a.pbm", "b.pbm"], "r.dcx"),
            (["create", "--kind", "pcx", "-", "b.pbm"], ["create", "r.pcx", "b.pbm"], "r.pcx"),
            (["create", "--kind", "dcx", "-", "b.pbm"], ["create", "r1.dcx", "b.pbm"], "r1.dcx"),
            (["merge", "-", "one.pcx", "s.dcx"], ["merge", "m.dcx", "one.pcx", "s.dcx"], "m.dcx"),
            (["split", "one.pcx", "-o", "-"], ["split", "one.pcx", "-o", "p.pcx"], "p.pcx"),
            (["extract", "s.dcx", "--pages", "2", "--format", "pcx", "-o", "-"],
             ["extract", "s.dcx", "--pages", "2", "--format", "pcx", "-o", "e.pcx"], "e.pcx"),
        ]:
            with self.subTest(args=to_stdout):
                self.tool(*to_file)
                before = set(os.listdir(self.dir))
                out = self.tool(*to_stdout, env=env).stdout
                self.assertEqual(out, self.read(name))
                self.assertEqual(set(os.listdir(self.dir)), before)
        self.assertEqual(self.read("r.dcx")[:4], DCX_MAGIC)


class Temporaries(Case):
    def test_outputs_get_the_mode_of_a_new_file(self):
        self.need_posix()
        self.documents()
        for args, name in [
            (["create", "c.dcx", "a.pbm"], "c.dcx"),
            (["extract", "s.dcx", "--pages", "1", "-o", "e.pbm"], "e.pbm"),
            (["extract", "s.dcx", "--format", "tiff", "-o", "e.tiff"], "e.tiff"),
            (["extract", "s.dcx", "--format", "pdf", "-o", "e.pdf"], "e.pdf"),
            (["split", "one.pcx", "-o", "p.pcx"], "p.pcx"),
        ]:
            with self.subTest(args=args):
                p = subprocess.run(command(*args), capture_output=True,
                                   preexec_fn=lambda: os.umask(0o027))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(stat.S_IMODE(os.stat(name).st_mode), 0o640)

    def test_pages_written_by_the_workers_go_only_when_every_page_is_written(self):
        """The workers write their pages' files as they code them: a page that cannot be
        written fails the command with its own cause, in page order, and removes the files
        of the pages after it, which are already written."""
        for page in range(1, 9):
            self.write(f"p{page}.pbm", pbm(64 + 8 * page, 40, page))
        self.tool("create", "eight.dcx", *[f"p{page}.pbm" for page in range(1, 9)])
        for folder in (1, 3, 4, 5, 6, 7, 8):
            os.mkdir(f"d{folder}")
        for fmt, ext in [("pnm", "pbm"), ("png", "png")]:
            if fmt not in writes():
                continue
            for jobs in ("1", "4"):
                with self.subTest(format=fmt, jobs=jobs):
                    p = self.tool("-j", jobs, "extract", "eight.dcx", "--format", fmt,
                                  "-o", f"d%d/page.{ext}", code=1)
                    self.assertRegex(p.stderr.decode(),
                                     rf"^tavpcx: d2/page\.{ext}: cannot create \(.+\)\n$")
                    for folder in (1, 3, 4, 5, 6, 7, 8):
                        self.assertEqual(os.listdir(f"d{folder}"), [], f"d{folder}")
        os.mkdir("d2")
        self.tool("-j", "4", "extract", "eight.dcx", "--format", "pnm", "-o", "d%d/page.pbm")
        for page in range(1, 9):
            self.assertEqual(self.read(f"d{page}/page.pbm"), self.read(f"p{page}.pbm"))

    def test_outputs_waiting_for_the_commit_hold_no_descriptor_each(self):
        """More outputs than the process may have open files: every one is written and goes
        into place."""
        self.need_posix()
        import resource
        self.write("a.pbm", pbm(64, 40, 1))
        self.write("b.pbm", pbm(90, 33, 2))
        self.tool("create", "many.dcx", *["a.pbm", "b.pbm"] * 40)
        for args, ext in [
            (["extract", "many.dcx", "--format", "pnm", "-o", "o/p%d.pbm"], "pbm"),
            (["extract", "many.dcx", "--format", "pcx", "-o", "o/p%d.pcx"], "pcx"),
            (["split", "many.dcx", "-o", "o/p%d.pcx"], "pcx"),
        ]:
            with self.subTest(args=args):
                shutil.rmtree("o", True)
                os.mkdir("o")
                p = subprocess.run(command(*args), capture_output=True,
                                   preexec_fn=lambda: resource.setrlimit(
                                       resource.RLIMIT_NOFILE, (32, 32)))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(sorted(os.listdir("o")),
                                 sorted(f"p{n}.{ext}" for n in range(1, 81)))
                for n in (1, 2, 80):
                    self.assertEqual(stat.S_IMODE(os.stat(f"o/p{n}.{ext}").st_mode),
                                     0o666 & ~self.umask())
                if ext == "pbm":
                    self.assertEqual(self.read("o/p79.pbm"), self.read("a.pbm"))
                    self.assertEqual(pbm_data(self.read("o/p80.pbm"))[:2], (90, 33))

    def umask(self):
        mask = os.umask(0)
        os.umask(mask)
        return mask

    def test_names_planted_at_predictable_temporary_names_are_left_alone(self):
        """Another user who may write the folder plants links to a root file and files of
        their own at the names a temporary could take; nothing of theirs is written or moved,
        and the output is the tool's own."""
        self.need_root()
        self.documents()
        os.chmod(self.dir, 0o755)
        shared = os.path.join(self.dir, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        victim = self.write(os.path.join(self.dir, "victim.conf"), b"root's own\n")
        self.tool("create", "ref.dcx", "a.pbm", "b.pbm")
        self.tool("extract", "s.dcx", "--pages", "1", "--format", "pnm", "-o", "ref.pbm")
        reference = {"out.dcx": self.read("ref.dcx"), "page-1.pbm": self.read("ref.pbm")}
        with open("/proc/sys/kernel/ns_last_pid") as f:
            last = int(f.read())
        plant = ("import os,sys\n"
                 "folder, victim, first = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
                 "for pid in range(first, first + 400):\n"
                 "  for n in (1, 2):\n"
                 "    os.symlink(victim, f'{folder}/.out.dcx.tavpcx-{pid}-{n}')\n"
                 "    open(f'{folder}/.page-1.pbm.tavpcx-{pid}-{n}', 'w').close()\n"
                 "    os.chmod(f'{folder}/.page-1.pbm.tavpcx-{pid}-{n}', 0o666)\n")
        subprocess.run(["/usr/bin/python3", "-c", plant, shared, victim, str(last + 1)],
                       check=True, user=NOBODY, group=NOBODY, extra_groups=[])
        planted = snapshot(shared)
        self.tool("create", f"{shared}/out.dcx", "a.pbm", "b.pbm")
        self.tool("extract", "s.dcx", "--pages", "1", "--format", "pnm", "-o",
                  f"{shared}/page-%d.pbm")
        self.assertEqual(self.read(victim), b"root's own\n")
        after = snapshot(shared)
        for name, content in reference.items():
            self.assertFalse(os.path.islink(f"{shared}/{name}"))
            self.assertEqual(after.pop(name), ("file", content))
            self.assertEqual(os.stat(f"{shared}/{name}").st_uid, 0)
        self.assertEqual(after, planted)

    def test_leftovers_of_dead_processes_go_with_the_next_output_into_the_folder(self):
        """Under Wine only the names and a process that cannot exist are tried: Windows has
        no owners to compare, no host pids, and Wine shows links as the files they lead to."""
        if not UNDER_WINE and os.geteuid() != 0:
            self.skipTest("needs root to make a file of a second user")
        self.documents()
        # Beyond any pid of Linux and of Wine.
        gone = 4000000000 if UNDER_WINE else dead_pid()
        victim = self.write("victim", b"keep me")
        for args in [
            ["create", "new.dcx", "a.pbm"],
            ["extract", "s.dcx", "--pages", "1", "-o", "page.pbm"],
            *([["extract", "s.dcx", "--format", "tiff", "-o", "pages.tiff"]]
              if "tiff" in writes() else []),
            ["split", "s.dcx", "-o", "p%d.pcx"],
            ["merge", "m.dcx", "s.dcx", "one.pcx"],
            ["append", "s.dcx", "b.pbm"],
            ["delete", "s.dcx", "1"],
            ["delete", "s.dcx", "1", "--in-place"],
        ]:
            with self.subTest(args=args):
                folder = os.path.join(self.dir, "out")
                shutil.rmtree(folder, True)
                os.mkdir(folder)
                for name in ["s.dcx", "a.pbm", "b.pbm", "one.pcx"]:
                    shutil.copy(name, folder)
                removed = [f".x.dcx.tavpcx-{gone}-00ff00ff00ff00ff.tmp",
                           f".page.png.tavpcx-{gone}-7",  # as tavpcx made them before
                           f".s.dcx.tavpcx-{gone}-0123456789abcdef.tmp"]
                kept = [f"x.dcx.tavpcx-{gone}-1.tmp", f".x.dcx.tavpcx-{gone}-xyz.tmp"]
                for name in removed + kept:
                    self.write(os.path.join(folder, name), b"litter")
                sub = f".d.dcx.tavpcx-{gone}-cccccccccccccccc.tmp"
                os.mkdir(os.path.join(folder, sub))
                kept.append(sub)
                if not UNDER_WINE:
                    live = subprocess.Popen(["sleep", "600"])
                    self.addCleanup(live.wait)
                    self.addCleanup(live.kill)
                    others = f".y.dcx.tavpcx-{gone}-aaaaaaaaaaaaaaaa.tmp"
                    mine_live = f".x.dcx.tavpcx-{live.pid}-0123456789abcdef.tmp"
                    link = f".l.dcx.tavpcx-{gone}-bbbbbbbbbbbbbbbb.tmp"
                    for name in (others, mine_live):
                        self.write(os.path.join(folder, name), b"litter")
                    os.chown(os.path.join(folder, others), NOBODY, NOBODY)
                    os.symlink(victim, os.path.join(folder, link))
                    kept += [others, mine_live, link]
                p = subprocess.run(command(*args), capture_output=True, cwd=folder)
                self.assertEqual(p.returncode, 0, p.stderr)
                names = set(os.listdir(folder))
                for name in removed:
                    self.assertNotIn(name, names)
                for name in kept:
                    self.assertIn(name, names)
                self.assertEqual(self.read(victim), b"keep me")
                if not UNDER_WINE:
                    live.kill()


@unittest.skipIf(UNDER_WINE, "POSIX signals: the Windows build is run under Wine")
class Signals(Case):
    """Signals sent to a running tool at several points of its work. The process is
    stopped at the point (SIGSTOP), sent the signal and let go, so that the signal arrives
    there and not later."""

    PAGES = 300

    @classmethod
    def setUpClass(cls):
        cls.fixtures = tempfile.mkdtemp(prefix="tavpcx_signals_")
        # Pages of noise: about 89 MB stored, so that the work takes a while.
        width, height = 1728, 1100
        cls.pages = [os.urandom(width // 8 * height) for _ in range(cls.PAGES)]
        with open(os.path.join(cls.fixtures, "noise.pbm"), "wb") as f:
            for data in cls.pages:
                f.write(b"P4\n%d %d\n" % (width, height) + data)
        subprocess.run(command("create", "-q", "big.dcx", "noise.pbm"), check=True,
                       cwd=cls.fixtures)
        with open(os.path.join(cls.fixtures, "big.dcx"), "rb") as f:
            cls.big = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fixtures, True)

    def temporaries(self):
        return [n for n in os.listdir(self.dir) if ".tavpcx-" in n]

    def io(self, pid, field):
        try:
            with open(f"/proc/{pid}/io") as f:
                for line in f:
                    key, value = line.split(":")
                    if key == field:
                        return int(value)
        except OSError:
            pass
        return 0

    def signal_at(self, args, sig, reached, stdin=None):
        """Runs the tool, sends sig once reached(pid) holds; returns the finished process."""
        p = subprocess.Popen(command(*args), stdin=subprocess.PIPE if stdin else None,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if stdin:
            p.stdin.write(stdin)
            p.stdin.flush()
        try:
            while not reached(p.pid):
                if p.poll() is not None:
                    self.fail(f"{args}: ended (exit {p.returncode}) before the point")
                time.sleep(0.0005)
            os.kill(p.pid, signal.SIGSTOP)
            os.kill(p.pid, sig)
            os.kill(p.pid, signal.SIGCONT)
            if stdin:
                p.stdin.close()
            p.wait(timeout=300)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        p.stderr_text = p.stderr.read().decode(errors="replace")
        p.stderr.close()
        return p

    def assert_pages(self, document, expected):
        """Every page the document lists decodes to the expected pixels."""
        folder = tempfile.mkdtemp(dir=self.dir, prefix="check")
        self.tool("extract", "-q", document, "--format", "pnm", "-o",
                  os.path.join(folder, "p%d.pbm"))
        files = sorted(os.listdir(folder), key=lambda n: int(n[1:-4]))
        self.assertEqual(len(files), len(expected))
        for name, data in zip(files, expected):
            self.assertEqual(pbm_data(self.read(os.path.join(folder, name)))[2], data, name)
        shutil.rmtree(folder)

    def test_work_stopped_by_a_signal_leaves_nothing_behind(self):
        self.write("big.dcx", self.big)
        self.write("a.pbm", pbm(64, 40, 1))
        made = lambda n: lambda pid: len(self.temporaries()) >= n
        read = lambda n: lambda pid: bool(self.temporaries()) and self.io(pid, "rchar") > n

        def private_temporary(pid):
            """The temporary is made (the tool then waits for standard input), private and
            unguessable."""
            names = self.temporaries()
            if not names:
                return False
            m = TEMPORARY.match(names[0])
            self.assertIsNotNone(m, names[0])
            self.assertEqual((m.group("out"), int(m.group("pid"))), ("out.dcx", pid))
            self.assertEqual(stat.S_IMODE(os.lstat(names[0]).st_mode), 0o600)
            return True

        for args, sig, reached, stdin in [
            (["extract", "big.dcx", "-j", "1", "-o", "p%d.png"], signal.SIGINT, made(1), None),
            (["extract", "big.dcx", "-j", "2", "-o", "p%d.png"], signal.SIGTERM, made(40), None),
            (["extract", "big.dcx", "-j", "1", "--format", "tiff"], signal.SIGHUP,
             read(20 << 20), None),
            (["extract", "big.dcx", "-j", "1", "--format", "pdf"], signal.SIGINT,
             read(20 << 20), None),
            (["create", "out.dcx", "a.pbm", "-"], signal.SIGTERM, private_temporary,
             b"P4\n8 1\n"),
            (["merge", "out.dcx", "big.dcx", "-"], signal.SIGHUP, private_temporary,
             self.big[:100]),
            (["split", "big.dcx", "-o", "s%d.pcx"], signal.SIGINT, made(3), None),
        ]:
            with self.subTest(args=args, signal=sig.name):
                before = set(os.listdir(self.dir))
                p = self.signal_at(args, sig, reached, stdin)
                self.assertEqual(p.returncode, 128 + sig, p.stderr_text)
                self.assertEqual(set(os.listdir(self.dir)), before)
                self.assertEqual(self.read("big.dcx"), self.big)

    def test_a_temporary_replaced_before_the_commit_is_refused(self):
        """A written page's temporary is replaced by a link to another file of the user
        while the tool is stopped: the commit refuses it and leaves that file as it was
        (its mode too), and no page goes into place."""
        self.write("big.dcx", self.big)
        victim = self.write("victim", b"root's own\n")
        os.chmod(victim, 0o600)
        before = set(os.listdir(self.dir))
        p = subprocess.Popen(command("-j", "1", "extract", "big.dcx", "--format", "pnm", "-o",
                                     "p%d.pbm"),
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            # With one job the second page's temporary is made once the first is written.
            while len(self.temporaries()) < 2:
                if p.poll() is not None:
                    self.fail(f"ended (exit {p.returncode}) before its second page")
                time.sleep(0.0005)
            os.kill(p.pid, signal.SIGSTOP)
            first = next(n for n in self.temporaries() if n.startswith(".p1.pbm."))
            os.unlink(first)
            os.link(victim, first)
            os.kill(p.pid, signal.SIGCONT)
            p.wait(timeout=300)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        stderr = p.stderr.read().decode(errors="replace")
        p.stderr.close()
        self.assertEqual(p.returncode, 1, stderr)
        self.assertEqual(stderr, f"tavpcx: p1.pbm: the temporary file {first} was replaced by "
                                 "another file; the output is not written\n")
        self.assertEqual(self.read(victim), b"root's own\n")
        self.assertEqual(stat.S_IMODE(os.stat(victim).st_mode), 0o600)
        self.assertEqual(set(os.listdir(self.dir)), before)

    def test_a_signal_during_an_edit_waits_until_the_document_is_whole(self):
        wrote = lambda n: lambda pid: self.io(pid, "wchar") > n
        for args, sig, at in [
            (["delete", "big.dcx", "1", "--in-place"], signal.SIGINT, 5 << 20),
            (["delete", "big.dcx", "1", "--in-place"], signal.SIGTERM, 30 << 20),
            (["delete", "big.dcx", "1", "--in-place"], signal.SIGHUP, 55 << 20),
            (["delete", "big.dcx", "1"], signal.SIGTERM, 20 << 20),
        ]:
            with self.subTest(args=args, signal=sig.name, at=at):
                self.write("big.dcx", self.big)
                before = set(os.listdir(self.dir))
                p = self.signal_at(args, sig, wrote(at))
                self.assertEqual(p.returncode, 128 + sig, p.stderr_text)
                self.assertEqual(set(os.listdir(self.dir)), before)
                self.assert_pages("big.dcx", self.pages[1:])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    TAVPCX = os.path.abspath(sys.argv.pop(1))
    unittest.main()
