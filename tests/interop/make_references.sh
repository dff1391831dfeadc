#!/bin/sh
# Decodes every file of the other readers' suites with every reader installed
# on the build machine, so that the tests can compare pixels where those
# readers do not run (the Windows build, under Wine). A reader that fails on
# a file leaves no picture for it.
#   make_references.sh <folder of files> <folder of pictures>
set -u
src=$1
out=$2
mkdir -p "$out"
have() { command -v "$1" >/dev/null 2>&1; }
pillow=no
/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1 && pillow=yes
for f in "$src"/*; do
  name=$(basename "$f")
  case "$name" in *.md) continue ;; esac
  if have pcxtoppm; then
    pcxtoppm "$f" >"$out/$name.netpbm.0.ppm" 2>/dev/null || rm -f "$out/$name.netpbm.0.ppm"
  fi
  if have convert; then
    convert "$f[0]" -depth 8 "ppm:$out/$name.ImageMagick.0.ppm" >/dev/null 2>&1 ||
      rm -f "$out/$name.ImageMagick.0.ppm"
  fi
  if [ "$pillow" = yes ]; then
    /usr/bin/python3 -c 'import sys
from PIL import Image
Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2], "PPM")' "$f" "$out/$name.Pillow.0.ppm" \
      >/dev/null 2>&1 || rm -f "$out/$name.Pillow.0.ppm"
  fi
done
touch "$out/made"
