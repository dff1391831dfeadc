"""Writing: documents made from Pillow images, numpy arrays and pages of other
documents, read back by Pillow (and ImageMagick where Pillow reads no such
page)."""

import io
import shutil
import subprocess

import numpy
import pytest
from PIL import Image

import tavpcx
from conftest import fax_page, gray_picture, palette_picture, rgb_picture


def _pillow_frames(path):
    out = []
    with Image.open(path) as im:
        for k in range(getattr(im, "n_frames", 1)):
            im.seek(k)
            im.load()
            out.append(im.copy())
    return out


# What an image becomes: (image, kind, Pillow's mode reading it back, depth).
IMAGES = {
    "pil-1": lambda: Image.fromarray(fax_page(7)),
    "pil-L": lambda: Image.fromarray(gray_picture(), "L"),
    "pil-P-200": lambda: palette_picture(200),
    "pil-RGB": lambda: Image.fromarray(rgb_picture(3), "RGB"),
    "numpy-bool": lambda: fax_page(8),
    "numpy-gray": gray_picture,
    "numpy-rgb": lambda: rgb_picture(4),
}

WRITE_CASES = [
    # PCX: Pillow reads every one back.
    ("pil-1", "pcx", "1", 1),
    ("pil-L", "pcx", "L", 8),
    ("pil-P-200", "pcx", "P", 8),
    ("pil-RGB", "pcx", "RGB", 24),
    ("numpy-bool", "pcx", "1", 1),
    ("numpy-gray", "pcx", "L", 8),
    ("numpy-rgb", "pcx", "RGB", 24),
    ("pil-1", "dcx", "1", 1),
    ("pil-RGB", "dcx", "RGB", 24),
    ("numpy-bool", "dcx", "1", 1),
    ("numpy-rgb", "dcx", "RGB", 24),
]


@pytest.mark.parametrize("image,kind,mode,depth", WRITE_CASES,
                         ids=["%s-%s" % (c[0], c[1]) for c in WRITE_CASES])
def test_pillow_reads_back_what_was_written(tmp_path, image, kind, mode, depth):
    source = IMAGES[image]()
    path = tmp_path / ("page." + kind)
    with tavpcx.open(path, "w") as doc:
        doc.append(source)
    [back] = _pillow_frames(path)
    assert back.mode == mode
    expected = source if isinstance(source, Image.Image) else Image.fromarray(source)
    assert back.size == expected.size
    assert back.convert("RGB").tobytes() == expected.convert("RGB").tobytes()
    if isinstance(source, numpy.ndarray):
        assert numpy.array_equal(numpy.asarray(back), source)
    page = tavpcx.open(path)[0]
    assert page.info["depth"] == depth
    assert page.to_pil().convert("RGB").tobytes() == back.convert("RGB").tobytes()


def test_a_dcx_of_mixed_pages_reads_back_in_pillow_page_by_page(tmp_path):
    sources = [Image.fromarray(fax_page(1)), Image.fromarray(rgb_picture(1), "RGB"),
               fax_page(2), rgb_picture(2)]
    path = tmp_path / "mixed.dcx"
    with tavpcx.open(path, "w") as doc:
        doc.extend(sources)
        assert len(doc) == 4
    frames = _pillow_frames(path)
    assert len(frames) == 4
    for back, source in zip(frames, sources):
        array = numpy.asarray(source)
        assert numpy.array_equal(numpy.asarray(back), array)


def test_small_palettes_go_into_a_dcx_with_four_bits(tmp_path):
    # An 8-bit palette page cannot be a DCX page; one of up to 16 colours is
    # stored with 4 bits, a 256-entry palette cut to the colours used.
    big = palette_picture(12)
    big.putpalette(big.getpalette() + [0] * (768 - len(big.getpalette())))
    path = tmp_path / "palette.dcx"
    with tavpcx.open(path, "w") as doc:
        doc.append(palette_picture(9))
        doc.append(big)
    with tavpcx.open(path) as doc:
        for page, source in zip(doc, [palette_picture(9), big]):
            assert page.info["depth"] == 4
            assert page.mode == "P"
            assert numpy.array_equal(page.to_numpy(), numpy.asarray(source))
            assert page.to_pil().convert("RGB").tobytes() == source.convert("RGB").tobytes()
    if shutil.which("convert") is None:
        pytest.skip("ImageMagick is not installed")
    # Pillow reads no 4-bit page: ImageMagick is the peer here.
    for k, source in enumerate([palette_picture(9), big]):
        ppm = subprocess.run(["convert", "%s[%d]" % (path, k), "-depth", "8", "ppm:-"], check=True,
                             capture_output=True).stdout
        with Image.open(io.BytesIO(ppm)) as theirs:
            assert theirs.convert("RGB").tobytes() == source.convert("RGB").tobytes()


