// Files that ImageMagick and Pillow write, read to the pixels ImageMagick decodes from them.
#include <gtest/gtest.h>

#include <string>

#include "image_io_test_support.h"
#include "support/temp_files.h"
#include "tools/imageio/image_io.h"

namespace tavpcx::imageio {
namespace {

using test::Bytes;

// One way of making a file with a peer, and what reading it must give. The peer's own decoding is
// the reference for the pixels; only the kinds and the permitted difference are written down by
// hand.
struct PeerCase {
  const char* name;
  // A shell command making OUT from SRC (an RGB PPM); $PY is Pillow's Python.
  const char* command;
  // In page order. The length is also the expected number of pages, for our reader and for
  // ImageMagick alike.
  std::vector<PixelKind> kinds;  // one per page
  // 0 but where alpha or CMYK is converted with other rounding, and for 16-bit samples that
  // are no multiple of 257: we round them to 8 bits, ImageMagick truncates v / 257.
  int tolerance;
};

std::string Expand(std::string text, const std::string& name, const std::string& value) {
  // Replaces every occurrence, also inside a longer word: OUT.pgm becomes the output path with
  // .pgm added. The search starts again from the front each time, so value must not contain name,
  // or the loop would not end.
  for (size_t at; (at = text.find(name)) != std::string::npos;)
    text.replace(at, name.size(), value);
  return text;
}

// A picture with smooth ramps, sharp edges and a few flat areas.
Bytes SourcePpm(uint32_t w, uint32_t h) {
  Raster image = test::MakeRaster(PixelKind::Rgb24, w, h, {});
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Both sizes must be at least 2, as w - 1 and h - 1 are divisors. For w = 31 the red ramp
      // runs from 0 at x = 0 through 127 at x = 15 to 255 at x = 30.
      image.pixels.push_back(static_cast<uint8_t>(x * 255 / (w - 1)));
      image.pixels.push_back(static_cast<uint8_t>(y * 255 / (h - 1)));
      // A checkerboard of blocks 4 pixels wide and 3 high: (0, 0) gives 20 and (4, 0) gives 230.
      // These are the sharp edges.
      image.pixels.push_back(static_cast<uint8_t>((x / 4 + y / 3) % 2 ? 230 : 20));
    }
  Bytes file;
  WriteImage(image, FileFormat::Pnm, file);
  return file;
}

using K = PixelKind;
// The kinds show how other layouts map to ours: 4-bit and 16-bit gray become Gray8, while RGBA and
// CMYK become Rgb24. The 16-bit RGB cases can ask for tolerance 0 because the source has 8-bit
// samples, which widen to multiples of 257: 230 becomes 59110 and returns as exactly 230.
// Converting to gray first mixes the channels into values between those steps, so 16-bit gray gets
// 1. The prefix before OUT, such as png: or tif:, picks the format, as the output name has no
// suffix.
const PeerCase kCases[] = {
    {"png 1-bit gray",
     "convert SRC -colorspace Gray -threshold 50% -define png:color-type=0 -define png:bit-depth=1 "
     "png:OUT",
     {K::Bilevel},
     0},
    {"png 4-bit gray",
     "convert SRC -colorspace Gray -depth 4 -define png:color-type=0 png:OUT",
     {K::Gray8},
     0},
    {"png 16-bit gray",
     "convert SRC -colorspace Gray -depth 16 -define png:color-type=0 png:OUT",
     {K::Gray8},
     1},
    {"png palette", "convert SRC -colors 50 png8:OUT", {K::Palette8}, 0},
    {"png 16-bit rgb", "convert SRC -depth 16 png48:OUT", {K::Rgb24}, 0},
    {"png interlaced", "convert SRC -interlace PNG png24:OUT", {K::Rgb24}, 0},
    {"png interlaced 1-bit",
     "convert SRC -colorspace Gray -threshold 50% -interlace PNG -define png:color-type=0 "
     "-define png:bit-depth=1 png:OUT",
     {K::Bilevel},
     0},
    {"png interlaced 4-bit palette",
     "convert SRC -colors 12 -interlace PNG png8:OUT",
     {K::Palette8},
     0},
    {"png rgba", "convert SRC -alpha set -channel A -fx 'i/w' +channel png32:OUT", {K::Rgb24}, 1},
    {"png gray alpha 16-bit",
     "convert SRC -colorspace Gray -alpha set -channel A -fx 'j/h' +channel -depth 16 "
     "-define png:color-type=4 png:OUT",
     {K::Gray8},
     1},
    {"png palette with transparency (Pillow)",
     "$PY -c \"from PIL import Image; im = Image.open('SRC').quantize(16); "
     "im.save('OUT', 'PNG', "
     "transparency=bytes(range(0, 256, 16)))\"",
     {K::Palette8},
     1},
    // Transparent key colours, shown as white.
    {"png rgb with a key colour (Pillow)",
     "$PY -c \"from PIL import Image; im = Image.open('SRC'); "
     "im.save('OUT', 'PNG', transparency=im.getpixel((0, 0)))\"",
     {K::Rgb24},
     0},
    {"png gray with a key colour (Pillow)",
     "$PY -c \"from PIL import Image; im = Image.open('SRC').convert('L'); "
     "im.save('OUT', 'PNG', transparency=im.getpixel((5, 5)))\"",
     {K::Gray8},
     0},
    {"png 1-bit (Pillow)",
     "$PY -c \"from PIL import Image; Image.open('SRC').convert('1').save('OUT', 'PNG')\"",
     {K::Bilevel},
     0},
    {"tiff group 4",
     "convert SRC -colorspace Gray -threshold 50% -type Bilevel -compress Group4 tif:OUT",
     {K::Bilevel},
     0},
    {"tiff lzw rgb", "convert SRC -compress LZW tif:OUT", {K::Rgb24}, 0},
    {"tiff planes apart", "convert SRC -interlace Plane tif:OUT", {K::Rgb24}, 0},
    // LZW cannot seek within a strip: the planes are read a strip of each at a time.
    {"tiff planes apart lzw",
     "convert SRC -interlace Plane -compress LZW -define tiff:rows-per-strip=4 tif:OUT",
     {K::Rgb24},
     0},
    {"tiff planes apart 16-bit deflate one strip",
     "convert SRC -depth 16 -interlace Plane -compress Zip -define tiff:rows-per-strip=100 "
     "tif:OUT",
     {K::Rgb24},
     0},
    {"tiff tiles",
     "convert SRC -define tiff:tile-geometry=16x16 -compress Zip tif:OUT",
     {K::Rgb24},
     0},
    // Tiled, and with alpha: read through libtiff's RGBA reading, and still gray or bilevel.
    {"tiff tiles bilevel",
     "convert SRC -threshold 50% -type Bilevel -depth 1 -define tiff:tile-geometry=16x16 "
     "-compress Group4 tif:OUT",
     {K::Bilevel},
     0},
    {"tiff tiles gray",
     "convert SRC -colorspace Gray -define tiff:tile-geometry=16x16 -compress Zip tif:OUT",
     {K::Gray8},
     0},
    {"tiff gray alpha",
     "convert SRC -colorspace Gray -alpha set -channel A -fx 'i/w' +channel tif:OUT",
     {K::Gray8},
     1},
    {"tiff 16-bit gray min-is-white",
     "convert SRC -colorspace Gray -depth 16 -define quantum:polarity=min-is-white tif:OUT",
     {K::Gray8},
     1},
    // ImageMagick's colour map holds 16-bit values.
    {"tiff palette", "convert SRC -colors 20 -type Palette tif:OUT", {K::Palette8}, 1},
    {"tiff rgba", "convert SRC -alpha set -channel A -fx 'i/w' +channel tif:OUT", {K::Rgb24}, 1},
    {"tiff cmyk", "convert SRC -colorspace CMYK tif:OUT", {K::Rgb24}, 1},
    {"tiff three pages",
     "convert SRC -colorspace Gray OUT.pgm && convert SRC -threshold 50% -monochrome OUT.pbm && "
     "convert SRC OUT.pgm OUT.pbm tif:OUT",
     {K::Rgb24, K::Gray8, K::Bilevel},
     0},
    {"tiff group 4 pages (Pillow)",
     "$PY -c \"from PIL import Image; a = Image.open('SRC').convert('1'); "
     "a.save('OUT', 'TIFF', compression='group4', save_all=True, append_images=[a.rotate(180)])\"",
     {K::Bilevel, K::Bilevel},
     0},
    {"plain pbm", "convert SRC -threshold 50% -compress none pbm:OUT", {K::Bilevel}, 0},
    {"plain pgm", "convert SRC -colorspace Gray -compress none pgm:OUT", {K::Gray8}, 0},
    {"plain ppm 16-bit", "convert SRC -depth 16 -compress none ppm:OUT", {K::Rgb24}, 0},
    {"raw ppm 16-bit", "convert SRC -depth 16 ppm:OUT", {K::Rgb24}, 0},
};

TEST(PeerFiles, ReadToThePixelsThePeersDecode) {
  if (!test::PeersRunHere()) GTEST_SKIP() << "Pillow and ImageMagick do not run under Wine";
  tavpcx::test::TempDir dir;
  // 31 x 13 fits nothing evenly: the last byte of a bilevel row has one padding bit, tiles of 16 x
  // 16 are cut at the right and bottom, and strips of 4 rows leave a last strip of one row.
  const auto src = dir.Write("src.ppm", SourcePpm(31, 13));
  int index = 0;
  for (const PeerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new name for each case, so no case can read a file left by the one before.
    const auto out = dir.File("peer" + std::to_string(index++));
    // The paths go into the command unquoted, some of them inside Python strings, so the temporary
    // directory's path must contain no spaces or quotes.
    std::string command =
        Expand(Expand(Expand(c.command, "SRC", src.string()), "OUT", out.string()), "$PY",
               "/usr/bin/python3");
    ASSERT_TRUE(test::Run(command)) << command;
    std::vector<Raster> pages = test::ReadAll(tavpcx::test::ReadFileBytes(out));
    std::vector<test::PeerImage> frames = test::MagickRead(out);
    // Both counts are checked before the loop, which indexes pages, frames and kinds together.
    ASSERT_EQ(pages.size(), c.kinds.size());
    ASSERT_EQ(frames.size(), c.kinds.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      // A wrong kind is noted and the pixels are still compared, as ToRgb works for each kind. A
      // wrong size stops the test, since samples at the same index would then belong to different
      // pixels.
      EXPECT_EQ(pages[i].kind, c.kinds[i]) << "page " << i;
      ASSERT_EQ(pages[i].width, frames[i].width);
      ASSERT_EQ(pages[i].height, frames[i].height);
      Bytes rgb = test::ToRgb(pages[i]);
      ASSERT_EQ(rgb.size(), frames[i].rgb.size());
      // Only worst decides the result. The count goes into the message, to tell a few stray
      // samples from a picture that is wrong throughout.
      size_t differ = 0;
      int worst = 0;
      for (size_t j = 0; j < rgb.size(); ++j) {
        int d = std::abs(int{rgb[j]} - int{frames[i].rgb[j]});
        differ += d != 0;
        worst = std::max(worst, d);
      }
      EXPECT_LE(worst, c.tolerance) << "page " << i << ": " << differ << " samples differ";
    }
  }
}

// Pages stored in each orientation, in each way of reading them (rows of strips, one strip,
// planes apart, tiles through libtiff's RGBA reading, Group 4), read to the page that
// ImageMagick shows once it applies the orientation; rows that become columns swap the
// resolutions too.
TEST(PeerFiles, TiffPagesOfEveryOrientationReadAsShown) {
  if (!test::PeersRunHere()) GTEST_SKIP() << "Pillow and ImageMagick do not run under Wine";
  tavpcx::test::TempDir dir;
  const auto src = dir.Write("src.ppm", SourcePpm(31, 13));
  // The options are pasted into the command unquoted, so the shell splits them into words. With 13
  // stored rows, 2 rows per strip make seven strips, 3 make five and 4 make four, each time with a
  // last strip of one row; 64 puts the page in a single strip.
  const struct {
    const char* name;
    const char* options;
    PixelKind kind;
  } layouts[] = {
      {"strips of 2 rows", "-compress Zip -define tiff:rows-per-strip=2", PixelKind::Rgb24},
      {"one strip", "-compress Zip -define tiff:rows-per-strip=64", PixelKind::Rgb24},
      {"planes apart", "-interlace Plane -compress LZW -define tiff:rows-per-strip=3",
       PixelKind::Rgb24},
      {"tiles", "-define tiff:tile-geometry=16x16 -compress Zip", PixelKind::Rgb24},
      {"gray", "-colorspace Gray -compress Zip -define tiff:rows-per-strip=4", PixelKind::Gray8},
      {"group 4", "-threshold 50% -type Bilevel -compress Group4", PixelKind::Bilevel},
  };
  // In the order of the TIFF orientation values 1 to 8, so index o stands for value o + 1. The
  // order matters: the test takes the last four as those that turn rows into columns.
  const char* orientations[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
  for (const auto& layout : layouts) {
    for (int o = 0; o < 8; ++o) {
      SCOPED_TRACE(std::string(layout.name) + ", " + orientations[o]);
      // The same two names serve each pass, as convert overwrites them.
      const auto file = dir.File("page.tif"), shown = dir.File("shown.ppm");
      // The first convert stores the pixels as they are and only labels them with -orient; the
      // second turns them with -auto-orient and so makes the reference. The density is 200 by 100
      // so that a missing swap of the resolutions shows.
      ASSERT_TRUE(test::Run("convert " + test::Quote(src) + " " + layout.options +
                            " -units PixelsPerInch -density 200x100 -orient " + orientations[o] +
                            " tif:" + test::Quote(file) + " && convert " + test::Quote(file) +
                            " -auto-orient ppm:" + test::Quote(shown)));
      const std::vector<Raster> pages = test::ReadAll(tavpcx::test::ReadFileBytes(file));
      // Reads the turned copy, not the TIFF itself, because ImageMagick applies the orientation
      // only when asked to.
      const std::vector<test::PeerImage> frames = test::MagickRead(shown);
      ASSERT_EQ(pages.size(), 1u);
      ASSERT_EQ(frames.size(), 1u);
      // From LeftTop on, a page stored as 31 x 13 is shown as 13 x 31.
      const bool swaps = o >= 4;
      EXPECT_EQ(pages[0].kind, layout.kind);
      EXPECT_EQ(pages[0].width, swaps ? 13u : 31u);
      ASSERT_EQ(pages[0].width, frames[0].width);
      ASSERT_EQ(pages[0].height, frames[0].height);
      // The resolutions belong to the page as shown: the 200 dpi along a stored row become the
      // vertical resolution once rows are columns.
      EXPECT_EQ(pages[0].xdpi, swaps ? 100 : 200);
      EXPECT_EQ(pages[0].ydpi, swaps ? 200 : 100);
      // Vectors of different length compare as unequal, so no size check is needed first, and a
      // failure does not print the samples.
      EXPECT_TRUE(test::ToRgb(pages[0]) == frames[0].rgb);
    }
  }
}

}  // namespace
}  // namespace tavpcx::imageio
