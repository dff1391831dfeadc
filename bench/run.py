#!/usr/bin/python3
"""tavpcx against the tools users have today (Pillow, ImageMagick) and against the floor of
the same work, side by side.

Each case runs its commands as whole processes, alternating (run 1 of every
command, then run 2, each time starting one further along), and reports the
median wall time, the peak resident memory (GNU time's %M, the largest of the
process and its children), the time relative to tavpcx and, for tavpcx's
commands, the time relative to their floor, in the same run: the machine may
be shared and loaded, so the ratios are what count.

  bench/run.py [--tavpcx PATH] [--work DIR] [--runs N] [--cases a,b,t,c,d,e,i,m]

Cases:
  a  every page of the 100-page fax DCX to PBM; floor: cp -r of the files it writes
  b  the same to PNG; floor: the encoder alone (bench/floor_encode.cpp), as many threads
  t  every page into one TIFF G4 file; floor: the encoder alone
  c  a DCX made from 100 PBM pages
  d  page 1 deleted from the 1000-page DCX, against cp of the file and
     against rebuilding the document with ImageMagick
  e  page 1 deleted from the 1000-page DCX: the default (atomic) commit
     against cp then fsync of the copy, --in-place against cp
  i  info of, and opening, the 10-, 100- and 1000-page DCX (linear in the pages)
  m  peak memory against the page count: every page of the 1000-page DCX to PBM

The inputs (bench/make_inputs.py) are written into the work folder when
missing. The results go to standard output and WORK/results.md as Markdown.
"""

import argparse
import datetime
import glob
import os
import re
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, HERE)
import make_inputs  # noqa: E402

PY = "/usr/bin/python3"  # Debian's, the one with Pillow
GNU_TIME = "/usr/bin/time"
CONVERT = "/usr/bin/convert"  # ImageMagick as Debian installs it, its policy as shipped
IM_PAGES = 10  # ImageMagick's per-page figures come from the first pages of a document
MEMORY_TARGET_MIB = 32
WORK = ""  # the work folder, left out of the messages quoted in the tables


class Cmd:
    """One command of a case: a label, the argv, and how to prepare a run."""

    def __init__(self, label, argv, pages=None, setup=None, runs=None, outputs=None, note="",
                 floor=None):
        self.label = label
        self.argv = argv
        self.pages = pages  # pages of work, for the per-page time
        self.setup = setup  # untimed, before every run
        self.runs = runs  # at most this many runs (slow commands)
        self.outputs = outputs  # callable: a description of what the run left
        self.note = note
        self.floor = floor  # the Cmd that does the floor of this one's work
        self.is_floor = False
        self.times = []
        self.mem_kib = []
        self.codes = []
        self.stderr = ""
        self.result = ""


def run_once(cmd, env):
    if cmd.setup:
        cmd.setup()
    fd, memfile = tempfile.mkstemp(prefix="tavbench-mem-")
    os.close(fd)
    argv = [GNU_TIME, "-f", "%M", "-o", memfile] + cmd.argv
    t0 = time.perf_counter()
    p = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    dt = time.perf_counter() - t0
    with open(memfile) as f:
        lines = [ln for ln in f.read().splitlines() if ln.strip().isdigit()]
    os.unlink(memfile)
    cmd.times.append(dt)
    cmd.mem_kib.append(int(lines[-1]) if lines else 0)
    cmd.codes.append(p.returncode)
    cmd.stderr = p.stderr.decode(errors="replace").strip()
    if cmd.outputs:
        cmd.result = cmd.outputs()


def run_case(cmds, runs, env, log):
    for r in range(runs):
        order = cmds[r % len(cmds):] + cmds[: r % len(cmds)]
        for c in order:
            if c.runs is not None and len(c.times) >= c.runs:
                continue
            run_once(c, env)
            log("  run %d %-40s %7.3f s  %7.1f MiB  rc %d"
                % (r + 1, c.label, c.times[-1], c.mem_kib[-1] / 1024, c.codes[-1]))


def per_page(c):
    t = statistics.median(c.times)
    return t / c.pages if c.pages else t


def floor_ratio(c):
    """The command's time to the time of its floor, both from the same run."""
    return statistics.median(c.times) / statistics.median(c.floor.times)