def test_dpi_from_the_image_or_the_argument(tmp_path):
    image = Image.fromarray(fax_page(3))
    image.info["dpi"] = (203.2, 195.9)
    path = tmp_path / "dpi.dcx"
    with tavpcx.open(path, "w") as doc:
        doc.append(image)
        doc.append(fax_page(4), dpi=300)
        doc.append(fax_page(5), dpi=(200, 100))
        doc.append(fax_page(6))
    assert [p.dpi for p in tavpcx.open(path)] == [(203, 196), (300, 300), (200, 100), None]
    assert [f.info["dpi"] for f in _pillow_frames(path)] == [(203, 196), (300, 300), (200, 100),
                                                             (0, 0)]


def test_a_page_of_another_document_is_copied_as_stored(tmp_path):
    first = tmp_path / "first.dcx"
    with tavpcx.open(first, "w") as doc:
        doc.append(fax_page(1), dpi=200)
        doc.append(rgb_picture(1))
    originals = list(tavpcx.open(first))
    second = tmp_path / "second.dcx"
    with tavpcx.open(second, "w") as doc:
        doc.append(originals[1])
        doc.append(originals[0])
    copies = list(tavpcx.open(second))
    assert [c.stored for c in copies] == [originals[1].stored, originals[0].stored]
    assert [c.info for c in copies] == [originals[1].info, originals[0].info]
    # An 8-bit palette page of a PCX cannot join a DCX; of a DCX it can.
    pcx = tmp_path / "palette.pcx"
    with tavpcx.open(pcx, "w") as doc:
        doc.append(palette_picture(200))
    with tavpcx.open(second, "r+") as doc, pytest.raises(tavpcx.Error) as e:
        doc.append(tavpcx.open(pcx)[0])
    assert e.value.kind is tavpcx.ErrorKind.UNSUPPORTED
    assert str(e.value) == ("%s: page 3: an 8-bit gray or palette page needs a trailing palette, "
                            "which a DCX page cannot hold; store it as binary or rgb" % second)


@pytest.mark.parametrize("image,cause", [
    (Image.new("RGBA", (4, 4)), "a Pillow image of mode RGBA cannot be stored"),
    (numpy.zeros((4, 4), dtype=numpy.float32), "an array of shape (4, 4) and type float32"),
    (numpy.zeros((4, 4, 4), dtype=numpy.uint8), "an array of shape (4, 4, 4) and type uint8"),
    (Image.fromarray(gray_picture(), "L"), "an 8-bit gray or palette page needs a trailing"),
    (palette_picture(40), "an 8-bit gray or palette page needs a trailing"),
    (numpy.zeros((1, 40000), dtype=bool), "an image of 40000 x 1 pixels cannot be stored"),
], ids=["pil-RGBA", "numpy-float", "numpy-four-channels", "pil-L", "pil-P-40", "too-wide"])
def test_images_a_dcx_cannot_take_are_refused_by_name_and_page(tmp_path, image, cause):
    path = tmp_path / "refuse.dcx"
    with tavpcx.open(path, "w") as doc:
        doc.append(fax_page(1))
        with pytest.raises(tavpcx.Error) as e:
            doc.append(image)
        assert len(doc) == 1
    assert e.value.kind is tavpcx.ErrorKind.UNSUPPORTED
    assert (e.value.document, e.value.page) == (str(path), 2)
    assert str(e.value).startswith("%s: page 2: %s" % (path, cause))
    assert len(tavpcx.open(path)) == 1


def test_what_is_not_an_image_is_a_type_error(tmp_path):
    with tavpcx.open(tmp_path / "x.dcx", "w") as doc:
        with pytest.raises(TypeError, match="not list"):
            doc.append([[1, 0]])
        doc.append(fax_page(1))


def test_the_kind_comes_from_the_name_or_the_argument(tmp_path):
    for name, kind, expected in [("a.DCX", None, "dcx"), ("b.pcx", None, "pcx"),
                                 ("c.fax", "dcx", "dcx"), ("d.dcx", "pcx", "pcx"),
                                 ("fäx ü.dcx", None, "dcx")]:
        with tavpcx.open(tmp_path / name, "w", kind=kind) as doc:
            doc.append(fax_page(1))
        assert tavpcx.open(tmp_path / name).kind == expected
        assert (tmp_path / name).read_bytes()[:4] == (
            b"\xb1\x68\xde\x3a" if expected == "dcx" else b"\x0a\x05\x01\x01")
    with pytest.raises(ValueError, match="give kind="):
        tavpcx.open(tmp_path / "e.img", "w")


def test_a_pcx_document_holds_one_page(tmp_path):
    path = tmp_path / "one.pcx"
    with tavpcx.open(path, "w") as doc:
        doc.append(rgb_picture(1))
        with pytest.raises(tavpcx.Error) as e:
            doc.append(rgb_picture(2))
        assert str(e.value) == "%s: page 2: a PCX document holds one page" % path
        assert e.value.kind is tavpcx.ErrorKind.INVALID_ARGUMENT
    assert numpy.array_equal(numpy.asarray(Image.open(path)), rgb_picture(1))
