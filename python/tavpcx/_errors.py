"""The package's exceptions: Python's own where one fits, tavpcx.Error else.

Every failure of the library goes through _make, which picks the exception
from the failure's kind; every exception it makes carries the same
attributes (kind, code, code_name, cause, document, page), whatever its type.
"""

from __future__ import annotations

import enum
import errno
import os


class ErrorKind(enum.Enum):
    """What kind of failure an exception of the package reports."""

    NOT_FOUND = "not_found"
    PERMISSION_DENIED = "permission_denied"
    NOT_A_DOCUMENT = "not_a_document"
    DAMAGED = "damaged"
    NO_SPACE = "no_space"
    BUSY = "busy"
    TOO_LARGE = "too_large"
    UNSUPPORTED = "unsupported"
    NETWORK = "network"
    INVALID_ARGUMENT = "invalid_argument"
    OTHER = "other"


class Error(ValueError):
    """A file that is not a PCX/DCX document, a damaged page, or an image or
    edit the format cannot take.

    Attributes: kind (ErrorKind), code (the driver's code, 0 when the library
    itself refused), code_name ("TAV_E_BAD_HEADER", "" for 0), cause (the
    words alone), document (the name as given, or ""), page (counted from 1
    as the tavpcx tool counts, 0 when the failure is not about one page).
    """

    kind: ErrorKind
    code: int
    code_name: str
    cause: str
    document: str
    page: int


def _message(document: str, page: int, cause: str, code: int) -> str:
    # As the tool writes it: "fax.dcx: page 3: not a PCX header (-4453)".
    text = ""
    if document:
        text += document + ": "
    if page > 0:
        text += "page %d: " % page
    text += cause
    if code:
        text += " (%d)" % code
    return text


def _is_directory(document: str) -> bool:
    try:
        return bool(document) and "://" not in document and os.path.isdir(document)
    except (OSError, ValueError):
        return False


def _make(kind: ErrorKind, cause: str, document: str = "", page: int = 0, code: int = 0,
          code_name: str = "", message: str | None = None) -> BaseException:
    """The exception for a failure of this kind (not raised)."""
    text = message if message is not None else _message(document, page, cause, code)
    exc: BaseException
    if _is_directory(document) and kind in (ErrorKind.NOT_FOUND, ErrorKind.PERMISSION_DENIED,
                                            ErrorKind.NOT_A_DOCUMENT, ErrorKind.DAMAGED,
                                            ErrorKind.OTHER):
        exc = IsADirectoryError(errno.EISDIR, text)
    elif kind is ErrorKind.NOT_FOUND:
        exc = FileNotFoundError(errno.ENOENT, text)
    elif kind is ErrorKind.PERMISSION_DENIED:
        exc = PermissionError(errno.EACCES, text)
    elif kind is ErrorKind.BUSY:
        exc = TimeoutError(errno.EBUSY, text)
    elif kind is ErrorKind.TOO_LARGE:
        exc = MemoryError(text)
    elif kind is ErrorKind.NETWORK:
        exc = ConnectionError(text)
    elif kind is ErrorKind.NO_SPACE:
        exc = OSError(errno.ENOSPC, text)
    elif kind is ErrorKind.OTHER:
        exc = OSError(errno.EIO, text)
    else:
        exc = Error(text)
    exc.kind = kind  # type: ignore[attr-defined]
    exc.code = code  # type: ignore[attr-defined]
    exc.code_name = code_name  # type: ignore[attr-defined]
    exc.cause = cause  # type: ignore[attr-defined]
    exc.document = document  # type: ignore[attr-defined]
    exc.page = page  # type: ignore[attr-defined]
    return exc


def _from_native(kind: str, code: int, code_name: str, cause: str, document: str, page: int,
                 message: str) -> BaseException:
    """Called by the extension for every error of tavdoc."""
    return _make(ErrorKind(kind), cause, document, page, code, code_name, message)
