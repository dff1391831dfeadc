"""Reading: pages equal to Pillow's own reading of other programs' files
(and, where Pillow reads no such page, to the reference picture of the file's
own suite), from every kind of source, as a sequence counted from 0."""

import concurrent.futures
import http.server
import io
import os
import struct
import threading

import numpy
import pytest
from PIL import Image

import tavpcx
from conftest import fax_page, make_dcx, peer

# file, depth, Pillow's mode, size, reference: "pillow" (Pillow reads the
# file itself) or the picture beside it that another reader made.
PEER_CASES = [
    ("pil-pil184.pcx", 1, "1", (447, 144), "pillow"),
    ("kimg-mono.pcx", 1, "1", (581, 400), "kimg-mono.png"),  # Pillow refuses bytesPerLine 76
    ("kimg-CGA_FSD.pcx", 2, "P", (320, 200), "kimg-CGA_FSD.png"),  # Pillow reads no 2-bit page
    ("kimg-indexed4.pcx", 4, "P", (32, 32), "kimg-indexed4.png"),  # nor 4-bit ones
    ("kimg-indexed8.pcx", 8, "P", (32, 32), "pillow"),
    ("pil-odd_stride.pcx", 8, "P", (371, 150), "pillow"),
    ("kimg-ccbug_463951.pcx", 8, "L", (581, 400), "kimg-ccbug_463951.png"),
    ("kimg-rgb.pcx", 24, "RGB", (32, 32), "pillow"),
    ("kimg-bw.pcx", 24, "RGB", (32, 32), "pillow"),
    ("kimg-rgb-gimp-2.8.10.pcx", 24, "RGB", (32, 32), "pillow"),
    ("sdl-sample.pcx", 24, "RGB", (23, 42), "pillow"),
    ("im-input.pcx", 24, "RGB", (70, 46), "pillow"),
    ("im-input.dcx", 24, "RGB", (70, 46), "pillow"),
    ("pil-hopper.dcx", 24, "RGB", (128, 128), "pillow"),
]


# The reference pictures of palette files carry a transparency that Pillow
# warns about when converting them.
@pytest.mark.filterwarnings("ignore:Palette images with Transparency")
@pytest.mark.parametrize("name,depth,mode,size,reference", PEER_CASES,
                         ids=[c[0] for c in PEER_CASES])
def test_peer_file_reads_as_the_reference_does(name, depth, mode, size, reference):
    path = peer(name)
    with tavpcx.open(path) as doc:
        assert doc.kind == ("dcx" if name.endswith(".dcx") else "pcx")
        assert len(doc) == 1
        page = doc[0]
    assert (page.info["depth"], page.mode, page.size) == (depth, mode, size)
    ours = page.to_pil()
    assert ours.mode == page.mode
    array = page.to_numpy()
    if reference == "pillow":
        with Image.open(path) as theirs:
            theirs.load()
            assert ours.mode == theirs.mode
            assert ours.size == theirs.size
            assert ours.tobytes() == theirs.tobytes()
            assert ours.getpalette() == theirs.getpalette()
            assert ours.info.get("dpi", (0, 0)) == theirs.info["dpi"]
            expected = numpy.asarray(theirs)
    else:
        with Image.open(peer(reference)) as theirs:
            assert ours.convert("RGB").tobytes() == theirs.convert("RGB").tobytes()
        expected = numpy.asarray(ours)
    assert array.dtype == expected.dtype and array.shape == expected.shape
    assert numpy.array_equal(array, expected)


def test_info_is_the_header_and_stored_is_the_coded_data():
    path = peer("pil-pil184.pcx")
    raw = path.read_bytes()
    version, = struct.unpack_from("<B", raw, 1)
    xmin, ymin, xmax, ymax, hdpi, vdpi = struct.unpack_from("<6H", raw, 4)
    bpl, = struct.unpack_from("<H", raw, 66)
    page = tavpcx.open(path)[0]
    info = page.info
    assert info["width"] == xmax - xmin + 1 == 447
    assert info["height"] == ymax - ymin + 1 == 144
    assert (info["x_position"], info["y_position"]) == (xmin, ymin) == (1, 1)
    assert (info["x_resolution"], info["y_resolution"]) == (hdpi, vdpi)
    assert page.dpi == (hdpi, vdpi)
    assert info["pcx_version"] == version
    assert info["bytes_per_line"] == bpl
    assert (info["bits_per_sample"], info["samples_per_pixel"], info["photometric"]) == (1, 1, 1)
    assert info["color_map"] == [tuple(raw[16 + 3 * k:19 + 3 * k]) for k in range(16)]
    assert info["from_kind"] == "pcx"
    assert page.stored == raw[128:128 + info["stored_bytes"]]
    assert info["stored_bytes"] == 5236


