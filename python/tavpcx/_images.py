"""Pages from what users hold (Pillow images, numpy arrays, pages of other
documents), and pages back as arrays and Pillow images."""

from __future__ import annotations

import sys
from typing import Any

import numpy

from . import _tavpcx
from ._errors import Error, ErrorKind, _make

# Palette images of at most this many colours are stored with 4 bits in a
# DCX document: an 8-bit one-plane page would need a trailing palette, which
# a DCX page cannot carry.
_DCX_PALETTE_COLOURS = 16


def _is_pil_image(image: Any) -> bool:
    pil = sys.modules.get("PIL.Image")
    return pil is not None and isinstance(image, pil.Image)


def _dpi_pair(dpi: Any) -> tuple[int, int]:
    if dpi is None:
        return 0, 0
    if isinstance(dpi, (int, float)):
        dpi = (dpi, dpi)
    x, y = dpi
    return int(round(x)), int(round(y))


def _refuse(cause: str, document: str, page: int) -> Error:
    exc = _make(ErrorKind.UNSUPPORTED, cause, document, page)
    assert isinstance(exc, Error)
    return exc


def _encode_pil(image: Any, kind: str, dpi: Any, document: str, page: int) -> Any:
    if dpi is None:
        dpi = image.info.get("dpi")
    xdpi, ydpi = _dpi_pair(dpi)
    width, height = image.size
    mode = image.mode
    if mode == "1":
        # Pillow's packing is the stored one: rows padded to a byte, the
        # leftmost pixel in the top bit, a set bit white.
        return _tavpcx.encode("1", width, height, 1, None, xdpi, ydpi, image.tobytes("raw", "1"))
    if mode == "L":
        return _tavpcx.encode("L", width, height, 8, None, xdpi, ydpi, image.tobytes())
    if mode == "RGB":
        return _tavpcx.encode("RGB", width, height, 8, None, xdpi, ydpi, image.tobytes())
    if mode == "P":
        palette = image.getpalette("RGB") or []
        colours = len(palette) // 3
        low, high = image.getextrema()
        if high >= colours:
            raise _refuse("the image uses colour %d of a palette of %d" % (high, colours),
                          document, page)
        bits = 8
        if kind == "dcx" and colours <= _DCX_PALETTE_COLOURS:
            bits = 4
        elif kind == "dcx" and high < _DCX_PALETTE_COLOURS:
            palette, bits = palette[:3 * _DCX_PALETTE_COLOURS], 4
        return _tavpcx.encode("P", width, height, bits, bytes(palette), xdpi, ydpi,
                              image.tobytes())
    raise _refuse("a Pillow image of mode %s cannot be stored (modes 1, L, P and RGB can; "
                  "convert it first)" % mode, document, page)


def _encode_array(array: Any, dpi: Any, document: str, page: int) -> Any:
    a = numpy.asarray(array)
    xdpi, ydpi = _dpi_pair(dpi)
    if a.ndim == 2 and a.dtype == numpy.bool_:
        height, width = a.shape
        packed = numpy.packbits(a, axis=1)
        return _tavpcx.encode("1", width, height, 1, None, xdpi, ydpi, packed)
    if a.dtype == numpy.uint8 and (a.ndim == 2 or (a.ndim == 3 and a.shape[2] == 3)):
        height, width = a.shape[:2]
        fmt = "L" if a.ndim == 2 else "RGB"
        return _tavpcx.encode(fmt, width, height, 8, None, xdpi, ydpi,
                              numpy.ascontiguousarray(a))
    raise _refuse("an array of shape %s and type %s cannot be stored (2-D bool, 2-D uint8, or "
                  "height x width x 3 uint8; palettes through a Pillow image of mode P)"
                  % (tuple(a.shape), a.dtype), document, page)


def to_stored(image: Any, kind: str, dpi: Any, document: str, page: int) -> Any:
    """The stored page for image, to become page `page` (from 1) of a document
    of this kind; errors name the document and the page."""
    from . import Page

    if isinstance(image, Page):
        if dpi is not None:
            raise TypeError("a page of a document is copied as stored; dpi cannot be changed")
        return image._stored
    try:
        if _is_pil_image(image):
            return _encode_pil(image, kind, dpi, document, page)
        if isinstance(image, numpy.ndarray) or hasattr(image, "__array_interface__"):
            return _encode_array(image, dpi, document, page)
    except Error as e:
        if e.document:
            raise
        raise _make(e.kind, e.cause, document, page, e.code, e.code_name) from None
    raise TypeError("a page is made from a PIL.Image.Image, a numpy array or a tavpcx.Page, "
                    "not %s" % type(image).__name__)


def to_numpy(stored: Any, document: str, page: int) -> numpy.ndarray:
    return stored.decode(document, page, True)[1]


def to_pil(stored: Any, document: str, page: int, dpi: Any) -> Any:
    from PIL import Image

    mode, pixels, palette = stored.decode(document, page, False)
    width, height = stored.width, stored.height
    if mode == "1":
        image = Image.frombuffer("1", (width, height), pixels, "raw", "1", pixels.shape[1], 1)
    else:
        image = Image.frombuffer(mode, (width, height), pixels, "raw", mode, 0, 1)
    if mode == "P":
        image = image.copy()
        image.putpalette(palette)
    if dpi is not None:
        image.info["dpi"] = dpi
    return image
