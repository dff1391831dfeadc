"""Edits: insert, replace, append and delete, committed at close (atomically,
or in place), and the context manager that discards them when its block
raises."""

import gc
import os
import warnings

import numpy
import pytest
from PIL import Image

import tavpcx
from conftest import fax_page, make_dcx, rgb_picture


@pytest.fixture
def fax5(tmp_path):
    pages = [fax_page(s) for s in range(10, 15)]
    return make_dcx(tmp_path / "five.dcx", pages), pages


def _arrays(path):
    with tavpcx.open(path) as doc:
        return [p.to_numpy() for p in doc]


def _same(got, expected):
    return len(got) == len(expected) and all(
        g.shape == e.shape and numpy.array_equal(g, e) for g, e in zip(got, expected))


def _pillow_arrays(path):
    out = []
    with Image.open(path) as im:
        for k in range(im.n_frames):
            im.seek(k)
            out.append(numpy.asarray(im))
    return out


# Each case: the edits on a list of the five pages, as Python's list takes
# them, and on the document alike.
NEW = [fax_page(s) for s in (90, 91, 92)]
EDITS = {
    "insert-first": lambda d: d.insert(0, NEW[0]),
    "insert-middle-negative": lambda d: d.insert(-2, NEW[0]),
    "insert-past-the-end": lambda d: d.insert(99, NEW[0]),
    "replace": lambda d: d.__setitem__(2, NEW[1]),
    "replace-last-negative": lambda d: d.__setitem__(-1, NEW[1]),
    "delete-one": lambda d: d.__delitem__(1),
    "delete-slice": lambda d: d.__delitem__(slice(1, 4)),
    "delete-stepped": lambda d: d.__delitem__(slice(0, 5, 2)),
    "append-then-delete-originals": lambda d: (d.append(NEW[2]), d.__delitem__(slice(0, 5))),
    "everything": lambda d: (d.append(NEW[0]), d.insert(1, NEW[1]), d.__delitem__(3),
                             d.__setitem__(0, NEW[2]), d.__delitem__(slice(-3, -1))),
}


@pytest.mark.parametrize("in_place", [False, True], ids=["atomic", "in-place"])
@pytest.mark.parametrize("edit", list(EDITS))
def test_edits_reach_the_file_as_a_list_takes_them(fax5, edit, in_place):
    path, pages = fax5
    expected = list(pages)
    EDITS[edit](expected)
    with tavpcx.open(path, "r+", in_place=in_place) as doc:
        EDITS[edit](doc)
        # Reading during the edits sees them.
        assert len(doc) == len(expected)
        assert _same([p.to_numpy() for p in doc], expected)
    assert _same(_arrays(path), expected)
    assert _same(_pillow_arrays(path), expected)


def test_the_atomic_commit_replaces_the_file_and_in_place_keeps_it(fax5):
    path, pages = fax5
    before = os.stat(path).st_ino
    with tavpcx.open(path, "r+") as doc:
        del doc[0]
    after = os.stat(path).st_ino
    assert after != before
    with tavpcx.open(path, "r+", in_place=True) as doc:
        del doc[0]
    assert os.stat(path).st_ino == after
    assert _same(_arrays(path), pages[2:])
    assert [n for n in os.listdir(path.parent) if n.endswith(".tmp")] == []


def test_a_raising_block_discards_the_edits(fax5, tmp_path):
    path, pages = fax5
    raw = path.read_bytes()
    with pytest.raises(RuntimeError):
        with tavpcx.open(path, "r+") as doc:
            del doc[0]
            doc.append(rgb_picture(1))
            doc[0] = fax_page(99)
            raise RuntimeError("stop")
    assert doc.closed
    assert path.read_bytes() == raw
    # A new document that the block did not finish is not left behind.
    made = tmp_path / "new.dcx"
    with pytest.raises(RuntimeError):
        with tavpcx.open(made, "w") as doc:
            doc.append(fax_page(1))
            raise RuntimeError("stop")
    assert not made.exists()
    # In place, deletions wait for the close, and a raising block drops them.
    with pytest.raises(RuntimeError):
        with tavpcx.open(path, "r+", in_place=True) as doc:
            del doc[0:2]
            raise RuntimeError("stop")
    assert path.read_bytes() == raw
    # discard() is the same without a block; close() afterwards does nothing.
    doc = tavpcx.open(path, "r+")
    del doc[1:3]
    doc.discard()
    doc.close()
    assert path.read_bytes() == raw


def test_a_clean_block_without_edits_leaves_the_bytes(fax5):
    path, _ = fax5
    raw = path.read_bytes()
    with tavpcx.open(path, "r+") as doc:
        doc[0].to_numpy()
    assert path.read_bytes() == raw


def test_a_forgotten_close_commits_with_a_warning(fax5):
    path, pages = fax5
    doc = tavpcx.open(path, "r+")
    del doc[4]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        del doc
        gc.collect()
    assert [str(w.message) for w in caught] == ["tavpcx document %r was not closed" % str(path)]
    assert _same(_arrays(path), pages[:4])


@pytest.mark.parametrize("edit,cause", [
    (lambda d: d.__delitem__(slice(None)), "a DCX document keeps at least one page"),
    (lambda d: d.__delitem__(5), "page index 5 out of range (the document has 5 pages)"),
    (lambda d: d.__setitem__(-6, fax_page(1)),
     "page index -6 out of range (the document has 5 pages)"),
], ids=["delete-all", "delete-past-the-end", "replace-before-the-start"])
def test_edits_the_document_cannot_take_leave_it_as_it_was(fax5, edit, cause):
    path, _ = fax5
    raw = path.read_bytes()
    for in_place in (False, True):
        with tavpcx.open(path, "r+", in_place=in_place) as doc:
            with pytest.raises((tavpcx.Error, IndexError)) as e:
                edit(doc)
            assert str(e.value) == "%s: %s" % (path, cause)
            assert len(doc) == 5
        assert path.read_bytes() == raw


def test_a_document_opened_for_reading_refuses_edits(fax5, tmp_path):
    path, _ = fax5
    with tavpcx.open(path) as doc:
        with pytest.raises(tavpcx.Error) as e:
            doc.append(fax_page(1))
    assert str(e.value) == "%s: the document is open for reading only" % path
    pcx = tmp_path / "one.pcx"
    with tavpcx.open(pcx, "w") as doc:
        doc.append(fax_page(1))
    with tavpcx.open(pcx, "r+") as doc:
        with pytest.raises(tavpcx.Error, match="pages cannot be deleted from a PCX document"):
            del doc[0]
        doc[0] = rgb_picture(5)
    assert numpy.array_equal(numpy.asarray(Image.open(pcx)), rgb_picture(5))