def floor_cmd(cmd):
    cmd.is_floor = True
    return cmd


def table(title, cmds, base, per_page_ratio=True):
    """Markdown rows; `base` is the command the ratios are taken against."""
    out = ["### " + title, ""]
    head = "| command | runs | median s | "
    head += "ms/page | " if per_page_ratio else ""
    head += "time / %s | " % base.label
    floors = any(c.floor or c.is_floor for c in cmds)
    head += "time / floor | " if floors else ""
    head += "peak MiB | exit | result |"
    out.append(head)
    out.append("|" + "---|" * (head.count("|") - 1))
    bref = per_page(base) if per_page_ratio else statistics.median(base.times)
    for c in cmds:
        t = statistics.median(c.times)
        ref = per_page(c) if per_page_ratio else t
        codes = sorted(set(c.codes))
        failed = any(c.codes)  # no work done to compare
        row = "| %s | %d | %.3f | " % (c.label, len(c.times), t)
        if per_page_ratio:
            row += ("%.1f | " % (1000 * per_page(c))) if c.pages and not failed else "- | "
        row += ("- | " if failed else "%.2f | " % (ref / bref))
        if floors:
            if c.is_floor:
                row += "floor | "
            elif c.floor and not failed:
                row += "**%.2f** | " % floor_ratio(c)
            else:
                row += "- | "
        row += "%.1f | %s | %s |" % (
            max(c.mem_kib) / 1024, ",".join(map(str, codes)), c.result or c.note)
        out.append(row)
    notes = [c for c in cmds if c.note and c.result]
    for c in notes:
        out.append("")
        out.append("%s: %s" % (c.label, c.note))
    fails = [c for c in cmds if any(c.codes) and c.stderr]
    for c in fails:
        lines = c.stderr.splitlines()
        more = len(lines) - 1
        msg = lines[0] + (" (and %d more line%s)" % (more, "s"[:more > 1]) if more else "")
        out.append("")
        out.append("%s said: `%s`" % (c.label, msg.replace(WORK + "/", "")
                                      .replace("`", "'")))
    out.append("")
    return out


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def files_in(path):
    names = sorted(glob.glob(os.path.join(path, "*")))
    total = sum(os.path.getsize(n) for n in names)
    return "%d files, %.1f MB" % (len(names), total / 1e6)


def copy_synced(src, dst):
    """An untimed copy whose data are on disk before the timed run starts."""
    shutil.copyfile(src, dst)
    with open(dst, "rb+") as f:
        os.fsync(f.fileno())


def dcx_pages(tav, path):
    """Pages of a document as Pillow counts them (none if it cannot open it)."""
    if not os.path.exists(path):
        return "no file"
    p = subprocess.run([PY, "-c", "import sys; from PIL import Image; "
                        "print(Image.open(sys.argv[1]).n_frames)", path],
                       capture_output=True, text=True)
    n = p.stdout.strip() if p.returncode == 0 else "unreadable"
    return "%s pages, %.1f MB" % (n, os.path.getsize(path) / 1e6)


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def pixels_equal(a, b, invert=False):
    p = subprocess.run([PY, "-c", "import sys; from PIL import Image; "
                        "x=Image.open(sys.argv[1]).convert('1').tobytes(); "
                        "y=Image.open(sys.argv[2]).convert('1').tobytes(); "
                        "y=bytes(255-v for v in y) if sys.argv[3]=='1' else y; "
                        "print(int(x==y))", a, b, "1" if invert else "0"],
                       capture_output=True, text=True)
    return p.stdout.strip() == "1"


def machine():
    def sh(c):
        return subprocess.run(c, shell=True, capture_output=True, text=True).stdout.strip()

    cpu = sh("lscpu | sed -n 's/^Model name: *//p' | head -1") or platform.processor()
    mem = sh("free -g | awk '/^Mem:/ {print $2 \" GiB total, \" $7 \" GiB available\"}'")
    return {"nproc": sh("nproc"), "cpu": cpu, "memory": mem, "load": sh("cat /proc/loadavg"),
            "kernel": platform.release()}


