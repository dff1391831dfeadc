"""DCX saving for Pillow, through tavdoc: importing this module registers it.

    >>> import tavpcx.pillow
    >>> first.save("fax.dcx", save_all=True, append_images=[second, third])

Pillow reads the document back with the same pixels. Modes "1" and "RGB"
are stored as they are; "L" and "P" are stored as RGB, since a DCX page
cannot carry the trailing palette of an 8-bit page (and Pillow does not read
the 4-bit pages that could hold a small palette). Other modes raise OSError,
as Pillow's own writers do. "dpi" is taken from the save arguments, else
from the image's info. Reading stays Pillow's own; tavpcx.open(...) reads
pages faster (Page.to_pil()).
"""

from __future__ import annotations

import os
import shutil
import tempfile
from typing import Any

from PIL import Image, ImageSequence

import tavpcx

_STORED_AS = {"1": "1", "RGB": "RGB", "L": "RGB", "P": "RGB"}


def _pages(im: Any, all_frames: bool) -> Any:
    """The images to store, one at a time: a multi-frame image is seeked
    along (and put back on its frame afterwards)."""
    if not all_frames:
        yield im
        return
    for source in [im] + list(im.encoderinfo.get("append_images", [])):
        current = source.tell() if hasattr(source, "tell") else 0
        try:
            for frame in ImageSequence.Iterator(source):
                yield frame
        finally:
            if getattr(source, "n_frames", 1) > 1:
                source.seek(current)


def _write(im: Any, fp: Any, filename: Any, all_frames: bool) -> None:
    dpi = im.encoderinfo.get("dpi")
    folder = None
    if isinstance(filename, (str, bytes, os.PathLike)) and os.fspath(filename):
        folder = os.path.dirname(os.path.abspath(os.fsdecode(filename)))
    # tavdoc writes files by name: the document is made aside (beside the
    # target where that can be), then copied into the stream Pillow opened.
    try:
        handle, temporary = tempfile.mkstemp(prefix=".tavpcx-", suffix=".dcx", dir=folder)
    except OSError:
        handle, temporary = tempfile.mkstemp(prefix="tavpcx-", suffix=".dcx")
    os.close(handle)
    try:
        with tavpcx.open(temporary, "w", kind="dcx") as doc:
            for frame in _pages(im, all_frames):
                frame.load()
                mode = _STORED_AS.get(frame.mode)
                if mode is None:
                    raise OSError("cannot write mode %s as DCX" % frame.mode)
                page = frame if frame.mode == mode else frame.convert(mode)
                doc.append(page, dpi=dpi if dpi is not None else frame.info.get("dpi"))
        with open(temporary, "rb") as f:
            shutil.copyfileobj(f, fp)
    finally:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass


def _save(im: Any, fp: Any, filename: Any) -> None:
    _write(im, fp, filename, False)


def _save_all(im: Any, fp: Any, filename: Any) -> None:
    _write(im, fp, filename, True)


def register() -> None:
    """Registers DCX saving with Pillow (done once on import)."""
    Image.register_save("DCX", _save)
    Image.register_save_all("DCX", _save_all)
    Image.register_extension("DCX", ".dcx")


register()
