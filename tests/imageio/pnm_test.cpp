// PNM reading and writing: exact bytes of what is written, every form that is read.
#include <gtest/gtest.h>

#include <string>

#include "image_io_test_support.h"
#include "tools/imageio/image_io.h"

namespace tavpcx::imageio {
namespace {

using test::Bytes;
using test::ReadAll;
using test::ToBytes;

struct ReadCase {
  const char* name;
  std::string file;
  PixelKind kind;
  uint32_t width, height;
  Bytes pixels;
};

TEST(PnmRead, EveryFormReadsToItsPixels) {
  const ReadCase cases[] = {
      // Plain PBM: 1 is black, a Raster sets white; whitespace between pixels is optional.
      {"P1", "P1\n# comment\n3 2\n0 1 0\n110", PixelKind::Bilevel, 3, 2, {0xA0, 0x20}},
      // Raw PBM rows are padded to bytes; the padding bits read as clear.
      {"P4",
       std::string("P4 10 2\n\x0F\xC0\xFF\xFF", 12),
       PixelKind::Bilevel,
       10,
       2,
       {0xF0, 0x00, 0x00, 0x00}},
      {"P2 maxval 15", "P2 2 2 15\n0 15\n7 8\n", PixelKind::Gray8, 2, 2, {0, 255, 119, 136}},
      {"P3", "P3\n1 1\n255\n1 2 3", PixelKind::Rgb24, 1, 1, {1, 2, 3}},
      {"P5", "P5 2 1 255\n\x05\xFA", PixelKind::Gray8, 2, 1, {5, 250}},
      // Maxval above 255: two bytes per sample, most significant first, scaled with rounding.
      {"P5 maxval 1000",
       std::string("P5 2 1 1000\n\x03\xE8\x01\xF4", 16),
       PixelKind::Gray8,
       2,
       1,
       {255, 128}},
      {"P6 maxval 3",
       std::string("P6 1 1 3 \x00\x01\x03", 12),
       PixelKind::Rgb24,
       1,
       1,
       {0, 85, 255}},
      {"P6 maxval 65535",
       std::string("P6 1 1 65535\n\xFF\xFF\x80\x00\x00\xFF", 19),
       PixelKind::Rgb24,
       1,
       1,
       {255, 128, 1}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Raster> pages = ReadAll(ToBytes(c.file));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].kind, c.kind);
    EXPECT_EQ(pages[0].width, c.width);
    EXPECT_EQ(pages[0].height, c.height);
    EXPECT_EQ(pages[0].pixels, c.pixels);
  }
}

TEST(PnmRead, AStreamOfImagesGivesEveryOne) {
  std::vector<Raster> pages =
      ReadAll(ToBytes(std::string("P5 1 1 255\n\x07P4 1 1\n\x80\nP3 1 1 255 9 8 7\n\n", 38)));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].pixels, Bytes{7});
  EXPECT_EQ(pages[1].kind, PixelKind::Bilevel);
  EXPECT_EQ(pages[1].pixels, Bytes{0x00});
  EXPECT_EQ(pages[2].pixels, (Bytes{9, 8, 7}));
}

TEST(PnmRead, DamagedFilesAreRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"no size", "P5\n"},
      {"zero width", "P5 0 1 255\n"},
      {"maxval 0", "P2 1 1 0\n0"},
      {"maxval too large", "P2 1 1 65536\n0"},
      {"sample above maxval", "P2 1 1 15\n16"},
      {"raw sample above maxval", std::string("P5 1 1 300\n\x01\x2D", 13)},
      {"plain pixel not 0 or 1", "P1 2 1\n0 2"},
      {"plain data short", "P3 2 1 255\n1 2 3 4"},
      {"raw data short", "P6 2 2 255\n\x01\x02\x03"},
      {"no separator after maxval", "P5 1 1 255x\x01"},
      // A size whose pixels could never be in the file is refused before allocating them.
      {"huge size", "P4 2000000000 2000000000\n\x00"},
      {"letters for width", "P4 abc 1\n"},
  };
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ReadAll(ToBytes(file)), ImageError);
  }
}

TEST(PnmWrite, KindsBecomeP4P5P6WithTheirPixels) {
  Raster bilevel = test::MakeRaster(PixelKind::Bilevel, 10, 2, {0xF0, 0xFF, 0x0F, 0x00});
  Raster gray = test::MakeRaster(PixelKind::Gray8, 2, 1, {0, 200});
  Raster rgb = test::MakeRaster(PixelKind::Rgb24, 1, 1, {1, 2, 3});
  Raster palette = test::MakeRaster(PixelKind::Palette8, 3, 1, {1, 0, 2});
  palette.palette = {10, 20, 30, 40, 50, 60};  // two entries: index 2 has no colour, reads black
  const std::pair<const Raster*, std::string> cases[] = {
      // Bits inverted for PBM's black, padding bits cleared.
      {&bilevel, std::string("P4\n10 2\n\x0F\x00\xF0\xC0", 12)},
      {&gray, std::string("P5\n2 1\n255\n\x00\xC8", 13)},
      {&rgb, "P6\n1 1\n255\n\x01\x02\x03"},
      {&palette, std::string("P6\n3 1\n255\n\x28\x32\x3C\x0A\x14\x1E\x00\x00\x00", 20)},
  };
  for (const auto& [image, expected] : cases) {
    Bytes out = {0xEE};  // appended to what the vector holds
    WriteImage(*image, FileFormat::Pnm, out);
    EXPECT_EQ(out, test::Cat(Bytes{0xEE}, ToBytes(expected)));
  }
}

TEST(PnmWrite, InconsistentRastersAreRefused) {
  Raster short_pixels = test::MakeRaster(PixelKind::Rgb24, 2, 2, Bytes(11));
  Raster empty = test::MakeRaster(PixelKind::Gray8, 0, 5, {});
  Raster no_palette = test::MakeRaster(PixelKind::Palette8, 1, 1, {0});
  Raster ragged_palette = no_palette;
  ragged_palette.palette = {1, 2, 3, 4};
  for (const Raster* image : {&short_pixels, &empty, &no_palette, &ragged_palette}) {
    Bytes out;
    EXPECT_THROW(WriteImage(*image, FileFormat::Pnm, out), ImageError);
  }
}

}  // namespace
}  // namespace tavpcx::imageio
