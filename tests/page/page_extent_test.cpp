// Where a page's stored data begin and end: the trailing-palette marker of a
// PCX file, the next page boundary of a DCX page (live or deleted), the
// 256-colour palette behind either, and extents that hostile files make.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "page/page_test_util.h"
#include "support/tracked_position.h"

namespace tavpcx::test {
namespace {

// The entries that the last 768 bytes of a file spell.
std::vector<Rgb> EntriesAtEnd(const Bytes& file) {
  std::vector<Rgb> out(256);
  const size_t at = file.size() - 768;
  for (size_t i = 0; i < 256; ++i)
    out[i] = Rgb{file[at + 3 * i], file[at + 3 * i + 1], file[at + 3 * i + 2]};
  return out;
}

// ---------------------------------------------------------------------------
// PCX files: the marker 769 bytes before the end cuts the data, whatever the
// depth; the ColorMap of an 8-bit file is the last 768 bytes either way.

struct MarkerCase {
  const char* name;
  std::function<Bytes()> file;
  int32_t endFromLength;  // dataEnd - stream length
};

std::ostream& operator<<(std::ostream& out, const MarkerCase& c) { return out << c.name; }

class TrailingMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(TrailingMarker, DataEndAndDeliveredBytes) {
  const MarkerCase& c = GetParam();
  const Bytes file = c.file();
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);
  PagePtr page = d.Page(1);
  ASSERT_TRUE(page);
  const int64_t dataEnd = int64_t(file.size()) + c.endFromLength;
  if (file[3] == 8 && file[65] == 1) {
    EXPECT_EQ(Shorts(TavPcxPageTags(page.get()), TAV_TAG_COLOR_MAP),
              ColorMapOf(EntriesAtEnd(file)));
  }
  int32_t end = 0;
  const Bytes got = ReadAll(page.get(), 64, &end);
  EXPECT_EQ(end, TAV_E_END_OF_DATA);
  if (dataEnd > 128) {
    EXPECT_EQ(got, Slice(file, 128, size_t(dataEnd)));
  } else {
    // A marker inside the header leaves the page without data.
    EXPECT_TRUE(got.empty());
  }
}

Bytes WithByteAt(Bytes b, size_t fromEnd, uint8_t v) {
  b[b.size() - fromEnd] = v;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Files, TrailingMarker,
    ::testing::Values(
        MarkerCase{"EightBitPalette",
                   [] {
                     return PcxFile(PcxHeaderFields().Image(40, 12, 8))
                         .Data(Numbered(500))
                         .Palette256(DistinctPalette256())
                         .Bytes();
                   },
                   -769},
        MarkerCase{
            "EightBitWithoutMarker",
            [] { return PcxFile(PcxHeaderFields().Image(40, 12, 8)).Data(Numbered(1500)).Bytes(); },
            0},
        MarkerCase{"OneBitWithATwelveThere",
                   [] {
                     return WithByteAt(
                         PcxFile(PcxHeaderFields().Image(64, 30)).Data(Numbered(1000)).Bytes(), 769,
                         0x0C);
                   },
                   -769},
        MarkerCase{
            "OneBitWithoutMarker",
            [] { return PcxFile(PcxHeaderFields().Image(64, 30)).Data(Numbered(1000)).Bytes(); },
            0},
        MarkerCase{"TwentyFourBitWithPalette",
                   [] {
                     return PcxFile(PcxHeaderFields().Image(10, 10, 8, 3))
                         .Data(Numbered(300))
                         .Palette256(GrayRamp256())
                         .Bytes();
                   },
                   -769},
        MarkerCase{
            "Exactly769Bytes",
            [] {
              return PcxFile(PcxHeaderFields().Image(64, 30)).Data(Numbered(769 - 128)).Bytes();
            },
            0},
        MarkerCase{
            "ShorterThan769",
            [] { return PcxFile(PcxHeaderFields().Image(32, 32, 4)).Data(Numbered(300)).Bytes(); },
            0},
        MarkerCase{"HeaderOnly", [] { return PcxFile(PcxHeaderFields().Image(8, 1)).Bytes(); }, 0},
        // A 12 where the marker would be, inside the header of a small file.
        MarkerCase{"MarkerInTheHeader",
                   [] {
                     return WithByteAt(
                         PcxFile(PcxHeaderFields().Image(64, 30)).Data(Numbered(700)).Bytes(), 769,
                         0x0C);
                   },
                   -769}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrailingMarker, AStreamShorterThanTheMarkerDistanceIsNotReadAtAStalePosition) {
  const Bytes file = PcxFile(PcxHeaderFields().Image(32, 32, 4)).Data(Numbered(300)).Bytes();
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);
  PagePtr page = d.Page(1);
  ASSERT_TRUE(page);
  // The seek before the stream's start fails; nothing is read after it.
  EXPECT_EQ(d.io().Count(IoCall::Read), 0u) << d.io().Trace();
  // The stream is back where it was when the page was opened.
  EXPECT_TRUE(test::PlacesWithoutSeek(d.doc(), d.io(), 0));
  EXPECT_EQ(ReadAll(page.get(), 64), Slice(file, 128, file.size()));
}

TEST(TrailingMarker, TheMarkerTestIsOneByteReadAndTheStreamGoesBack) {
  const Bytes file = PcxFile(PcxHeaderFields().Image(64, 30)).Data(Numbered(1000)).Bytes();
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);
  PagePtr page = d.Page(1);
  ASSERT_TRUE(page);
  const std::vector<IoCallRecord> reads = d.io().CallsOf(IoCall::Read);
  ASSERT_EQ(reads.size(), 1u) << d.io().Trace();
  EXPECT_EQ(reads[0].count, 1);
  EXPECT_TRUE(test::PlacesWithoutSeek(d.doc(), d.io(), 0));
  EXPECT_EQ(d.io().Position(d.doc()->stream), 0);
}

