// Real files that other programs wrote, from the test suites of other image
// libraries: the driver's tags and stored bytes, the host codec's pixels, and
// what another reader decodes from the same file.
#include <gtest/gtest.h>
#include <tav/tavpcxn.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "interop/interop_support.h"
#include "support/temp_files.h"

namespace tavpcx::test {
namespace {

namespace codec = host::codec;

enum class Outcome {
  kRefused,        // the driver does not accept the header, by design
  kSamePixels,     // decodes, and the reference reader sees the same colours
  kSamePartition,  // decodes; the reader means other colours by the same values
  kDecodeRefused,  // the driver serves it; the host codec refuses the data
};

struct PeerFileCase {
  const char* file;
  Outcome outcome;
  int32_t kind = TAV_KIND_PCX;
  int32_t width = 0, length = 0, bits = 0, samples = 0, photometric = 0;
  size_t colorMapValues = 0;
  int32_t xPosition = 0, yPosition = 0;
  uint32_t dpi = 300;  // both resolutions after inference
  Peer reference = Peer::kNetpbm;
  const char* referenceFile = nullptr;  // what the reference reader decodes, when not the file
  const char* why = "";                 // for refusals and for the reference chosen
  codec::CodecError codecError = codec::CodecError::kNone;
};

std::ostream& operator<<(std::ostream& out, const PeerFileCase& c) { return out << c.file; }

std::filesystem::path PeerFile(const char* name) {
  return std::filesystem::path(TAV_PEERS_DIR) / name;
}

PeerFileCase Refused(const char* file, const char* why) {
  PeerFileCase c;
  c.file = file;
  c.outcome = Outcome::kRefused;
  c.why = why;
  return c;
}

PeerFileCase Image(const char* file, Outcome outcome, int32_t width, int32_t length, int32_t bits,
                   int32_t samples, int32_t photometric, size_t colorMapValues) {
  PeerFileCase c;
  c.file = file;
  c.outcome = outcome;
  c.width = width;
  c.length = length;
  c.bits = bits;
  c.samples = samples;
  c.photometric = photometric;
  c.colorMapValues = colorMapValues;
  return c;
}

PeerFileCase With(PeerFileCase c, Peer reference, const char* why) {
  c.reference = reference;
  c.why = why;
  return c;
}

// Another reader's decoding of the file, kept beside it as an image.
PeerFileCase Reference(PeerFileCase c, const char* file, const char* why) {
  c.reference = Peer::kImageMagick;
  c.referenceFile = file;
  c.why = why;
  return c;
}

PeerFileCase Dcx(PeerFileCase c) {
  c.kind = TAV_KIND_DCX;
  return c;
}

PeerFileCase Origin(PeerFileCase c, int32_t x, int32_t y) {
  c.xPosition = x;
  c.yPosition = y;
  return c;
}

PeerFileCase Dpi(PeerFileCase c, uint32_t dpi) {
  c.dpi = dpi;
  return c;
}

PeerFileCase CodecFails(PeerFileCase c, codec::CodecError error, const char* why) {
  c.codecError = error;
  c.why = why;
  return c;
}

class PeerFiles : public ::testing::TestWithParam<PeerFileCase> {};

TEST_P(PeerFiles, TagsStoredBytesAndPixels) {
  const PeerFileCase& c = GetParam();
  const std::filesystem::path path = PeerFile(c.file);
  if (!std::filesystem::exists(path))
    GTEST_SKIP() << "the other readers' files are not beside the project: " << path;
  const Bytes file = ReadFileBytes(path);
  const DriverDoc doc = ReadWithDriver(path);
  if (c.outcome == Outcome::kRefused) {
    // The header check accepts 1x1, 2x1, 4x1, 8x1 and 8x3 with encoding 1 only.
    EXPECT_EQ(doc.openStatus, TAV_E_BAD_HEADER) << "refused by design: " << c.why;
    return;
  }
  ASSERT_EQ(doc.openStatus, 0);
  EXPECT_EQ(doc.kind, c.kind);
  ASSERT_EQ(doc.pageCount, 1);
  const DriverPage& page = doc.pages.at(0);
  ASSERT_EQ(page.status, 0);
  EXPECT_EQ(page.width, c.width);
  EXPECT_EQ(page.length, c.length);
  EXPECT_EQ(page.bits, c.bits);
  EXPECT_EQ(page.samples, c.samples);
  EXPECT_EQ(page.photometric, c.photometric);
  EXPECT_EQ(page.planar, c.samples == 3 ? TAV_PLANAR_PCX_LINES : 1);
  EXPECT_EQ(page.compression, TAV_COMPRESSION_PCX_RLE);
  EXPECT_EQ(page.colorMap.size(), c.colorMapValues);
  EXPECT_EQ(page.hasPaletteAux, c.colorMapValues != 0);
  EXPECT_EQ(page.xPosition, c.xPosition);
  EXPECT_EQ(page.yPosition, c.yPosition);
  EXPECT_EQ(page.xResolution, c.dpi);
  EXPECT_EQ(page.yResolution, c.dpi);
  // Exactly the page's stored bytes, up to the palette marker of a PCX file
  // or the end of a DCX page, then the end of the data.
  EXPECT_EQ(page.stored, StoredPageBytes(file, 0));
  EXPECT_EQ(page.endCode, TAV_E_END_OF_DATA);

  const Decoded decoded = Decode(page);
  switch (c.outcome) {
    case Outcome::kDecodeRefused:
      EXPECT_EQ(decoded.decode.error, c.codecError) << c.why << ": " << decoded.decode.message;
      EXPECT_FALSE(decoded.decode.message.empty());
      return;
    default: break;
  }
  ASSERT_TRUE(decoded.ok()) << decoded.decode.message << decoded.unpack.message;
  ASSERT_EQ(decoded.pixels.size(), size_t(c.width) * size_t(c.length) * size_t(c.samples));

  const std::filesystem::path reference =
      c.referenceFile != nullptr ? PeerFile(c.referenceFile) : path;
  if (!PeerCanDecode(c.reference, reference, 0)) {
    GTEST_SKIP() << PeerName(c.reference) << " cannot decode " << reference.filename()
                 << " here; the tags, stored bytes and decoding were checked";
  }
  TempDir dir;
  RgbImage theirs;
  std::string why;
  ASSERT_TRUE(PeerDecode(c.reference, reference, 0, dir.path(), &theirs, &why)) << why;
  if (c.outcome == Outcome::kSamePartition) {
    EXPECT_EQ(PartitionDifference(decoded.pixels, page.width, page.length, theirs), "") << c.why;
  } else {
    EXPECT_EQ(FirstDifference(ToRgb(page, decoded.pixels, Colours::kByTags), theirs), "")
        << "against " << PeerName(c.reference);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerFiles,
    ::testing::Values(
        With(Dcx(Image("im-input.dcx", Outcome::kSamePixels, 70, 46, 8, 3, 2, 0)),
             Peer::kImageMagick, "pcxtoppm reads no DCX"),
        Image("im-input.pcx", Outcome::kSamePixels, 70, 46, 8, 3, 2, 0),
        Refused("kimg-16color.pcx", "1 bit x 4 planes"),
        With(Image("kimg-CGA_FSD.pcx", Outcome::kSamePartition, 320, 200, 2, 1, 1, 48),
             Peer::kNetpbm,
             "a CGA palette: the header's bytes mean other colours to other readers"),
        Refused("kimg-ICONDOC.pcx", "1 bit x 3 planes, version 4"),
        Image("kimg-bw.pcx", Outcome::kSamePixels, 32, 32, 8, 3, 2, 0),
        // pcxtoppm wants the marker right after the data, Pillow stops, and
        // ImageMagick's colours are not the palette's; the reference image of
        // the file's own suite agrees with the palette.
        Reference(Image("kimg-ccbug_463951.pcx", Outcome::kSamePixels, 581, 400, 8, 1, 3, 768),
                  "kimg-ccbug_463951.png", "20 zero bytes between the data and the palette marker"),
        Refused("kimg-dice_rgba.pcx", "8 bits x 4 planes (RGBA)"),
        Image("kimg-indexed4.pcx", Outcome::kSamePixels, 32, 32, 4, 1, 3, 48),
        Image("kimg-indexed8.pcx", Outcome::kSamePixels, 32, 32, 8, 1, 3, 768),
        Image("kimg-mono.pcx", Outcome::kSamePixels, 581, 400, 1, 1, 1, 48),
        Image("kimg-rgb.pcx", Outcome::kSamePixels, 32, 32, 8, 3, 2, 0),
        Image("kimg-rgb-gimp-2.8.10.pcx", Outcome::kSamePixels, 32, 32, 8, 3, 2, 0),
        CodecFails(
            Image("pil-01r_00.pcx", Outcome::kDecodeRefused, 88, 52, 8, 1, 3, 768),
            codec::CodecError::kOverlongRun,
            "12 bytes per line hold no 88 pixels; the runs reach past the image so described"),
        With(Dcx(Image("pil-hopper.dcx", Outcome::kSamePixels, 128, 128, 8, 3, 2, 0)),
             Peer::kPillow, "pcxtoppm reads no DCX"),
        Image("pil-odd_stride.pcx", Outcome::kSamePixels, 371, 150, 8, 1, 3, 768),
        Refused("pil-ossfuzz-4836216264589312.pcx", "encoding 0x20, 1 bit x 2 planes"),
        Refused("pil-p_4_planes.pcx", "1 bit x 4 planes"),
        CodecFails(Origin(Image("pil-pcx_overrun.bin", Outcome::kDecodeRefused, 447, 144, 1, 1, 1,
                                48),
                          1, 1),
                   codec::CodecError::kTruncated, "the data end long before 144 lines"),
        Refused("pil-pcx_overrun2.bin", "1 bit x 2 planes"),
        Origin(Image("pil-pil184.pcx", Outcome::kSamePixels, 447, 144, 1, 1, 1, 48), 1, 1),
        Dpi(Image("sdl-sample.pcx", Outcome::kSamePixels, 23, 42, 8, 3, 2, 0), 100)),
    [](const auto& info) {
      std::string name = info.param.file;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace tavpcx::test
