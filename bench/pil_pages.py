#!/usr/bin/python3
"""Every page of a DCX or PCX document to image files, with Pillow, the way a
Pillow user writes it: open, seek, save.

  pil_pages.py DOC EXT OUTDIR     writes OUTDIR/p001.EXT, p002.EXT, ...
  pil_pages.py DOC tiff-g4 OUTDIR writes every page into OUTDIR/all.tiff, CCITT Group 4
"""

import os
import sys

from PIL import Image


def main():
    doc, ext, out = sys.argv[1:4]
    with Image.open(doc) as im:
        if ext == "tiff-g4":
            im.save(os.path.join(out, "all.tiff"), save_all=True, compression="group4")
            return
        for i in range(getattr(im, "n_frames", 1)):
            im.seek(i)
            im.save(os.path.join(out, "p%03d.%s" % (i + 1, ext)))


if __name__ == "__main__":
    main()