TEST(TrailingMarker, AnEightBitFileTooShortForItsPaletteReadsAsGrays) {
  // Too short to hold a palette behind its header: its colours would come
  // from the header itself, so none is read.
  const Bytes file = PcxFile(PcxHeaderFields().Image(8, 8, 8)).Data(Numbered(500)).Bytes();
  ASSERT_LT(file.size(), 128u + 768u);
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);
  PagePtr page = d.Page(1);
  ASSERT_TRUE(page);
  EXPECT_EQ(Shorts(TavPcxPageTags(page.get()), TAV_TAG_COLOR_MAP), ColorMapOf(GrayRamp256()));
  for (const IoCallRecord& r : d.io().CallsOf(IoCall::Read))
    EXPECT_NE(r.count, 768) << d.io().Trace();
  EXPECT_EQ(ReadAll(page.get(), 64), Slice(file, 128, file.size()));
}

TEST(TrailingMarker, ThePaletteIsOneReadOf768Bytes) {
  const Bytes file = PcxFile(PcxHeaderFields().Image(40, 12, 8))
                         .Data(Numbered(500))
                         .Palette256(DistinctPalette256())
                         .Bytes();
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);
  PagePtr page = d.Page(1);
  ASSERT_TRUE(page);
  size_t paletteReads = 0;
  for (const IoCallRecord& r : d.io().CallsOf(IoCall::Read)) paletteReads += r.count == 768;
  EXPECT_EQ(paletteReads, 1u) << d.io().Trace();
  EXPECT_EQ(d.io().Count(IoCall::Read), 2u) << d.io().Trace();  // the palette and the marker
}

// ---------------------------------------------------------------------------
// DCX pages end at the nearest following page offset, live or deleted, and
// the last one at the stream's end.

Bytes OneBitPage(size_t dataBytes, uint8_t salt) {
  return PcxFile(PcxHeaderFields().Image(16, 4)).Data(Numbered(dataBytes, salt)).Bytes();
}

