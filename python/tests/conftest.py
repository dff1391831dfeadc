"""Shared helpers of the package's tests: where the peer files are, images
to write, and documents built with the package."""

import os
import pathlib

import numpy
import pytest
from PIL import Image

HERE = pathlib.Path(__file__).resolve().parent
PEERS = pathlib.Path(os.environ.get("TAV_PEERS_DIR", HERE.parents[2] / "shared" / "data" / "peers"))


def peer(name):
    """A file of other programs' test suites, kept beside the project."""
    path = PEERS / name
    if not path.exists():
        pytest.skip("the peer files are not there (%s)" % PEERS)
    return path


def fax_page(variant, width=203, height=61):
    """A bilevel page with text-like runs: rows of black blocks on white."""
    rnd = numpy.random.default_rng(variant)
    a = numpy.ones((height, width), dtype=bool)
    for y in range(2, height - 4, 6):
        x = int(rnd.integers(0, 20))
        while x < width - 10:
            n = int(rnd.integers(2, 15))
            a[y:y + 3, x:x + n] = False
            x += n + int(rnd.integers(1, 9))
    return a


def rgb_picture(variant, width=37, height=23):
    rnd = numpy.random.default_rng(variant)
    return rnd.integers(0, 256, (height, width, 3), dtype=numpy.uint8)


def gray_picture(width=41, height=17):
    x = numpy.arange(width, dtype=numpy.uint16)[None, :]
    y = numpy.arange(height, dtype=numpy.uint16)[:, None]
    return ((x * 5 + y * 11) % 256).astype(numpy.uint8)


def palette_picture(colours, width=29, height=19):
    rnd = numpy.random.default_rng(colours)
    im = Image.fromarray(rnd.integers(0, colours, (height, width), dtype=numpy.uint8), "P")
    palette = rnd.integers(0, 256, 3 * colours, dtype=numpy.uint8).tolist()
    im.putpalette(palette)
    return im


def make_dcx(path, images):
    import tavpcx

    with tavpcx.open(path, "w") as doc:
        for image in images:
            doc.append(image)
    return path


@pytest.fixture
def fax3(tmp_path):
    """A three-page DCX of distinct bilevel pages, and the pages' arrays."""
    pages = [fax_page(s) for s in (1, 2, 3)]
    return make_dcx(tmp_path / "fax.dcx", pages), pages
