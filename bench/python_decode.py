#!/usr/bin/python3
"""The Python case: every page of the 100-page fax DCX decoded to numpy
arrays, in one process, with tavpcx (one thread, and threads decoding in
parallel) and with Pillow (open, seek, numpy.asarray), as a Python user
writes each.

  python_decode.py [--package DIR] [--work DIR] [--runs N] [--threads N]

--package is the folder that holds the installed tavpcx package
(<prefix>/lib/python3/dist-packages; by default the one that
`cmake --install build/linux --prefix build/linux/python-stage` makes).
Prints a table of medians and the ratios: Pillow's time to tavpcx's, and one
thread's to N threads' (how well decoding runs in parallel, the GIL being
released). Checks first that both read the same pixels.
"""

import argparse
import concurrent.futures
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def tavpcx_one_thread(tavpcx, path):
    with tavpcx.open(path) as doc:
        return [page.to_numpy() for page in doc]


def tavpcx_threads(tavpcx, path, threads):
    # The document is read on this thread; the pages decode on the pool's.
    with tavpcx.open(path) as doc, \
            concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        return list(pool.map(lambda page: page.to_numpy(), doc))


def pillow(path):
    import numpy
    from PIL import Image

    out = []
    with Image.open(path) as im:
        for k in range(im.n_frames):
            im.seek(k)
            out.append(numpy.asarray(im))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--package", default=os.path.join(
        ROOT, "build", "linux", "python-stage", "lib", "python3", "dist-packages"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    args = ap.parse_args()
    sys.path.insert(0, args.package)
    sys.path.insert(0, HERE)
    import numpy
    import PIL

    import make_inputs
    import tavpcx

    path = os.path.join(args.work, "inputs", "fax100.dcx")
    if not os.path.exists(path):
        make_inputs.make(os.path.dirname(path), counts=(100,), pbm=0)

    ours = tavpcx_one_thread(tavpcx, path)
    theirs = pillow(path)
    parallel = tavpcx_threads(tavpcx, path, args.threads)
    assert len(ours) == len(theirs) == len(parallel) == 100
    for a, b, c in zip(ours, theirs, parallel):
        assert a.dtype == b.dtype == c.dtype and numpy.array_equal(a, b) and \
            numpy.array_equal(a, c), "the readers disagree"

    cases = [
        ("tavpcx, 1 thread", lambda: tavpcx_one_thread(tavpcx, path)),
        ("tavpcx, %d threads" % args.threads, lambda: tavpcx_threads(tavpcx, path, args.threads)),
        ("Pillow", lambda: pillow(path)),
    ]
    times = {label: [] for label, _ in cases}
    for r in range(args.runs):
        # Alternating, each round starting one further along.
        for k in range(len(cases)):
            label, run = cases[(k + r) % len(cases)]
            start = time.perf_counter()
            run()
            times[label].append(time.perf_counter() - start)
    medians = {label: statistics.median(t) for label, t in times.items()}
    base = medians["tavpcx, 1 thread"]

    print("### Python: every page of the 100-page fax DCX to numpy")
    print()
    print("- tavpcx from %s; Pillow %s; numpy %s; Python %s" % (
        os.path.dirname(tavpcx.__file__), PIL.__version__, numpy.__version__,
        sys.version.split()[0]))
    print("- %d CPUs, load average %s; %d alternating runs, medians" % (
        os.cpu_count() or 1, " ".join("%.2f" % v for v in os.getloadavg()), args.runs))
    print()
    print("| reader | median s | ms/page | time / tavpcx, 1 thread |")
    print("|---|---|---|---|")
    for label, _ in cases:
        m = medians[label]
        print("| %s | %.3f | %.1f | %.2f |" % (label, m, m * 10, m / base))
    print()
    print("- Pillow / tavpcx: %.1fx (one thread), %.1fx (%d threads)" % (
        medians["Pillow"] / base, medians["Pillow"] / medians[cases[1][0]], args.threads))
    print("- threads decoding in parallel: 1 thread / %d threads = %.2fx" % (
        args.threads, base / medians[cases[1][0]]))


if __name__ == "__main__":
    main()