TEST(DcxExtent, EachPageEndsWhereTheNextBegins_TheLastAtTheStreamEnd) {
  DcxBuilder dcx;
  dcx.Page(OneBitPage(100, 1))
      .Page(OneBitPage(200, 2))
      .Page(OneBitPage(300, 3))
      .Tail(Numbered(50, 9));
  const Bytes file = dcx.Bytes();
  const std::vector<uint32_t> off = dcx.Offsets();
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);
  const size_t ends[] = {off[1], off[2], file.size()};
  for (int32_t p = 1; p <= 3; ++p) {
    PagePtr page = d.Page(p);
    ASSERT_TRUE(page) << p;
    // Whatever follows the last page in the stream belongs to it.
    EXPECT_EQ(ReadAll(page.get(), 77), Slice(file, off[size_t(p - 1)] + 128, ends[p - 1])) << p;
  }
}

TEST(DcxExtent, TheDirectoryOrderDoesNotMatterOnlyTheOffsets) {
  DcxBuilder dcx;
  dcx.Page(OneBitPage(100, 1)).Page(OneBitPage(200, 2)).Page(OneBitPage(300, 3));
  const std::vector<uint32_t> off = dcx.Offsets();
  dcx.Directory({off[2], off[0], off[1]});
  const Bytes file = dcx.Bytes();
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);
  const size_t starts[] = {off[2], off[0], off[1]};
  const size_t ends[] = {file.size(), off[1], off[2]};
  for (int32_t p = 1; p <= 3; ++p) {
    PagePtr page = d.Page(p);
    ASSERT_TRUE(page) << p;
    EXPECT_EQ(ReadAll(page.get(), 1000), Slice(file, starts[p - 1] + 128, ends[p - 1])) << p;
  }
}

TEST(DcxExtent, ADeletedPageStillBoundsThePageBeforeIt) {
  DcxBuilder dcx;
  dcx.Page(OneBitPage(100, 1)).Page(OneBitPage(200, 2)).Page(OneBitPage(300, 3));
  const Bytes file = dcx.Bytes();
  const std::vector<uint32_t> off = dcx.Offsets();
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);
  ASSERT_EQ(TavPcxDocPageDelete(d.doc(), 2, 2), 0);
  ASSERT_EQ(TavPcxDocPageCount(d.doc()), 2);
  PagePtr first = d.Page(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(ReadAll(first.get(), 64), Slice(file, off[0] + 128, off[1]));
  PagePtr last = d.Page(2);
  ASSERT_TRUE(last);
  EXPECT_EQ(ReadAll(last.get(), 64), Slice(file, off[2] + 128, file.size()));

  // With the last page deleted instead, the page before it ends there too.
  PageDoc e;
  ASSERT_EQ(e.Open(file), 0);
  ASSERT_EQ(TavPcxDocPageDelete(e.doc(), 3, 3), 0);
  PagePtr second = e.Page(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(ReadAll(second.get(), 64), Slice(file, off[1] + 128, off[2]));
}

TEST(DcxExtent, EightBitPagesTakeTheirPaletteFromTheirOwnLastBytes) {
  std::vector<Rgb> second = DistinctPalette256();
  for (Rgb& c : second) std::swap(c.red, c.blue);
  const Bytes a = PcxFile(PcxHeaderFields().Image(20, 5, 8))
                      .Data(Numbered(120, 1))
                      .Palette256(DistinctPalette256())
                      .Bytes();
  const Bytes b =
      PcxFile(PcxHeaderFields().Image(20, 5, 8)).Data(Numbered(90, 2)).Palette256(second).Bytes();
  DcxBuilder dcx;
  dcx.Page(a).Page(b);
  const Bytes file = dcx.Bytes();
  const std::vector<uint32_t> off = dcx.Offsets();
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);

  PagePtr p1 = d.Page(1);
  ASSERT_TRUE(p1);
  EXPECT_EQ(Shorts(TavPcxPageTags(p1.get()), TAV_TAG_COLOR_MAP), ColorMapOf(DistinctPalette256()));
  size_t paletteReads = 0;
  for (const IoCallRecord& r : d.io().CallsOf(IoCall::Read)) paletteReads += r.count == 768;
  EXPECT_EQ(paletteReads, 1u);
  PagePtr p2 = d.Page(2);
  ASSERT_TRUE(p2);
  EXPECT_EQ(Shorts(TavPcxPageTags(p2.get()), TAV_TAG_COLOR_MAP), ColorMapOf(second));
  // The page's tags stay those of its own header when another page opens.
  EXPECT_EQ(Shorts(TavPcxPageTags(p1.get()), TAV_TAG_COLOR_MAP), ColorMapOf(DistinctPalette256()));

  // A DCX page's marker and palette are delivered with its data.
  EXPECT_EQ(ReadAll(p1.get(), 100), Slice(file, off[0] + 128, off[1]));
  EXPECT_EQ(ReadAll(p2.get(), 100), Slice(file, off[1] + 128, file.size()));
}

