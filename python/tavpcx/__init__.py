"""PCX and DCX documents from Python, on the tavdoc library.

    >>> import tavpcx
    >>> with tavpcx.open("fax.dcx") as doc:
    ...     first = doc[0].to_numpy()        # bool, True = white
    >>> with tavpcx.open("fax.dcx", "r+") as doc:
    ...     del doc[1]                       # committed when the block ends
    ...     doc.append(pil_image)

A document is a sequence of pages indexed from 0, as Pillow's seek counts.
The tavpcx command-line tool and the messages of errors count pages from 1:
doc[0] is "page 1".
"""

from __future__ import annotations

import os
import warnings
from typing import Any, Iterator

from . import _tavpcx
from ._errors import Error, ErrorKind
from . import _images

__all__ = ["open", "Document", "Page", "Error", "ErrorKind", "formats", "driver_path"]


class Page:
    """One page of a document, held as stored (its information and coded
    bytes): it stays usable after its document is closed, and appending it
    to another document copies it without decoding.

    number is the page's number in its document when it was read, counted
    from 1 as the tavpcx tool counts (doc[0] is number 1).
    """

    __slots__ = ("_stored", "_document", "_number")

    def __init__(self, stored: Any, document: str = "", number: int = 0) -> None:
        self._stored = stored
        self._document = document
        self._number = number

    @property
    def width(self) -> int:
        return self._stored.width

    @property
    def height(self) -> int:
        return self._stored.height

    @property
    def size(self) -> tuple[int, int]:
        """(width, height), as Pillow's Image.size."""
        return self._stored.width, self._stored.height

    @property
    def mode(self) -> str:
        """Pillow's name of the pixels: "1" (bilevel), "L" (gray), "P"
        (palette) or "RGB"."""
        return self._stored.mode

    @property
    def dpi(self) -> tuple[int, int] | None:
        """(x, y) dots per inch as stored in the header, or None when the
        header gives none."""
        info = self._stored.info
        x, y = info["x_resolution"], info["y_resolution"]
        return None if x <= 0 and y <= 0 else (x, y)

    @property
    def info(self) -> dict[str, Any]:
        """Everything the driver says about the page: width, height,
        bits_per_sample, samples_per_pixel, depth, photometric (0 white is
        zero, 1 black is zero, 2 RGB, 3 palette), planar_config,
        x_resolution, y_resolution (0 for none), x_position, y_position (the
        window's origin), pcx_version, bytes_per_line, color_map (a list of
        (r, g, b), empty for RGB pages), stored_bytes and from_kind ("dcx" or
        "pcx", the kind of document it was read from)."""
        return self._stored.info

    @property
    def stored(self) -> bytes:
        """The page's run-length-coded data, as stored."""
        return self._stored.data

    @property
    def document(self) -> str:
        """The name of the document the page was read from ("" for a page
        made from an image)."""
        return self._document

    @property
    def number(self) -> int:
        """The page's number in that document, from 1 (0 when none)."""
        return self._number

    def to_numpy(self) -> Any:
        """The pixels as a new numpy array, as numpy.asarray of the Pillow
        image gives them: bool height x width for "1" (True white), uint8
        height x width for "L" and "P" (palette indexes), uint8 height x
        width x 3 for "RGB". Decodes without holding the GIL, so threads
        decode pages in parallel. Raises tavpcx.Error for data that do not
        decode."""
        return _images.to_numpy(self._stored, self._document, self._number)

    def to_pil(self) -> Any:
        """The page as a PIL.Image.Image, with its palette and its dpi in
        info["dpi"], the pixels as Pillow's own reader gives them."""
        return _images.to_pil(self._stored, self._document, self._number, self.dpi)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Page):
            return NotImplemented
        a, b = self._stored, other._stored
        return a.info == b.info and a.data == b.data

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        where = " %s page %d" % (self._document, self._number) if self._number else ""
        return "<tavpcx.Page%s %dx%d %s>" % (where, self.width, self.height, self.mode)


def _kind_of_name(name: str) -> str | None:
    ext = os.path.splitext(name)[1].lower()
    return {".dcx": "dcx", ".pcx": "pcx"}.get(ext)


