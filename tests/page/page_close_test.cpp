// Page close: the trailing palette of a PCX page, the final header, what a
// failing palette or header leaves, and writing over a longer PCX stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "page/pcx_page.h"
#include "write/write_support.h"

namespace tavpcx::write {
namespace {

using test::IoCall;
using test::PcxHeaderFields;

const Bytes kData = {0xC8, 0x05, 0x11, 0xC1, 0xC9, 0x22};

Bytes GrayTail(int32_t entries, bool rising) {
  Bytes tail = {0x0C};
  for (int32_t i = 0; i < entries; ++i) {
    const int32_t g = 255 * i / (entries - 1);
    tail.insert(tail.end(), 3, uint8_t(rising ? g : 255 - g));
  }
  return tail;
}

Bytes MapTail(const std::vector<uint16_t>& map) {
  Bytes tail = {0x0C};
  const size_t n = map.size() / 3;
  for (size_t i = 0; i < n; ++i) {
    tail.push_back(uint8_t(map[i] >> 8));
    tail.push_back(uint8_t(map[n + i] >> 8));
    tail.push_back(uint8_t(map[2 * n + i] >> 8));
  }
  return tail;
}

struct PaletteCase {
  const char* name;
  int32_t bits, samples, photometric;
  std::vector<uint16_t> colorMap;  // empty: the one the page opened with
  Bytes tail;                      // what follows the data; empty: nothing
};

// One page written into a new document of the given kind: kData as its data.
struct Written {
  Bytes file;
  int32_t closeResult = 0;
  int32_t error = 0;
};

Written WriteOne(int32_t kind, const PaletteCase& c, int failWrite = 0) {
  Written out;
  test::RecordingIo io;
  const char* name = kind == TAV_KIND_DCX ? "doc.dcx" : "doc.pcx";
  Session session(&io, name, kind);
  EXPECT_EQ(session.Open(), 0);
  PcxPage* page = nullptr;
  EXPECT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_INSERT), 0);
  if (page == nullptr) return out;
  SetLongTag(page, TAV_TAG_IMAGE_WIDTH, 8);
  SetLongTag(page, TAV_TAG_IMAGE_LENGTH, 2);
  SetLongTag(page, TAV_TAG_BITS_PER_SAMPLE, c.bits);
  SetLongTag(page, TAV_TAG_SAMPLES_PER_PIXEL, c.samples);
  SetLongTag(page, TAV_TAG_PHOTOMETRIC, c.photometric);
  if (!c.colorMap.empty()) SetColorMap(page, c.colorMap);
  EXPECT_EQ(TavPcxPageWrite(page, kData.data(), int32_t(kData.size())), int32_t(kData.size()));
  if (failWrite > 0) io.FailNth(IoCall::Write, failWrite, TAV_E_DISK_FULL);
  out.closeResult = TavPcxPageClose(page);
  out.error = session.Error();
  io.ClearFailures();
  EXPECT_EQ(session.Close(), 0);
  out.file = io.File(kind == TAV_KIND_DCX ? u"doc.dcx" : u"doc.pcx");
  return out;
}

class TrailingPalette : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(TrailingPalette, PcxPageEndsWithItsPalette) {
  const PaletteCase& c = GetParam();
  const Written w = WriteOne(TAV_KIND_PCX, c);
  ASSERT_EQ(w.closeResult, 0);
  EXPECT_EQ(w.error, 0);
  ASSERT_EQ(w.file.size(), 128 + kData.size() + c.tail.size());
  EXPECT_EQ(Bytes(w.file.begin() + 128, w.file.begin() + 128 + long(kData.size())), kData);
  EXPECT_EQ(Bytes(w.file.begin() + 128 + long(kData.size()), w.file.end()), c.tail);
  EXPECT_EQ(PcxHeaderFields::Parse(w.file, 0).xMax, 7);
}

TEST_P(TrailingPalette, DcxPageGetsNone) {
  const Written w = WriteOne(TAV_KIND_DCX, GetParam());
  ASSERT_EQ(w.closeResult, 0);
  EXPECT_EQ(w.file.size(), 4100 + 128 + kData.size());
}

