#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what is missing, builds and
# installs tavpcx into build/sample/install, makes a three-page fax (DCX) and
# a colour picture (PCX) from images it draws, and runs tavpcx info and
# tavpcx extract on them. Everything it makes goes to ./sample/.
set -euo pipefail
cd "$(dirname "$0")"

missing=()
for c in cmake g++ make convert; do command -v "$c" >/dev/null || missing+=("$c"); done
for h in /usr/include/boost/shared_ptr.hpp /usr/include/CLI/CLI.hpp /usr/include/fmt/core.h \
         /usr/include/nlohmann/json.hpp /usr/include/pybind11/pybind11.h; do
  [ -e "$h" ] || missing+=("$h")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing what is missing (${missing[*]})"
  bash .ci/install
fi

echo "== building (the compiler's output goes to build/sample.log)"
mkdir -p build
if ! { cmake -S . -B build/sample -DCMAKE_BUILD_TYPE=Release -DTAV_BUILD_TESTS=OFF &&
       cmake --build build/sample -j "$(nproc)" &&
       cmake --install build/sample --prefix build/sample/install; } >build/sample.log 2>&1; then
  tail -n 30 build/sample.log
  echo "run_sample.sh: the build failed; build/sample.log has all of it" >&2
  exit 1
fi
tavpcx=build/sample/install/bin/tavpcx

# Debian's python3 finds the installed package through a .pth file in its
# site folder.
site=$(/usr/bin/python3 -c 'import site; print(site.getsitepackages()[0])')
mkdir -p "$site"
echo "$(pwd)/build/sample/install/lib/python3/dist-packages" >"$site/tavpcx-sample.pth"

echo "== drawing the sample images"
rm -rf sample && mkdir -p sample/pages
for i in 1 2 3; do
  # A fax page: 1728 x 2200 at 200 dpi, with blocks where text would be.
  args=()
  for line in $(seq 0 $((10 + 4 * i))); do
    y=$((220 + line * 110))
    args+=(-draw "rectangle 160,$y $((600 + (line * 37 * i) % 900)),$((y + 40))")
  done
  convert -size 1728x2200 xc:white -fill black "${args[@]}" \
    -draw "rectangle 160,80 $((500 + 200 * i)),160" -monochrome "sample/fax-page$i.pbm"
done
convert -size 640x400 plasma:fractal -depth 8 sample/colour.ppm

echo "== making the documents"
"$tavpcx" create sample/fax.dcx sample/fax-page1.pbm sample/fax-page2.pbm sample/fax-page3.pbm \
  --dpi 200
"$tavpcx" create sample/colour.pcx sample/colour.ppm

echo "== tavpcx info sample/fax.dcx sample/colour.pcx"
"$tavpcx" info sample/fax.dcx sample/colour.pcx

format=pnm
if "$tavpcx" formats | grep -q "extract writes: png"; then format=png; fi
echo "== tavpcx extract (as $format)"
"$tavpcx" extract sample/fax.dcx --format "$format" -o "sample/pages/fax-%d.$format"
"$tavpcx" extract sample/colour.pcx --format "$format" -o "sample/pages/colour.$format"

echo
echo "The pages went to $(pwd)/sample/pages:"
ls -l sample/pages
echo "tavpcx is installed in $(pwd)/build/sample/install/bin (try: $tavpcx --help)."
/usr/bin/python3 -c 'import tavpcx; print("python3 -c \"import tavpcx\" works:", tavpcx.__file__)'