class Document:
    """A PCX or DCX document: a sequence of Pages indexed from 0 (the tool
    and error messages count from 1). Made by tavpcx.open.

    Edits (append, insert, doc[i] = image, del doc[i], del doc[a:b]) of a
    document opened with "r+" are kept until close, which commits them at
    once: it writes the new document beside the old one and renames it over
    it, so that a crash leaves the one or the other. A document opened with
    "w" is written page by page. As a context manager, the document commits
    on a clean exit and discards the edits when the block raises (a new
    document is then removed). With in_place=True the driver edits the file
    as the edits are made and compacts it at close: nothing needs room for a
    copy, and only deletions not followed by a written page can be
    discarded; a crash during the compaction can lose later pages.

    An image is a PIL.Image.Image of mode "1", "L", "P" or "RGB", a numpy
    array (2-D bool: bilevel, True white; 2-D uint8: gray; height x width x
    3 uint8: RGB), or a Page of a document (copied as stored). A DCX page
    cannot hold 8-bit gray or a palette of more than 16 colours.

    One thread at a time may use a document; pages read from it may be
    decoded on any thread.
    """

    def __init__(self, native: Any, mode: str) -> None:
        self._native = native
        self._mode = mode
        self._name = native.name
        self._kind = native.kind
        self._closed = False

    # ---- what it is ----------------------------------------------------

    @property
    def name(self) -> str:
        return self._name

    @property
    def kind(self) -> str:
        """"dcx" or "pcx"."""
        return self._kind

    @property
    def mode(self) -> str:
        return self._mode

    @property
    def closed(self) -> bool:
        return self._closed

    def __repr__(self) -> str:
        count = 0 if self._closed else len(self)
        state = "closed" if self._closed else "%d page%s" % (count, "" if count == 1 else "s")
        return "<tavpcx.Document %r mode=%r %s, %s>" % (self._name, self._mode,
                                                        self._kind.upper(), state)

    # ---- reading -------------------------------------------------------

    def _need_open(self) -> None:
        if self._closed:
            raise ValueError("%s: the document is closed" % self._name)

    def __len__(self) -> int:
        self._need_open()
        return self._native.count()

    def _index(self, index: int, count: int) -> int:
        if not isinstance(index, int):
            index = index.__index__()
        i = index + count if index < 0 else index
        if not 0 <= i < count:
            raise IndexError("%s: page index %d out of range (the document has %d page%s)"
                             % (self._name, index, count, "" if count == 1 else "s"))
        return i

    def _read(self, i: int) -> Page:
        return Page(self._native.read(i + 1), self._name, i + 1)

    def __getitem__(self, index: Any) -> Any:
        """doc[i] is a Page (negative i counts from the end); doc[a:b] a list."""
        count = len(self)
        if isinstance(index, slice):
            return [self._read(i) for i in range(*index.indices(count))]
        return self._read(self._index(index, count))

    def __iter__(self) -> Iterator[Page]:
        for i in range(len(self)):
            yield self._read(i)

    # ---- editing -------------------------------------------------------

    def _stored_for(self, image: Any, page: int, dpi: Any) -> Any:
        return _images.to_stored(image, self._kind, dpi, self._name, page)

    def append(self, image: Any, *, dpi: Any = None) -> None:
        """Adds a page at the end. dpi (a number or an (x, y) pair) overrides
        the image's own (a Pillow image's info["dpi"])."""
        count = len(self)
        self._native.append(self._stored_for(image, count + 1, dpi))

    def extend(self, images: Any) -> None:
        for image in images:
            self.append(image)

    def insert(self, index: int, image: Any, *, dpi: Any = None) -> None:
        """Inserts a page before doc[index], as list.insert does (an index
        past the end appends)."""
        count = len(self)
        i = index + count if index < 0 else index
        i = min(max(i, 0), count)
        self._native.insert(i + 1, self._stored_for(image, i + 1, dpi))

    def __setitem__(self, index: int, image: Any) -> None:
        """doc[i] = image replaces page i."""
        if isinstance(index, slice):
            raise TypeError("pages are replaced one at a time")
        i = self._index(index, len(self))
        self._native.replace(i + 1, self._stored_for(image, i + 1, None))

    def __delitem__(self, index: Any) -> None:
        """del doc[i], del doc[a:b]: a DCX document keeps at least one page,
        and a PCX document's one page cannot be deleted."""
        count = len(self)
        if isinstance(index, slice):
            pages = sorted(range(*index.indices(count)))
        else:
            pages = [self._index(index, count)]
        # Runs of neighbours, from the last, so that numbers stay valid.
        runs: list[list[int]] = []
        for p in pages:
            if runs and p == runs[-1][1] + 1:
                runs[-1][1] = p
            else:
                runs.append([p, p])
        for first, last in reversed(runs):
            self._native.delete(first + 1, last + 1)

    # ---- ending --------------------------------------------------------

    def close(self) -> None:
        """Commits the edits and closes the document (a second close does
        nothing). Raises when the commit fails; an "r+" document is then
        left as it was."""
        if self._closed:
            return
        self._closed = True
        self._native.close()

    def discard(self) -> None:
        """Closes the document without its edits: an "r+" document stays as
        it was, a "w" document is removed. Edits made with in_place=True
        have reached the file (all but deletions not followed by a written
        page) and stay."""
        if self._closed:
            return
        self._closed = True
        self._native.discard()

    def __enter__(self) -> "Document":
        return self

    def __exit__(self, exc_type: Any, exc: Any, tb: Any) -> None:
        if exc_type is None:
            self.close()
        else:
            self.discard()

    def __del__(self) -> None:
        if getattr(self, "_closed", True):
            return
        # As a file object flushes: the edits are committed, with a warning
        # that close was forgotten.
        warnings.warn("tavpcx document %r was not closed" % self._name, ResourceWarning,
                      stacklevel=2)
        try:
            self.close()
        except Exception:
            pass