std::vector<uint16_t> Map16() { return ColourRamp(16); }
std::vector<uint16_t> Map10() { return ColourRamp(10); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TrailingPalette,
    ::testing::Values(PaletteCase{"Gray8Rising", 8, 1, 1, {}, GrayTail(256, true)},
                      PaletteCase{"Gray8Falling", 8, 1, 0, {}, GrayTail(256, false)},
                      PaletteCase{"Gray4Rising", 4, 1, 1, {}, GrayTail(16, true)},
                      PaletteCase{"Gray4Falling", 4, 1, 0, {}, GrayTail(16, false)},
                      PaletteCase{"Palette8", 8, 1, 3, ColourRamp(256), MapTail(ColourRamp(256))},
                      PaletteCase{"Palette4Of16", 4, 1, 3, Map16(), MapTail(Map16())},
                      PaletteCase{
                          "Palette4OpenMap", 4, 1, 3, {}, MapTail(std::vector<uint16_t>(768, 0))},
                      PaletteCase{"Palette8Of10", 8, 1, 3, Map10(), MapTail(Map10())},
                      PaletteCase{"Binary", 1, 1, 1, {}, {}},
                      PaletteCase{"BinaryPalette", 1, 1, 3, ColourRamp(256), {}},
                      PaletteCase{"TwoBits", 2, 1, 3, ColourRamp(4), {}},
                      PaletteCase{"Rgb", 8, 3, 2, {}, {}},
                      // Depths the palette cannot hold: the 256-entry ramp, no overflow.
                      PaletteCase{"Gray16", 16, 1, 1, {}, GrayTail(256, true)},
                      PaletteCase{"Gray31", 31, 1, 1, {}, GrayTail(256, true)},
                      PaletteCase{"Gray32", 32, 1, 0, {}, GrayTail(256, false)},
                      PaletteCase{"Gray260", 260, 1, 1, {}, GrayTail(256, true)},
                      PaletteCase{"GrayNegative", -252, 1, 1, {}, GrayTail(256, true)}),
    [](const ::testing::TestParamInfo<PaletteCase>& info) { return std::string(info.param.name); });

TEST(TrailingPaletteReadBack, OurReaderFindsTheColoursAndTheDataEnd) {
  test::TempDir dir;
  for (const int32_t photometric : {1, 3}) {
    SCOPED_TRACE("photometric " + std::to_string(photometric));
    const auto path = dir.File("p" + std::to_string(photometric) + ".pcx");
    Image image = Pattern(33, 4, 8, 1, 9);
    image.photometric = photometric;
    if (photometric == 1) image.colorMap.clear();
    {
      Session session(path);
      ASSERT_EQ(session.Open(), 0);
      WriteImage(session, 1, TAV_PAGE_INSERT, image);
    }
    Session again(path);
    ASSERT_EQ(again.Open(), 0);
    const ReadPage read = ReadBack(again, 1);
    EXPECT_EQ(read.data, image.Coded());
    EXPECT_EQ(read.pixels, image.pixels);
    PcxPage* page = nullptr;
    ASSERT_EQ(TavPcxPageOpen(again.doc(), &page, 1, TAV_PAGE_READ), 0);
    Tag map = TagListFind(TavPcxPageTags(page), TAV_TAG_COLOR_MAP);
    std::vector<uint16_t> values(768);
    ASSERT_EQ(TagGetValues(map, 0, TAV_FT_SHORT, 768, values.data()), 0);
    if (photometric == 3) {
      EXPECT_EQ(values, image.colorMap);
    } else {
      for (int i = 0; i < 256; ++i) EXPECT_EQ(values[size_t(i)], i * 257) << i;
    }
    ASSERT_EQ(TavPcxPageClose(page), 0);
  }
}

const PaletteCase kGray8{"Gray8", 8, 1, 1, {}, GrayTail(256, true)};

