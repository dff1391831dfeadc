// Real files that other programs wrote, from the test suites of other image
// libraries (the table of support/peer_files): the driver's tags and stored
// bytes, the host codec's pixels, and what another reader decodes from the
// same file.
#include <gtest/gtest.h>
#include <tav/tavpcxn.h>

#include <filesystem>
#include <string>

#include "interop/interop_support.h"
#include "support/temp_files.h"

namespace tavpcx::test {
namespace {

using Outcome = PeerOutcome;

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

INSTANTIATE_TEST_SUITE_P(Peers, PeerFiles, ::testing::ValuesIn(PeerFileCases()),
                         [](const auto& info) { return PeerFileTestName(info.param.file); });

}  // namespace
}  // namespace tavpcx::test
