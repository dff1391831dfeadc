"""The Pillow plugin: DCX saving through tavdoc, read back by Pillow."""

import io

import numpy
import pytest
from PIL import Image

import tavpcx
import tavpcx.pillow  # noqa: F401 (registers DCX saving)
from conftest import fax_page, gray_picture, palette_picture, rgb_picture


def _frames(source):
    with Image.open(source) as im:
        assert im.format == "DCX"
        out = []
        for k in range(im.n_frames):
            im.seek(k)
            im.load()
            out.append(im.copy())
        return out


def test_save_all_writes_every_page_and_pillow_reads_the_same_pixels(tmp_path):
    first = Image.fromarray(fax_page(1))
    others = [Image.fromarray(fax_page(2)), Image.fromarray(rgb_picture(1), "RGB"),
              Image.fromarray(gray_picture(), "L"), palette_picture(200)]
    path = tmp_path / "fax.dcx"
    first.save(path, save_all=True, append_images=others, dpi=(200, 100))
    frames = _frames(path)
    assert [f.mode for f in frames] == ["1", "1", "RGB", "RGB", "RGB"]
    for back, source in zip(frames, [first] + others):
        assert back.info["dpi"] == (200, 100)
        if source.mode == "1":
            assert back.tobytes() == source.tobytes()
        else:
            assert back.tobytes() == source.convert("RGB").tobytes()
    # The document is tavdoc's: tavpcx reads the same pages.
    with tavpcx.open(path) as doc:
        assert [p.mode for p in doc] == ["1", "1", "RGB", "RGB", "RGB"]
        assert all(p.info["from_kind"] == "dcx" for p in doc)


def test_the_frames_of_a_multi_page_image_are_saved(tmp_path):
    path = tmp_path / "three.dcx"
    tavpcx_doc = tmp_path / "source.dcx"
    with tavpcx.open(tavpcx_doc, "w") as doc:
        doc.extend([fax_page(5), fax_page(6), fax_page(7)])
    with Image.open(tavpcx_doc) as im:
        im.save(path, save_all=True)
    assert [numpy.array_equal(numpy.asarray(f), fax_page(s))
            for f, s in zip(_frames(path), (5, 6, 7))] == [True, True, True]


def test_save_without_save_all_writes_one_page_to_a_file_object():
    out = io.BytesIO()
    image = Image.fromarray(rgb_picture(3), "RGB")
    image.info["dpi"] = (72, 72)
    image.save(out, format="DCX", append_images=[image])
    assert out.getvalue()[:4] == b"\xb1\x68\xde\x3a"
    out.seek(0)
    [back] = _frames(out)
    assert back.tobytes() == image.tobytes()
    assert back.info["dpi"] == (72, 72)


@pytest.mark.parametrize("mode", ["RGBA", "LA", "I", "F", "CMYK"])
def test_modes_a_dcx_cannot_hold_are_refused_as_pillow_refuses_them(tmp_path, mode):
    path = tmp_path / "refused.dcx"
    with pytest.raises(OSError, match="cannot write mode %s as DCX" % mode):
        Image.new(mode, (8, 8)).save(path)
    # Pillow removes the file it opened for the failed save.
    assert not path.exists()
    assert list(tmp_path.iterdir()) == []