TEST(TrailingPaletteFailure, PaletteFailsHeaderStillWritten) {
  // Write 1 of the close is the cut behind the data (when it fails, the
  // palette still goes at the stream's end), write 2 the marker, write 101
  // the 99th entry.
  for (const int fail : {1, 2, 101}) {
    SCOPED_TRACE("failing write " + std::to_string(fail));
    const Written w = WriteOne(TAV_KIND_PCX, kGray8, fail);
    EXPECT_EQ(w.closeResult, 0);
    EXPECT_EQ(w.error, TAV_E_DISK_FULL);
    const Bytes full = kGray8.tail;
    const size_t kept = fail == 1 ? full.size() : fail == 2 ? 0 : 1 + 3 * size_t(fail - 3);
    ASSERT_EQ(w.file.size(), 128 + kData.size() + kept);
    EXPECT_EQ(Bytes(w.file.begin() + 128 + long(kData.size()), w.file.end()),
              Bytes(full.begin(), full.begin() + long(kept)));
    // The final header went out all the same.
    EXPECT_EQ(PcxHeaderFields::Parse(w.file, 0).xMax, 7);
    EXPECT_EQ(PcxHeaderFields::Parse(w.file, 0).yMax, 1);
  }
}

TEST(TrailingPaletteFailure, UnreadableColorMapEndsThePalette) {
  test::RecordingIo io;
  Session session(&io, "doc.pcx");
  ASSERT_EQ(session.Open(), 0);
  PcxPage* page = nullptr;
  ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_INSERT), 0);
  SetLongTag(page, TAV_TAG_IMAGE_WIDTH, 8);
  SetLongTag(page, TAV_TAG_IMAGE_LENGTH, 2);
  SetLongTag(page, TAV_TAG_BITS_PER_SAMPLE, 8);
  SetLongTag(page, TAV_TAG_PHOTOMETRIC, 3);
  // Entry 1's red holds no 16-bit value.
  std::vector<int32_t> map(6, 0x1200);
  map[1] = 70000;
  Tag tag = TagListFind(TavPcxPageTags(page), TAV_TAG_COLOR_MAP);
  ASSERT_EQ(TagSetCount(tag, 6), 0);
  ASSERT_EQ(TagSetValues(tag, 0, TAV_FT_LONG, 6, map.data()), 0);
  ASSERT_EQ(TavPcxPageWrite(page, kData.data(), int32_t(kData.size())), int32_t(kData.size()));
  EXPECT_EQ(TavPcxPageClose(page), 0);
  EXPECT_EQ(session.Error(), TAV_TAG_E_TYPE);
  const Bytes file = io.File(u"doc.pcx");
  ASSERT_EQ(file.size(), 128 + kData.size() + 4);
  EXPECT_EQ(Bytes(file.end() - 4, file.end()), Bytes({0x0C, 0x12, 0x12, 0x12}));
  EXPECT_EQ(PcxHeaderFields::Parse(file, 0).xMax, 7);
}

TEST(FinalHeaderFailure, CloseReportsItAndTheProvisionalHeaderStays) {
  // Writes of the close: the cut, the marker, 256 entries, then the header.
  const Written w = WriteOne(TAV_KIND_PCX, kGray8, 259);
  EXPECT_EQ(w.closeResult, TAV_E_DISK_FULL);
  EXPECT_EQ(w.error, TAV_E_DISK_FULL);
  ASSERT_EQ(w.file.size(), 128 + kData.size() + 769);
  EXPECT_EQ(PcxHeaderFields::Parse(w.file, 0).xMax, 8);
  EXPECT_EQ(PcxHeaderFields::Parse(w.file, 0).bytesPerLine, 10);
}

TEST(FinalHeaderFailure, DcxDirectoryRewriteFailureIsReported) {
  const PaletteCase binary{"Binary", 1, 1, 1, {}, {}};
  // Write 1 of the close is the header, write 2 the directory.
  const Written w = WriteOne(TAV_KIND_DCX, binary, 2);
  EXPECT_EQ(w.closeResult, TAV_E_DISK_FULL);
  EXPECT_EQ(w.error, TAV_E_DISK_FULL);
  // The header was still finished, and the document's close listed the page.
  EXPECT_EQ(PcxHeaderFields::Parse(w.file, 4100).xMax, 7);
  EXPECT_EQ(DcxDirectory(w.file), std::vector<uint32_t>{4100});
}

