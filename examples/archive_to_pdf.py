#!/usr/bin/python3
"""Converts a folder of fax documents (DCX, and PCX) to PDFs, or to one PNG
per page, on a Dask cluster: each document is one task, so the same run
goes on one laptop or on many machines.

    archive_to_pdf.py ARCHIVE OUT                       # a local cluster
    archive_to_pdf.py ARCHIVE OUT --workers 8           # of 8 processes
    archive_to_pdf.py ARCHIVE OUT --scheduler tcp://host:8786
    archive_to_pdf.py ARCHIVE OUT --workers 0           # here, no Dask
    archive_to_pdf.py ARCHIVE OUT --format png

ARCHIVE/a/b.dcx becomes OUT/a/b.pdf (one page per page, at the page's
resolution), or OUT/a/b/page-001.png ... with --format png. Pages are read
with tavpcx and written with Pillow: bilevel pages as CCITT Group 4 in the
PDF (lossless), colour pages as JPEG (--format png keeps them exact). A
PDF's dates are its document's modification time, so that the same archive
gives the same bytes wherever it runs. On a real cluster, every worker must have tavpcx installed and see
ARCHIVE and OUT at the same paths (a shared file system).

Prints one line per document that failed and exits with 1 if any did.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import sys
import time

SUFFIXES = (".dcx", ".pcx")


def documents(archive: pathlib.Path) -> list[pathlib.Path]:
    """The archive's documents, relative to it, in a fixed order."""
    found = [p.relative_to(archive) for p in archive.rglob("*")
             if p.is_file() and p.suffix.lower() in SUFFIXES]
    return sorted(found)


def convert(source: str, target: str, fmt: str) -> tuple[str, int, str]:
    """One document: (source, pages written, "" or the error). Runs on a
    worker; imports there."""
    import tavpcx

    try:
        with tavpcx.open(source) as doc:
            pages = list(doc)
        pathlib.Path(target).parent.mkdir(parents=True, exist_ok=True)
        if fmt == "png":
            folder = pathlib.Path(target)
            folder.mkdir(exist_ok=True)
            for page in pages:
                page.to_pil().save(folder / ("page-%03d.png" % page.number), dpi=page.dpi)
        else:
            when = time.gmtime(int(os.stat(source).st_mtime))
            images = [page.to_pil() for page in pages]
            dpi = pages[0].dpi
            partial = target + ".part"
            images[0].save(partial, "PDF", save_all=True, append_images=images[1:],
                           resolution=float(dpi[0]) if dpi else 72.0,
                           creationDate=when, modDate=when)
            os.replace(partial, target)
        return source, len(pages), ""
    except Exception as e:  # one bad document does not stop the others
        return source, 0, "%s: %s" % (type(e).__name__, e)


def targets(archive: pathlib.Path, out: pathlib.Path, fmt: str,
            names: list[pathlib.Path]) -> list[str]:
    suffix = ".pdf" if fmt == "pdf" else ""
    return [str(out / name.with_suffix(suffix)) for name in names]


def run(archive: pathlib.Path, out: pathlib.Path, fmt: str, workers: int,
        scheduler: str | None, progress: bool = True) -> list[tuple[str, int, str]]:
    names = documents(archive)
    sources = [str(archive / n) for n in names]
    outputs = targets(archive, out, fmt, names)
    if workers == 0 and scheduler is None:
        return [convert(s, t, fmt) for s, t in zip(sources, outputs)]

    from dask.distributed import Client, LocalCluster
    from dask.distributed import progress as progress_bar

    cluster = None
    if scheduler is None:
        # Processes, one thread each: the work is decoding and compressing,
        # and a process per core keeps every core busy.
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
    client = Client(scheduler or cluster)
    try:
        futures = client.map(convert, sources, outputs, [fmt] * len(sources), pure=False)
        if progress:
            progress_bar(futures)
            print(file=sys.stderr)
        return client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("archive", type=pathlib.Path, help="folder of DCX and PCX documents")
    ap.add_argument("out", type=pathlib.Path, help="folder of the PDFs (or PNG folders)")
    ap.add_argument("--format", choices=("pdf", "png"), default="pdf")
    ap.add_argument("--scheduler", help="address of a running Dask scheduler "
                    "(tcp://host:8786); without it a local cluster is started")
    ap.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                    help="worker processes of the local cluster (0: convert in this "
                    "process, without Dask)")
    ap.add_argument("--no-progress", action="store_true", help="no progress bar")
    args = ap.parse_args(argv)
    if not args.archive.is_dir():
        ap.error("%s is not a folder" % args.archive)
    results = run(args.archive, args.out, args.format, args.workers, args.scheduler,
                  not args.no_progress)
    failed = [r for r in results if r[2]]
    for source, _, error in failed:
        print("%s: %s" % (source, error), file=sys.stderr)
    pages = sum(r[1] for r in results)
    print("%d documents, %d pages, %d failed" % (len(results), pages, len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
