"""Every exception of the package: its type, its kind and code, and a message
that names the document and the page as the tool does."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap

import numpy
import pytest

import tavpcx
from conftest import fax_page, make_dcx, peer


def _peer_copy(tmp_path, name):
    path = tmp_path / name
    path.write_bytes(peer(name).read_bytes())
    return path


# How a document is opened and used, what is raised, its kind, its code and
# the message (% the document's path).
CASES = [
    ("missing", lambda p: tavpcx.open(p / "missing.dcx"), FileNotFoundError,
     "not_found", -4515, "[Errno 2] %s/missing.dcx: no such file (-4515)"),
    ("missing-folder", lambda p: tavpcx.open(p / "none" / "new.dcx", "w"), FileNotFoundError,
     "not_found", None, "[Errno 2] %s/none/new.dcx: "),
    ("directory", lambda p: tavpcx.open(p), IsADirectoryError, None, None, "[Errno 21] %s: "),
    ("text", lambda p: tavpcx.open(p / "text.dcx"), tavpcx.Error, "not_a_document", -4453,
     "%s/text.dcx: a text file, not a PCX or DCX document (-4453)"),
    ("empty-bytes", lambda p: tavpcx.open(b""), tavpcx.Error, "not_a_document", -4415,
     "<bytes>: empty"),
    ("damaged-page", lambda p: tavpcx.open(p / "pil-01r_00.pcx")[0].to_numpy(), tavpcx.Error,
     "damaged", 0, "%s/pil-01r_00.pcx: page 1: lines of 12 bytes cannot hold 88 pixels"),
    ("four-planes", lambda p: tavpcx.open(p / "pil-p_4_planes.pcx"), tavpcx.Error,
     "not_a_document", -4453,
     "%s/pil-p_4_planes.pcx: 16-colour planar PCX (4 planes of 1 bit) is not supported (-4453)"),
    ("url-read-only", lambda p: tavpcx.open("http://127.0.0.1:9/x.dcx", "r+"), tavpcx.Error,
     "invalid_argument", 0, "http://127.0.0.1:9/x.dcx: a URL can only be read"),
    ("url-refused", lambda p: tavpcx.open("http://127.0.0.1:9/x.dcx"), ConnectionError,
     "network", -4515, "http://127.0.0.1:9/x.dcx: connection refused (-4515)"),
    ("index", lambda p: tavpcx.open(p / "fax.dcx")[1], IndexError, None, None,
     "%s/fax.dcx: page index 1 out of range (the document has 1 page)"),
    # Beyond the bound of a stream: the size is checked before anything is
    # copied (numpy's zeros touch no memory).
    ("too-large", lambda p: tavpcx.open(memoryview(numpy.zeros(2**31 + 1, numpy.uint8))),
     MemoryError, "too_large", -4500, "<bytes>: too large for a stream (-4500)"),
]


@pytest.mark.parametrize("use,raised,kind,code,message", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_failures_raise_pythons_exceptions(tmp_path, use, raised, kind, code, message):
    (tmp_path / "text.dcx").write_text("hello\n")
    for name in ("pil-01r_00.pcx", "pil-p_4_planes.pcx"):
        _peer_copy(tmp_path, name)
    make_dcx(tmp_path / "fax.dcx", [fax_page(1)])
    with pytest.raises(raised) as e:
        use(tmp_path)
    assert type(e.value) is raised
    text = message % tmp_path if "%s" in message else message
    assert str(e.value).startswith(text)
    if kind is not None:
        assert e.value.kind is tavpcx.ErrorKind(kind)
    if code is not None:
        assert e.value.code == code
    if raised is tavpcx.Error:
        assert isinstance(e.value, ValueError)


def test_an_error_carries_its_document_and_page(tmp_path):
    # Data cut long before the page's last line: refused when the page is
    # read or when it is decoded.
    path = _peer_copy(tmp_path, "pil-pcx_overrun.bin")
    with pytest.raises(tavpcx.Error) as e:
        tavpcx.open(path)[0].to_pil()
    err = e.value
    assert (err.kind, err.code, err.code_name, err.document, err.page) == (
        tavpcx.ErrorKind.DAMAGED, 0, "", str(path), 1)
    assert str(err) == "%s: page 1: %s" % (path, err.cause)
    with pytest.raises(tavpcx.Error) as e:
        tavpcx.open(tmp_path / "text.dcx", "w").append(numpy.zeros((2, 2), numpy.int64))
    assert (e.value.document, e.value.page) == (str(tmp_path / "text.dcx"), 1)


def test_bad_arguments_of_open_are_value_errors(tmp_path):
    path = make_dcx(tmp_path / "fax.dcx", [fax_page(1)])
    for kwargs, words in [
        (dict(mode="a"), 'mode must be "r", "r+" or "w"'),
        (dict(mode="w", kind="tiff"), 'kind must be "dcx" or "pcx"'),
        (dict(kind="dcx"), "kind is for creating"),
        (dict(in_place=True), "in_place is for editing"),
    ]:
        with pytest.raises(ValueError, match=re.escape(words)):
            tavpcx.open(path, **kwargs)
    with pytest.raises(ValueError, match="can only be read"):
        tavpcx.open(path.read_bytes(), "r+")
    with pytest.raises(ValueError, match="the buffer is not contiguous"):
        tavpcx.open(memoryview(path.read_bytes())[::2])


def _run_as_nobody(code, *args):
    if os.geteuid() != 0:
        argv = [sys.executable, "-c", code, *args]
    else:
        argv = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                sys.executable, "-c", code, *args]
    return subprocess.run(argv, capture_output=True, text=True, env=dict(os.environ))


PERMISSION_PROBE = textwrap.dedent("""
    import sys, tavpcx
    name, mode = sys.argv[1:3]
    try:
        with tavpcx.open(name, mode) as doc:
            if mode != "r":
                doc.append(tavpcx.open(sys.argv[3])[0])
    except PermissionError as e:
        print("PermissionError", e.kind.value, e)