// A host that has the tags describe the provisional header (width and length
// one more than at the first write) still gets a finished page: the same
// file as a page whose tags never changed.
TEST(FinishedPage, EvenWhenNoHeaderFieldChangesAtClose) {
  const Image image = Pattern(41, 5, 8, 1, 2);
  test::RecordingIo io;
  {
    Session session(&io, "plain.pcx");
    ASSERT_EQ(session.Open(), 0);
    WriteImage(session, 1, TAV_PAGE_INSERT, image);
  }
  {
    Session session(&io, "bumped.pcx");
    ASSERT_EQ(session.Open(), 0);
    PcxPage* page = nullptr;
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_INSERT), 0);
    Describe(page, image);
    SetLongTag(page, TAV_TAG_IMAGE_WIDTH, image.width - 1);
    SetLongTag(page, TAV_TAG_IMAGE_LENGTH, image.height - 1);
    const Bytes coded = image.Coded();
    ASSERT_EQ(TavPcxPageWrite(page, coded.data(), int32_t(coded.size())), int32_t(coded.size()));
    SetLongTag(page, TAV_TAG_IMAGE_WIDTH, image.width);
    SetLongTag(page, TAV_TAG_IMAGE_LENGTH, image.height);
    ASSERT_EQ(TavPcxPageClose(page), 0);
  }
  const Bytes plain = io.File(u"plain.pcx");
  EXPECT_EQ(plain.size(), 128 + image.Coded().size() + 769);
  EXPECT_EQ(io.File(u"bumped.pcx"), plain);
}

// Writing the page of an existing PCX file that is longer than the new page:
// the stream is cut behind the new data with a write of 0 bytes before the
// palette goes out, so the file holds exactly header, data and palette, and
// nothing of the old image's tail stays between the data and the palette.
TEST(ExistingPcx, ShorterImageCutsTheStreamBeforeThePalette) {
  const Image old = Pattern(200, 30, 8, 1, 7);
  Bytes oldData = old.Coded();
  oldData.resize(5000, 0x33);
  const Bytes original = test::PcxFile(PcxHeaderFields().Image(200, 30, 8))
                             .Data(oldData)
                             .Palette256(test::GrayRamp256())
                             .Bytes();
  ASSERT_EQ(original.size(), 128u + 5000 + 769);
  Image image = Pattern(20, 3, 8, 1, 8);
  image.photometric = 1;
  image.colorMap.clear();
  const Bytes coded = image.Coded();
  for (const int32_t mode : {TAV_PAGE_INSERT, TAV_PAGE_REPLACE}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    test::RecordingIo io;
    io.SetFile(u"old.pcx", original);
    {
      Session session(&io, "old.pcx");
      ASSERT_EQ(session.Open(), 0);
      WriteImage(session, 1, mode, image);
      EXPECT_EQ(session.PageCount(), 1);
      EXPECT_EQ(session.Offsets(), std::vector<int32_t>{0});
    }
    const Bytes file = io.File(u"old.pcx");
    ASSERT_EQ(file.size(), 128 + coded.size() + 769);
    PcxHeaderFields expected = PcxHeaderFields().Image(20, 3, 8);
    expected.palette16.fill(test::Rgb{0, 0, 0});  // the first entries of the open's ColorMap
    EXPECT_EQ(PcxHeaderFields::Parse(file, 0), expected);
    EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 128 + long(coded.size())), coded);
    EXPECT_EQ(Bytes(file.end() - 769, file.end()), GrayTail(256, true));
    // The cut is the write of 0 bytes right before the marker.
    const std::vector<test::IoCallRecord> writes = io.CallsOf(test::IoCall::Write);
    const auto marker = std::find_if(writes.begin(), writes.end(),
                                     [](const auto& w) { return w.written == Bytes{0x0C}; });
    ASSERT_NE(marker, writes.begin());
    ASSERT_NE(marker, writes.end());
    EXPECT_EQ(std::prev(marker)->count, 0);

    Session again(&io, "old.pcx");
    ASSERT_EQ(again.Open(), 0);
    const ReadPage read = ReadBack(again, 1);
    EXPECT_EQ(read.data, coded);
    EXPECT_EQ(read.pixels, image.pixels);
  }
}

}  // namespace
}  // namespace tavpcx::write
