"""The archive example: a folder of documents converted on a local Dask
cluster of worker processes gives the same files as a run in one process."""

import os
import pathlib
import shutil
import subprocess
import sys

import numpy
import pytest
from PIL import Image

import tavpcx
from conftest import fax_page

EXAMPLES = pathlib.Path(os.environ.get("TAV_EXAMPLES_DIR", pathlib.Path(__file__).parents[2]
                                       / "examples"))
SCRIPT = EXAMPLES / "archive_to_pdf.py"


def _gradient():
    y, x = numpy.mgrid[0:48, 0:64]
    return numpy.stack([x * 4, y * 5, (x + y) * 2], axis=2).astype(numpy.uint8)


@pytest.fixture
def archive(tmp_path):
    """Five documents in nested folders, one of them damaged."""
    root = tmp_path / "archive"
    (root / "2025" / "march").mkdir(parents=True)
    (root / "2026").mkdir()
    pages = {
        "2025/march/a.dcx": [fax_page(1, 400, 300), fax_page(2, 400, 300)],
        "2025/b.DCX": [fax_page(3, 400, 300)],
        "2026/c.dcx": [fax_page(4, 400, 300), fax_page(5, 400, 300), fax_page(6, 400, 300)],
        "2026/d.pcx": [_gradient()],
    }
    for name, arrays in pages.items():
        with tavpcx.open(root / name, "w") as doc:
            for a in arrays:
                doc.append(a, dpi=200)
        os.utime(root / name, (1700000000, 1700000000))
    (root / "2026" / "broken.dcx").write_bytes(b"\xb1\x68\xde\x3a" + b"\x00" * 8)
    (root / "notes.txt").write_text("not a document\n")
    return root, pages


def _run(*args):
    return subprocess.run([sys.executable, str(SCRIPT), *map(str, args)], capture_output=True,
                          text=True, timeout=300)


def _files(folder):
    return {str(p.relative_to(folder)): p.read_bytes()
            for p in sorted(folder.rglob("*")) if p.is_file()}


def test_a_local_cluster_gives_the_files_of_one_process(archive, tmp_path):
    root, pages = archive
    single = _run(root, tmp_path / "single", "--workers", "0")
    cluster = _run(root, tmp_path / "cluster", "--workers", "3")
    for run in (single, cluster):
        assert run.returncode == 1, run.stderr
        assert run.stdout.endswith("\n5 documents, 7 pages, 1 failed\n") or \
            run.stdout == "5 documents, 7 pages, 1 failed\n"
        assert "%s: Error: %s: " % (root / "2026/broken.dcx", root / "2026/broken.dcx") \
            in run.stderr
    # Dask's progress bar, on the cluster's run only.
    assert "100% Completed" in cluster.stdout and "Completed" not in single.stdout
    made = _files(tmp_path / "single")
    assert sorted(made) == ["2025/b.pdf", "2025/march/a.pdf", "2026/c.pdf", "2026/d.pdf"]
    assert _files(tmp_path / "cluster") == made
    # The PDFs hold the pages: poppler takes the pictures out again.
    if shutil.which("pdfimages") is None:
        pytest.skip("poppler-utils is not installed")
    for name, arrays in pages.items():
        pdf = tmp_path / "single" / pathlib.Path(name).with_suffix(".pdf")
        out = tmp_path / "images" / name
        out.mkdir(parents=True)
        subprocess.run(["pdfimages", "-png", str(pdf), str(out / "p")], check=True)
        got = sorted(out.iterdir())
        assert len(got) == len(arrays)
        for png, a in zip(got, arrays):
            with Image.open(png) as im:
                if a.ndim == 2:
                    assert numpy.array_equal(numpy.asarray(im.convert("1")), a)
                else:
                    # Pillow stores colour pictures as JPEG: close, not equal.
                    diff = numpy.asarray(im.convert("RGB"), dtype=int) - a
                    assert numpy.abs(diff).mean() < 3


def test_page_pngs(archive, tmp_path):
    root, pages = archive
    run = _run(root, tmp_path / "png", "--workers", "0", "--format", "png")
    assert run.returncode == 1
    made = sorted(_files(tmp_path / "png"))
    assert made == ["2025/b/page-001.png", "2025/march/a/page-001.png",
                    "2025/march/a/page-002.png", "2026/c/page-001.png", "2026/c/page-002.png",
                    "2026/c/page-003.png", "2026/d/page-001.png"]
    with Image.open(tmp_path / "png" / "2026/c/page-003.png") as im:
        assert im.info["dpi"] == pytest.approx((200, 200), abs=0.01)
        assert numpy.array_equal(numpy.asarray(im), pages["2026/c.dcx"][2])
