// Every kind through every format: read back by us, and decoded by Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <string>

#include "image_io_test_support.h"
#include "support/temp_files.h"
#include "tools/imageio/image_io.h"

namespace tavpcx::imageio {
namespace {

using test::Bytes;
using test::PatternRaster;
using test::ReadAll;
using test::ToRgb;

// Gives each test the four kinds to loop over; a kind added to PixelKind is tested only once it is
// listed here too.
const PixelKind kKinds[] = {PixelKind::Bilevel, PixelKind::Gray8, PixelKind::Palette8,
                            PixelKind::Rgb24};
const char* KindName(PixelKind kind) {
  switch (kind) {
    case PixelKind::Bilevel: return "bilevel";
    case PixelKind::Gray8: return "gray";
    case PixelKind::Palette8: return "palette";
    case PixelKind::Rgb24: return "rgb";
  }
  // Reached only for a value outside the four kinds, since each case returns.
  return "?";
}

// One row per format that can be read back. The two flags say what the format loses, so a single
// test body can work out the expected result instead of naming formats.
struct Format {
  FileFormat format;
  const char* name;
  const char* suffix;
  bool keeps_palette;  // false: a palette page reads back as RGB
  bool keeps_dpi;
};
// PDF is not in this table: the signature test below expects "%PDF-1.4" not to count as an image,
// so a PDF has no way back through ReadAll.
const Format kReadable[] = {
    {FileFormat::Pnm, "PNM", ".pnm", false, false},
    {FileFormat::Png, "PNG", ".png", true, true},
    {FileFormat::Tiff, "TIFF", ".tif", true, true},
};

TEST(Formats, AvailabilityIsWhatTheBuildHas) {
  EXPECT_TRUE(FormatAvailable(FileFormat::Pnm));
#if defined(_WIN32)
  // The cross build has none of the libraries.
  EXPECT_FALSE(FormatAvailable(FileFormat::Png));
  EXPECT_FALSE(FormatAvailable(FileFormat::Tiff));
  EXPECT_FALSE(FormatAvailable(FileFormat::Pdf));
  Bytes out;
  // Writing a format the build lacks has to throw; returning with out still empty would not pass.
  EXPECT_THROW(WriteImage(PatternRaster(PixelKind::Gray8, 2, 2), FileFormat::Png, out), ImageError);
#else
  EXPECT_TRUE(FormatAvailable(FileFormat::Png));
  EXPECT_TRUE(FormatAvailable(FileFormat::Tiff));
  EXPECT_TRUE(FormatAvailable(FileFormat::Pdf));
#endif
}

TEST(Formats, SignaturesAreRecognisedAndPcxIsNotOurs) {
  // The two TIFF signatures contain a NUL, so they need an explicit length: built from a plain
  // literal, "MM\0*" would stop after two bytes.
  const std::pair<std::string, bool> cases[] = {
      {"\x89PNG\r\n\x1A\n", true},
      {std::string("II*\0", 4), true},
      {std::string("MM\0*", 4), true},
      {"P4 1 1\n", true},
      {"P7\nWIDTH", false},
      {"%PDF-1.4", false},
      {"\x0A\x05\x01\x08", false},  // a PCX header
      {"", false},
      {"P", false},
  };
  for (const auto& [bytes, image] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(LooksLikeImage(test::ToBytes(bytes)), image);
  }
  // Unrecognised input must end in an exception, not in an empty list of pages.
  EXPECT_THROW(ReadAll(test::ToBytes("\x0A\x05\x01\x08")), ImageError);
}

TEST(Formats, EveryKindRoundTripsThroughEveryFormat) {
  for (const Format& f : kReadable) {
    if (!FormatAvailable(f.format)) continue;
    for (PixelKind kind : kKinds) {
      SCOPED_TRACE(std::string(f.name) + " " + KindName(kind));
      // 37 is 4 * 8 + 5, so a bilevel row ends in a byte with five used bits and three padding
      // bits.
      Raster image = PatternRaster(kind, 37, 11);
      image.xdpi = 200;
      image.ydpi = 100;
      Bytes file;
      WriteImage(image, f.format, file);
      std::vector<Raster> back = ReadAll(file);
      ASSERT_EQ(back.size(), 1u);
      // A palette page in a format without palettes comes back as RGB triples. Its pixels can't be
      // compared with the indices that were written, so both sides go through ToRgb.
      const bool expanded = kind == PixelKind::Palette8 && !f.keeps_palette;
      EXPECT_EQ(back[0].kind, expanded ? PixelKind::Rgb24 : kind);
      EXPECT_EQ(back[0].width, 37u);
      EXPECT_EQ(back[0].height, 11u);
      if (expanded)
        EXPECT_EQ(ToRgb(back[0]), ToRgb(image));
      else
        EXPECT_EQ(back[0].pixels, image.pixels);
      EXPECT_EQ(back[0].palette, expanded ? Bytes{} : image.palette);
      // The two resolutions differ so that a swap shows; 0 stands for a resolution the file does
      // not carry.
      EXPECT_EQ(back[0].xdpi, f.keeps_dpi ? 200 : 0);
      EXPECT_EQ(back[0].ydpi, f.keeps_dpi ? 100 : 0);
    }
  }
}

TEST(Formats, PeersDecodeOurFilesToTheSamePixels) {
  if (!test::PeersRunHere()) GTEST_SKIP() << "Pillow and ImageMagick do not run under Wine";
  tavpcx::test::TempDir dir;
  for (const Format& f : kReadable) {
    // No availability check here: where the peers run, the first test already expects PNG and TIFF
    // in the build.
    for (PixelKind kind : kKinds) {
      SCOPED_TRACE(std::string(f.name) + " " + KindName(kind));
      Raster image = PatternRaster(kind, 29, 7);
      Bytes file;
      WriteImage(image, f.format, file);
      auto path = dir.Write(std::string(KindName(kind)) + f.suffix, file);
      for (const auto& frames : {test::PillowRead(path), test::MagickRead(path)}) {
        // Stops the test on a wrong count, since frames[0] would not exist in an empty list.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].width, 29u);
        EXPECT_EQ(frames[0].height, 7u);
        EXPECT_EQ(frames[0].rgb, ToRgb(image));
      }
    }
  }
}

TEST(Formats, ResolutionReachesThePeers) {
  if (!test::PeersRunHere()) GTEST_SKIP() << "ImageMagick does not run under Wine";
  tavpcx::test::TempDir dir;
  Raster image = PatternRaster(PixelKind::Bilevel, 16, 4);
  image.xdpi = 204;
  image.ydpi = 98;
  for (const Format& f : kReadable) {
    if (!f.keeps_dpi) continue;
    Bytes file;
    WriteImage(image, f.format, file);
    auto path = dir.Write(std::string("dpi") + f.suffix, file);
    auto out = dir.File("dpi.txt");
    // PNG stores whole pixels per metre: 204 dpi becomes 8031, which reads back as about 203.99.
    // Hence the rounding on the peer's side.
    ASSERT_TRUE(
        test::Run("identify -units PixelsPerInch -format '%[fx:round(resolution.x)] "
                  "%[fx:round(resolution.y)]' " +
                  test::Quote(path) + " > " + test::Quote(out)));
    Bytes text = tavpcx::test::ReadFileBytes(out);
    EXPECT_EQ(std::string(text.begin(), text.end()), "204 98") << f.name;
  }
}

}  // namespace
}  // namespace tavpcx::imageio