def test_a_page_without_resolution_has_no_dpi():
    page = tavpcx.open(peer("pil-hopper.dcx"))[0]
    assert page.dpi is None
    assert "dpi" not in page.to_pil().info


class _Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@pytest.fixture
def http_folder(tmp_path, monkeypatch):
    """A folder served over http on 127.0.0.1, and the URL of it."""
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    served = tmp_path / "served"
    served.mkdir()

    def handler(*args, **kwargs):
        return _Quiet(*args, directory=str(served), **kwargs)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield served, "http://127.0.0.1:%d/" % server.server_address[1]
    server.shutdown()
    thread.join()


def test_every_source_gives_the_same_pages(fax3, http_folder):
    path, pages = fax3
    raw = path.read_bytes()
    served, url = http_folder
    (served / "fax.dcx").write_bytes(raw)
    with open(path, "rb") as f:
        sources = [
            str(path), path, raw, bytearray(raw), memoryview(raw), io.BytesIO(raw), f,
            path.as_uri(), url + "fax.dcx",
        ]
        for source in sources:
            with tavpcx.open(source) as doc:
                assert doc.kind == "dcx"
                got = [p.to_numpy() for p in doc]
            assert len(got) == 3, source
            for a, b in zip(got, pages):
                assert numpy.array_equal(a, b), source
    assert tavpcx.open(io.BytesIO(raw)).name == "<file>"
    assert tavpcx.open(raw).name == "<bytes>"
    with open(path, "rb") as f:
        assert tavpcx.open(f).name == str(path)


def test_a_document_is_a_sequence_counted_from_zero(fax3):
    path, pages = fax3
    with tavpcx.open(path) as doc:
        assert len(doc) == 3
        assert [p.number for p in doc] == [1, 2, 3]
        assert numpy.array_equal(doc[-1].to_numpy(), pages[2])
        assert numpy.array_equal(doc[-3].to_numpy(), pages[0])
        assert [p.number for p in doc[1:]] == [2, 3]
        assert [p.number for p in doc[::-2]] == [3, 1]
        assert doc[0] == doc[0] and doc[0] != doc[1]
        for bad in (3, -4):
            with pytest.raises(IndexError) as e:
                doc[bad]
            assert str(e.value) == "%s: page index %d out of range (the document has 3 pages)" % (
                path, bad)


def test_a_page_outlives_its_document(fax3):
    path, pages = fax3
    with tavpcx.open(path) as doc:
        page = doc[1]
    assert doc.closed
    with pytest.raises(ValueError, match="closed"):
        len(doc)
    assert numpy.array_equal(page.to_numpy(), pages[1])
    assert numpy.array_equal(numpy.asarray(page.to_pil()), pages[1])


def test_bilevel_arrays_are_white_true_as_pillow_gives_them(tmp_path):
    a = numpy.zeros((3, 10), dtype=bool)
    a[0, 0] = a[1, 9] = a[2, 3] = True
    path = make_dcx(tmp_path / "dots.dcx", [a])
    page = tavpcx.open(path)[0]
    assert page.mode == "1"
    assert page.info["photometric"] == 1
    # Bits of the first row: white (set) at the left, black after it.
    assert page.to_pil().tobytes() == bytes([0x80, 0x00, 0x00, 0x40, 0x10, 0x00])
    assert numpy.array_equal(page.to_numpy(), a)
    assert numpy.array_equal(numpy.asarray(page.to_pil()), a)


def test_threads_decode_the_same_pages(tmp_path):
    pages = [fax_page(s, 1728, 300) for s in range(12)]
    path = make_dcx(tmp_path / "many.dcx", pages)
    with tavpcx.open(path) as doc:
        stored = list(doc)
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        decoded = list(pool.map(lambda p: p.to_numpy(), stored * 3))
    for k, a in enumerate(decoded):
        assert numpy.array_equal(a, pages[k % 12])