def source_of(tav):
    """The source tree a tavpcx was built from (its build tree's CMake cache says)."""
    d = os.path.dirname(tav)
    while d != os.path.dirname(d):
        cache = os.path.join(d, "CMakeCache.txt")
        if os.path.exists(cache):
            with open(cache) as f:
                for ln in f:
                    if ln.startswith("CMAKE_HOME_DIRECTORY:"):
                        return ln.split("=", 1)[1].strip()
        d = os.path.dirname(d)
    return ROOT


def versions(tav):
    def first(argv):
        try:
            p = subprocess.run(argv, capture_output=True, text=True)
            return (p.stdout or p.stderr).strip().splitlines()[0]
        except (OSError, IndexError):
            return "?"

    commit = first(["git", "-C", source_of(tav), "log", "-1", "--format=%h %cs"])
    return {"tavpcx": first([tav, "--version"]) + " (commit %s)" % commit,
            "Pillow": first([PY, "-c", "import PIL; print('Pillow', PIL.__version__)"]),
            "ImageMagick": first([CONVERT, "-version"]).replace("Version: ", ""),
            "python": first([PY, "--version"])}


def build_floor(work):
    """bench/floor_encode.cpp, built into the work folder when missing or older."""
    src = os.path.join(HERE, "floor_encode.cpp")
    exe = os.path.join(work, "floor_encode")
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(src):
        os.makedirs(work, exist_ok=True)
        subprocess.run(["c++", "-O2", "-std=c++17", "-pthread", src, "-lspng", "-ltiff",
                        "-o", exe], check=True)
    return exe


def put_in_readme(path, text):
    with open(path) as f:
        doc = f.read()
    start = doc.index("\n", doc.index("<!-- results")) + 1
    end = doc.index("<!-- /results -->")
    with open(path, "w") as f:
        f.write(doc[:start] + text.replace("## Run of", "### Run of", 1).replace("\n### ", "\n#### ")
                + "\n" + doc[end:])