""")


@pytest.fixture
def open_folder():
    """A folder that every user may enter (pytest's own is its user's)."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="tavpcx-perm-"))
    os.chmod(path, 0o755)
    yield path
    for sub in path.rglob("*"):
        if sub.is_dir():
            os.chmod(sub, 0o755)
    shutil.rmtree(path)


def test_what_the_system_refuses_is_a_permission_error(open_folder):
    if os.geteuid() == 0 and shutil.which("setpriv") is None:
        pytest.skip("running as root without setpriv to drop it")
    folder = open_folder / "docs"
    folder.mkdir()
    locked = make_dcx(folder / "locked.dcx", [fax_page(1)])
    source = make_dcx(open_folder / "source.dcx", [fax_page(2)])
    os.chmod(locked, 0)
    os.chmod(folder, 0o555)
    os.chmod(source, 0o644)
    for name, mode in [(locked, "r"), (locked, "r+"), (folder / "new.dcx", "w")]:
        out = _run_as_nobody(PERMISSION_PROBE, str(name), mode, str(source))
        assert out.stdout.startswith("PermissionError permission_denied [Errno 13] %s: "
                                     % name), out.stdout + out.stderr
    assert sorted(os.listdir(folder)) == ["locked.dcx"]


BUSY_PROBE = textwrap.dedent("""
    import sys, tavpcx
    doc = tavpcx.open(sys.argv[1], "r+")
    print("open", flush=True)
    sys.stdin.readline()
    doc.close()
""")


def test_a_document_busy_in_another_process_is_a_timeout_error(tmp_path):
    path = make_dcx(tmp_path / "busy.dcx", [fax_page(1)])
    holder = subprocess.Popen([sys.executable, "-c", BUSY_PROBE, str(path)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "open\n"
        try:
            doc = tavpcx.open(path, "r+")
        except TimeoutError as e:
            assert e.kind is tavpcx.ErrorKind.BUSY
            assert e.code == -4542
            assert str(e).startswith("[Errno 16] %s: " % path)
        else:
            doc.discard()
            pytest.skip("this build of tavdoc does not lock documents")
    finally:
        holder.communicate("\n")
    assert holder.returncode == 0