// ---------------------------------------------------------------------------
// Extents that damaged directories make.

TEST(DcxExtent, ANextPageInsideThisPagesHeaderLeavesNoData) {
  DcxBuilder dcx;
  dcx.Page(OneBitPage(300, 1));
  const uint32_t own = dcx.Offsets()[0];
  dcx.Directory({own, own + 50});
  PageDoc d;
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  PagePtr page = d.Page(1);
  ASSERT_TRUE(page);
  d.io().ClearCalls();
  uint8_t buffer[16];
  EXPECT_EQ(TavPcxPageRead(page.get(), buffer, 16), -1);
  EXPECT_EQ(TavPcxError(d.doc()), TAV_E_END_OF_DATA);
  EXPECT_EQ(d.io().Count(IoCall::Any), 0u);
}

TEST(DcxExtent, ANextPagePastTheStreamEndDoesNotStretchThePage) {
  DcxBuilder dcx;
  dcx.Page(OneBitPage(300, 1));
  const uint32_t own = dcx.Offsets()[0];
  dcx.Directory({own, 1000000});
  const Bytes file = dcx.Bytes();
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);
  PagePtr page = d.Page(1);
  ASSERT_TRUE(page);
  int32_t end = 0;
  EXPECT_EQ(ReadAll(page.get(), 100, &end), Slice(file, own + 128, file.size()));
  EXPECT_EQ(end, TAV_E_END_OF_DATA);
}

TEST(DcxExtent, AnEightBitPageTooShortForItsPaletteReadsAsGrays) {
  // The palette would begin before the page's data: in its header, the page
  // before it, or the directory. None is read; the page still opens.
  const Bytes small = PcxFile(PcxHeaderFields().Image(20, 5, 8)).Data(Numbered(100, 1)).Bytes();
  const Bytes big = PcxFile(PcxHeaderFields().Image(20, 5, 8))
                        .Data(Numbered(1000, 2))
                        .Palette256(DistinctPalette256())
                        .Bytes();
  struct Layout {
    const char* name;
    std::vector<Bytes> pages;
    int32_t pageNo;
  };
  const Layout layouts[] = {
      {"first page, another follows", {small, big}, 1},
      {"middle page", {big, small, big}, 2},
      {"last page", {big, small}, 2},
      {"only page", {small}, 1},
  };
  for (const Layout& l : layouts) {
    DcxBuilder dcx;
    for (const Bytes& p : l.pages) dcx.Page(p);
    PageDoc d;
    ASSERT_EQ(d.Open(dcx.Bytes()), 0) << l.name;
    PagePtr page = d.Page(l.pageNo);
    ASSERT_TRUE(page) << l.name;
    EXPECT_EQ(Shorts(TavPcxPageTags(page.get()), TAV_TAG_COLOR_MAP), ColorMapOf(GrayRamp256()))
        << l.name;
    for (const IoCallRecord& r : d.io().CallsOf(IoCall::Read)) EXPECT_NE(r.count, 768) << l.name;
    EXPECT_EQ(ReadAll(page.get(), 64), Slice(small, 128, small.size())) << l.name;
    page.reset();
    // The sound pages around it keep their own palettes.
    for (int32_t p = 1; p <= int32_t(l.pages.size()); ++p) {
      if (l.pages[size_t(p - 1)] == big) {
        PagePtr other = d.Page(p);
        ASSERT_TRUE(other) << l.name << " page " << p;
        EXPECT_EQ(Shorts(TavPcxPageTags(other.get()), TAV_TAG_COLOR_MAP),
                  ColorMapOf(DistinctPalette256()))
            << l.name << " page " << p;
      }
    }
  }
}

}  // namespace
}  // namespace tavpcx::test