def instructions(argv, env):
    """Instructions the command runs (all threads), counted by callgrind; None
    without valgrind."""
    if shutil.which("valgrind") is None:
        return None
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    found = re.findall(r"Collected : (\d+)", p.stderr)
    return int(found[-1]) if found else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tavpcx", default=os.path.join(ROOT, "build", "linux", "bin", "tavpcx"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cases", default="a,b,t,c,d,e,i,m")
    ap.add_argument("--readme", action="store_true",
                    help="also put the results into bench/README.md")
    a = ap.parse_args()
    tav = os.path.abspath(a.tavpcx)
    work = os.path.abspath(a.work)
    global WORK
    WORK = work
    cases = set(a.cases.split(","))
    if not os.access(tav, os.X_OK):
        sys.exit("bench: no tavpcx at %s (build it: cmake --workflow --preset linux)" % tav)
    for tool in (PY, GNU_TIME, CONVERT):
        if not os.access(tool, os.X_OK):
            sys.exit("bench: %s is missing (bash .ci/install installs it)" % tool)

    inputs = os.path.join(work, "inputs")
    doc10 = os.path.join(inputs, "fax10.dcx")
    doc100 = os.path.join(inputs, "fax100.dcx")
    doc1000 = os.path.join(inputs, "fax1000.dcx")
    pbm_dir = os.path.join(inputs, "pbm")
    if not (os.path.exists(doc10) and os.path.exists(doc100) and os.path.exists(doc1000)
            and len(glob.glob(os.path.join(pbm_dir, "*.pbm"))) == 100):
        t0 = time.perf_counter()
        make_inputs.make(inputs)
        print("inputs written in %.1f s" % (time.perf_counter() - t0))
    pbms = sorted(glob.glob(os.path.join(pbm_dir, "*.pbm")))

    magick_tmp = os.path.join(work, "magick-tmp")
    env = dict(os.environ, MAGICK_TEMPORARY_PATH=magick_tmp)

    def clean_magick():
        fresh_dir(magick_tmp)  # what a failed run leaves in its pixel cache

    out = os.path.join(work, "out")
    report = []
    targets = []  # (what, figure, met)
    tavpcx_rows = []  # every tavpcx command, for the memory target

    def speed_target(what, cmds, other, factor):
        ratio = per_page(other) / per_page(cmds[0])
        single = per_page(other) / per_page(cmds[1])
        targets.append(("%s: at least %gx %s's speed" % (what, factor, other.label.split(",")[0]),
                        "%.1fx (%.1fx with -j 1)" % (ratio, single), ratio >= factor))

    def cp_target(what, cmd, cp, factor, floor="cp"):
        ratio = statistics.median(cmd.times) / statistics.median(cp.times)
        targets.append(("%s: within %gx of %s" % (what, factor, floor), "%.2fx" % ratio,
                        ratio <= factor))
    start = machine()
    started = datetime.datetime.now(datetime.timezone.utc)
    log = print

    def out_cmd(label, argv, pages, note="", runs=None):
        def setup():
            fresh_dir(out)
            clean_magick()

        return Cmd(label, argv, pages, setup=setup, runs=runs, note=note,
                   outputs=lambda: files_in(out))

    im_runs = min(a.runs, 3)  # ImageMagick takes seconds a page

    cores = os.cpu_count() or 1  # tavpcx's default -j
    floor_bin = build_floor(work) if cases & {"b", "t"} else None

    def floor_target(what, cmds, factor_all, factor_one):
        for c, factor in ((cmds[0], factor_all), (cmds[1], factor_one)):
            ratio = floor_ratio(c)
            targets.append(("%s, %s: within %gx of %s" % (what, c.label, factor, c.floor.label),
                            "%.2fx" % ratio, ratio <= factor))

    for key, ext, fmt in (("a", "pbm", "pnm"), ("b", "png", "png")):
        if key not in cases:
            continue
        log("case %s: every page of fax100.dcx to %s" % (key, ext.upper()))
        o = os.path.join(out, "p%03d." + ext)
        if key == "a":
            # The floor: copying the files tavpcx writes, made once beforehand.
            fresh_dir(out)
            subprocess.run([tav, "-q", "extract", doc100, "--format", fmt, "-o", o], check=True)
            made = os.path.join(work, "floor-src")
            shutil.rmtree(made, ignore_errors=True)
            os.rename(out, made)
            floors = [floor_cmd(Cmd("cp -r of its outputs", ["cp", "-r", made, out], 100,
                                    setup=lambda: shutil.rmtree(out, ignore_errors=True),
                                    outputs=lambda: files_in(out)))] * 2
        else:
            floors = [floor_cmd(out_cmd("encoder alone, %d thread%s" % (n, "s"[:n > 1]),
                                        [floor_bin, "png", str(n), o, "200"] + pbms, 100))
                      for n in (cores, 1)]
        cmds = [
            out_cmd("tavpcx", [tav, "-q", "extract", doc100, "--format", fmt, "-o", o], 100),
            out_cmd("tavpcx -j 1", [tav, "-q", "-j", "1", "extract", doc100, "--format", fmt,
                                    "-o", o], 100),
            out_cmd("Pillow", [PY, os.path.join(HERE, "pil_pages.py"), doc100, ext, out], 100),
            out_cmd("ImageMagick, first %d pages" % IM_PAGES,
                    [CONVERT, "%s[0-%d]" % (doc100, IM_PAGES - 1), o], IM_PAGES, runs=im_runs),
            out_cmd("ImageMagick, all 100 pages", [CONVERT, doc100, o], 100, runs=im_runs,
                    note="the whole document in one convert, as a user would ask"),
        ]
        cmds[0].floor, cmds[1].floor = floors
        unique_floors = list(dict.fromkeys(floors))
        run_case(cmds + unique_floors, a.runs, env, log)
        # What was measured was the right work: tavpcx's pages are the generated ones.
        fresh_dir(out)
        subprocess.run(cmds[0].argv, check=True)
        if ext == "pbm":
            ok = all(same_file(o % n, os.path.join(pbm_dir, "p%03d.pbm" % n)) for n in (1, 50, 100))
        else:
            ok = all(pixels_equal(o % n, os.path.join(pbm_dir, "p%03d.pbm" % n)) for n in (1, 100))
        cmds[0].result += "" if ok else " (PAGES DIFFER FROM THE INPUT)"
        report += table("(%s) every page of the 100-page fax DCX to %s" % (key, ext.upper()),
                        cmds[:2] + unique_floors + cmds[2:], cmds[0])
        tavpcx_rows += [(key, c) for c in cmds[:2]]
        if key == "a":
            floor_target("(a) to PBM", cmds, 1.5, 2.5)
            speed_target("(a) to PBM", cmds, cmds[2], 5)
            speed_target("(a) to PBM", cmds, cmds[3], 30)
        else:
            floor_target("(b) to PNG", cmds, 2, 2)
            speed_target("(b) to PNG", cmds, cmds[2], 3)

    if "t" in cases:
        log("case t: every page of fax100.dcx into one TIFF G4 file")
        o = os.path.join(out, "all.tiff")
        floors = [floor_cmd(out_cmd("encoder alone, %d thread%s" % (n, "s"[:n > 1]),
                                    [floor_bin, "tiff", str(n), o, "200"] + pbms, 100))
                  for n in (cores, 1)]
        cmds = [
            out_cmd("tavpcx", [tav, "-q", "extract", doc100, "--format", "tiff", "-o", o], 100),
            out_cmd("tavpcx -j 1", [tav, "-q", "-j", "1", "extract", doc100, "--format", "tiff",
                                    "-o", o], 100),
            out_cmd("Pillow", [PY, os.path.join(HERE, "pil_pages.py"), doc100, "tiff-g4", out],
                    100),
            out_cmd("ImageMagick, first %d pages" % IM_PAGES,
                    [CONVERT, "%s[0-%d]" % (doc100, IM_PAGES - 1), "-compress", "Group4", o],
                    IM_PAGES, runs=im_runs),
        ]
        cmds[0].floor, cmds[1].floor = floors
        run_case(cmds + floors, a.runs, env, log)
        fresh_dir(out)
        subprocess.run(cmds[0].argv, check=True)
        if not pixels_equal(o, os.path.join(pbm_dir, "p001.pbm")):
            cmds[0].result += " (PAGE 1 DIFFERS FROM THE INPUT)"
        report += table("(t) every page of the 100-page fax DCX into one TIFF G4 file",
                        cmds[:2] + floors + cmds[2:], cmds[0])
        tavpcx_rows += [("t", c) for c in cmds[:2]]
        floor_target("(t) to TIFF G4", cmds, 2, 2)
        speed_target("(t) to TIFF G4", cmds, cmds[2], 3)

    if "c" in cases:
        log("case c: a DCX from 100 PBM pages")
        made = os.path.join(out, "made.dcx")

        def made_cmd(label, argv, pages, runs=None, note=""):
            def setup():
                fresh_dir(out)
                clean_magick()

            return Cmd(label, argv, pages, setup=setup, runs=runs, note=note,
                       outputs=lambda: dcx_pages(tav, made))

        cmds = [
            made_cmd("tavpcx", [tav, "-q", "create", made] + pbms, 100),
            made_cmd("ImageMagick, first %d pages" % IM_PAGES, [CONVERT] + pbms[:IM_PAGES] + [made],
                     IM_PAGES, runs=im_runs),
            made_cmd("ImageMagick, all 100 pages", [CONVERT] + pbms + [made], 100, runs=im_runs),
        ]
        run_case(cmds, a.runs, env, log)
        fresh_dir(out)
        subprocess.run(cmds[0].argv, check=True)
        first = os.path.join(work, "check-p001.pbm")
        subprocess.run([tav, "-q", "extract", made, "--pages", "1", "--format", "pnm", "-o", first],
                       check=True)
        if not same_file(first, pbms[0]):
            cmds[0].result += " (PAGE 1 DIFFERS FROM ITS PBM)"
        report += table("(c) a DCX made from 100 PBM pages", cmds, cmds[0])
        tavpcx_rows.append(("c", cmds[0]))

    edit = os.path.join(work, "edit.dcx")
    copy = os.path.join(work, "copy.dcx")
    in_place = "--in-place" in subprocess.run([tav, "delete", "--help"], capture_output=True,
                                              text=True).stdout

    def edit_cmd(label, extra):
        return Cmd(label, [tav, "-q", "delete"] + extra + [edit, "1"],
                   setup=lambda: copy_synced(doc1000, edit),
                   outputs=lambda: dcx_pages(tav, edit))

    def cp_cmds():
        def rm_copy():
            if os.path.exists(copy):
                os.unlink(copy)

        return [
            Cmd("cp", ["cp", doc1000, copy], setup=rm_copy, outputs=lambda: dcx_pages(tav, copy)),
            # sync of a file is its fsync
            Cmd("cp, then fsync of the copy", ["sh", "-c", 'cp "$0" "$1" && sync "$1"', doc1000,
                                               copy], setup=rm_copy),
        ]

    def check_edit(cmd):
        """Page 1 of the edited document is page 2 of the original."""
        cmd.setup()
        subprocess.run(cmd.argv, check=True)
        a1 = os.path.join(work, "check-a.pbm")
        b2 = os.path.join(work, "check-b.pbm")
        subprocess.run([tav, "-q", "extract", edit, "--pages", "1", "--format", "pnm", "-o", a1],
                       check=True)
        subprocess.run([tav, "-q", "extract", doc1000, "--pages", "2", "--format", "pnm", "-o", b2],
                       check=True)
        if not same_file(a1, b2):
            cmd.result += " (PAGE 1 IS NOT THE OLD PAGE 2)"

    if "d" in cases:
        log("case d: page 1 deleted from fax1000.dcx")
        rebuilt = os.path.join(out, "rebuilt.dcx")

        def im_setup():
            fresh_dir(out)
            clean_magick()

        label = "tavpcx delete" + (" --in-place" if in_place else " (in place)")
        cmds = [edit_cmd(label, ["--in-place"] if in_place else [])] + cp_cmds() + [
            Cmd("ImageMagick rebuild", [CONVERT, doc1000 + "[1-999]", rebuilt], setup=im_setup,
                runs=im_runs, outputs=lambda: dcx_pages(tav, rebuilt)),
        ]
        cmds[1].is_floor = True
        cmds[0].floor = cmds[1]
        run_case(cmds, a.runs, env, log)
        check_edit(cmds[0])
        report += table("(d) page 1 deleted from the 1000-page fax DCX (%.0f MB)"
                        % (os.path.getsize(doc1000) / 1e6), cmds, cmds[1], per_page_ratio=False)
        tavpcx_rows.append(("d", cmds[0]))
        cp_target("(d) delete in place", cmds[0], cmds[1], 2)

    if "e" in cases and not in_place:
        report += ["### (e) page 1 deleted from the 1000-page fax DCX: commit kinds", "",
                   "Not run: this tavpcx has no `delete --in-place`, so it has no atomic commit "
                   "yet; its delete is the in-place one of (d).", ""]
    elif "e" in cases:
        log("case e: page 1 deleted from fax1000.dcx, atomic and in place")
        cmds = [edit_cmd("tavpcx delete (atomic commit)", []),
                edit_cmd("tavpcx delete --in-place", ["--in-place"])] + cp_cmds()
        cmds[2].is_floor = cmds[3].is_floor = True
        cmds[0].floor, cmds[1].floor = cmds[3], cmds[2]
        run_case(cmds, a.runs, env, log)
        check_edit(cmds[0])
        report += table("(e) page 1 deleted from the 1000-page fax DCX: commit kinds", cmds,
                        cmds[2], per_page_ratio=False)
        tavpcx_rows += [("e", c) for c in cmds[:2]]
        cp_target("(e) delete, atomic commit", cmds[0], cmds[3], 1.5, "cp + fsync")

    if "i" in cases:
        log("case i: info and opening against the page count")
        docs = [(n, os.path.join(inputs, "fax%d.dcx" % n)) for n in (10, 100, 1000)]
        cmds = []
        for what, args in (("info", ["info"]), ("open, page 1 to PBM",
                                                ["extract", "--pages", "1", "--format", "pnm",
                                                 "-o", "-"])):
            for n, path in docs:
                argv = [tav, "-q"] + args[:1] + [path] + args[1:]
                cmds.append(Cmd("tavpcx %s, %d pages" % (what, n), argv, n))
        # Cheap commands: more runs, for the small differences between the sizes.
        run_case(cmds, 3 * a.runs, env, log)
        report += table("(i) info of, and opening, a 10-, 100- and 1000-page fax DCX", cmds,
                        cmds[0], per_page_ratio=False)
        for k, what in ((0, "info"), (3, "open")):
            t10, t100, t1000 = (statistics.median(c.times) for c in cmds[k:k + 3])
            # Linear: the 990 pages past the first 10 cost 11 times the 90 of the 100-page
            # document (121 times if it were quadratic); up to 15 allows for the noise of
            # a difference of a few milliseconds.
            growth = (t1000 - t10) / max(t100 - t10, 0.001)
            report.append("%s: %.1f ms, %.1f ms, %.1f ms for 10, 100, 1000 pages; "
                          "(t1000 - t10) / (t100 - t10) = %.1f (linear: 11, quadratic: 121)"
                          % (what, 1000 * t10, 1000 * t100, 1000 * t1000, growth))
            # The start of a process is most of these times and moves by more than the
            # 90 pages between 10 and 100 cost: instructions counted by callgrind are not
            # noise, and judge the growth where valgrind is there.
            counts = [instructions(c.argv, env) for c in cmds[k:k + 3]]
            if None not in counts:
                i10, i100, i1000 = counts
                igrowth = (i1000 - i10) / max(i100 - i10, 1)
                report.append("%s, instructions (callgrind): %.1fM, %.1fM, %.1fM; "
                              "(i1000 - i10) / (i100 - i10) = %.1f"
                              % (what, i10 / 1e6, i100 / 1e6, i1000 / 1e6, igrowth))
            report.append("")
            judged = igrowth if None not in counts else growth
            targets.append(("(i) %s in linear time of the page count" % what,
                            "%.1f ms for 1000 pages; growth %.1f%s"
                            % (1000 * t1000, judged,
                               " (instructions)" if None not in counts else ""),
                            judged <= 15))
        tavpcx_rows += [("i", c) for c in cmds]

    if "m" in cases:
        log("case m: every page of fax1000.dcx to PBM (memory against page count)")
        o = os.path.join(out, "p%03d.pbm")
        cmds = [
            out_cmd("tavpcx", [tav, "-q", "extract", doc1000, "--format", "pnm", "-o", o], 1000),
            out_cmd("tavpcx -j 1", [tav, "-q", "-j", "1", "extract", doc1000, "--format", "pnm",
                                    "-o", o], 1000),
            out_cmd("Pillow", [PY, os.path.join(HERE, "pil_pages.py"), doc1000, "pbm", out], 1000,
                    runs=min(a.runs, 3)),
        ]
        run_case(cmds, a.runs, env, log)
        report += table("(m) every page of the 1000-page fax DCX to PBM", cmds, cmds[0])
        tavpcx_rows += [("m", c) for c in cmds[:2]]

    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(os.path.join(work, "floor-src"), ignore_errors=True)
    shutil.rmtree(magick_tmp, ignore_errors=True)
    for f in (edit, copy):
        if os.path.exists(f):
            os.unlink(f)

    end = machine()
    v = versions(tav)
    head = [
        "## Run of %s UTC" % started.strftime("%Y-%m-%d %H:%M"),
        "",
        "- machine: %s, %s CPUs (nproc), %s, Linux %s"
        % (start["cpu"], start["nproc"], start["memory"], start["kernel"]),
        "- load average (1, 5, 15 min) at the start: %s; at the end: %s"
        % (" ".join(start["load"].split()[:3]), " ".join(end["load"].split()[:3])),
        "- %s; %s; %s; %s" % (v["tavpcx"], v["Pillow"], v["ImageMagick"], v["python"]),
        "- %d alternating runs of each command (ImageMagick's at most %d); times are medians, "
        "peak memory the largest of the runs" % (a.runs, im_runs),
        "",
    ]
    if tavpcx_rows:
        key, worst = max(tavpcx_rows, key=lambda kc: max(kc[1].mem_kib))
        mib = max(worst.mem_kib) / 1024
        targets.append(("tavpcx peak memory under %d MiB" % MEMORY_TARGET_MIB,
                        "%.1f MiB at most (%s, in %s)" % (mib, worst.label, key),
                        mib < MEMORY_TARGET_MIB))
    summary = ["### Targets", "", "| target | this run | met |", "|---|---|---|"]
    summary += ["| %s | %s | %s |" % (w, f, "yes" if ok else "**no**") for w, f, ok in targets]
    text = "\n".join(head + summary + [""] + report)
    with open(os.path.join(work, "results.md"), "w") as f:
        f.write(text + "\n")
    if a.readme:
        put_in_readme(os.path.join(HERE, "README.md"), text)
    print()
    print(text)


if __name__ == "__main__":
    main()