def open(name: Any, mode: str = "r", *, kind: str | None = None,
         in_place: bool = False) -> Document:
    """Opens a PCX or DCX document.

    name: a path (str or os.PathLike), a URL (http, https, ftp, file; read
    only), or for reading also the document's bytes (bytes, bytearray,
    memoryview) or a binary file object, read to its end.

    mode: "r" read; "r+" edit, committed at close by writing the new
    document beside the old one and renaming it over it (in_place=True: the
    driver edits the file itself); "w" create a new document, replacing any
    file of that name, of the kind its extension says (.dcx, .pcx) or that
    kind= gives ("dcx" or "pcx").

    Raises FileNotFoundError, PermissionError, IsADirectoryError, TimeoutError
    (the document is busy), MemoryError (a page beyond the bounds),
    tavpcx.Error (a ValueError: not a PCX/DCX document, or damaged).
    """
    if mode not in ("r", "r+", "w"):
        raise ValueError('mode must be "r", "r+" or "w", not %r' % (mode,))
    if kind is not None and kind not in ("dcx", "pcx"):
        raise ValueError('kind must be "dcx" or "pcx", not %r' % (kind,))
    if kind is not None and mode != "w":
        raise ValueError("kind is for creating a document (mode \"w\")")
    if in_place and mode != "r+":
        raise ValueError('in_place is for editing a document (mode "r+")')

    data: Any = None
    if isinstance(name, (bytes, bytearray, memoryview)):
        data, shown = name, "<bytes>"
    elif hasattr(name, "read"):
        data = name.read()
        shown = getattr(name, "name", None)
        shown = shown if isinstance(shown, str) else "<file>"
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("the file object must be opened in binary mode")
    if data is not None:
        if mode != "r":
            raise ValueError("bytes and file objects can only be read (mode \"r\")")
        return Document(_tavpcx.open_bytes(data, shown), mode)

    path = os.fspath(name)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if mode == "w":
        kind = kind or _kind_of_name(path)
        if kind is None:
            raise ValueError("%s: the name says no kind (.dcx or .pcx); give kind=\"dcx\" or "
                             "kind=\"pcx\"" % path)
        return Document(_tavpcx.create(path, kind), mode)
    access = "read" if mode == "r" else ("in_place" if in_place else "edit")
    return Document(_tavpcx.open(path, access), mode)


def formats() -> list[tuple[str, str, list[tuple[str, list[str]]]]]:
    """The driver's formats as a save dialog offers them: (name, pattern,
    [(sub-format, [compressions])])."""
    return _tavpcx.formats()


def driver_path() -> str:
    """The file the driver was loaded from (after the first document)."""
    path = _tavpcx.driver_path()
    return os.path.normpath(path) if path else path
