"""Runs the two examples: PBM pages -> DCX -> PBM pages, checked against the
originals and against Pillow's reading of the DCX document."""
import os
import subprocess
import sys
import tempfile

from PIL import Image

runner = [os.environ["TAV_RUNNER"]] if os.environ.get("TAV_RUNNER") else []
build, extract = sys.argv[1:3]
with tempfile.TemporaryDirectory() as d:
    os.chdir(d)
    pages = []
    for i, (w, h) in enumerate([(120, 80), (77, 41)]):
        name = f"in{i + 1}.pbm"
        subprocess.run(["convert", "-size", f"{w}x{h}", "xc:white", "-fill", "black", "-draw",
                        f"circle 30,30 {40 + i * 5},40", name], check=True)
        pages.append(name)
    out = subprocess.run([*runner, build, "fax.dcx", *pages], check=True, capture_output=True)
    assert out.stdout.strip() == b"fax.dcx: 2 pages", out.stdout
    out = subprocess.run([*runner, extract, "fax.dcx", "out"], check=True, capture_output=True)
    assert out.stdout.split() == [b"out-1.pbm", b"out-2.pbm"], out.stdout
    with Image.open("fax.dcx") as dcx:
        assert dcx.n_frames == 2
        for i, name in enumerate(pages):
            with open(name, "rb") as a, open(f"out-{i + 1}.pbm", "rb") as b:
                assert a.read() == b.read(), name
            dcx.seek(i)
            with Image.open(name) as original:
                assert dcx.convert("1").tobytes() == original.convert("1").tobytes(), name
print("examples: ok")
