// Opening pages: the tags a header becomes, the colour model, fax resolution
// inference, page numbers and modes, refused headers and hostile directories,
// and the default tags of a page opened for writing.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "page/page_test_util.h"

namespace tavpcx::test {
namespace {

// palette16 entry i = (3i, 100 + i, 200 - i): no two entries or components alike.
PcxHeaderFields WithDistinctPalette16(PcxHeaderFields h) {
  // The casts are needed because int expressions that are not constants may not narrow to uint8_t
  // inside braces.
  for (int i = 0; i < 16; ++i)
    h.Palette16(i, Rgb{uint8_t(3 * i), uint8_t(100 + i), uint8_t(200 - i)});
  return h;
}

// Copies the header's entries into a vector, the same type DistinctPalette256() yields, so the
// colour map check can pick either source in one conditional expression.
std::vector<Rgb> Palette16Of(const PcxHeaderFields& h) {
  return std::vector<Rgb>(h.palette16.begin(), h.palette16.end());
}

// ---------------------------------------------------------------------------
// The colour model, one row per accepted depth.

struct ColourCase {
  const char* name;
  int bits;
  int planes;
  // An empty value leaves the (0, 100, 200) that WithDistinctPalette16 puts there.
  std::optional<Rgb> firstEntry;  // palette16 entry 0, when the row sets it
  int32_t bitsPerSample;
  int32_t samplesPerPixel;
  int32_t photometric;
  int32_t planar;
  // Zero stands for a depth without a palette; the test then expects neither colour map nor
  // auxiliary tag.
  uint16_t colorCount;
};

// GoogleTest prints a parameter through this operator when a row fails. Without it the struct
// would be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const ColourCase& c) { return out << c.name; }

class ColourModel : public ::testing::TestWithParam<ColourCase> {};

// Builds a one-page PCX file for the row, opens it and compares the tags. The page also keeps
// direct pointers to some of its tags, and these must be the very entries a search of the list
// finds, or null when the depth has no palette.
TEST_P(ColourModel, TagsAndColourMapOfEachDepth) {
  const ColourCase& c = GetParam();
  PcxHeaderFields h = WithDistinctPalette16(PcxHeaderFields().Image(24, 5, c.bits, c.planes));
  // Has to follow WithDistinctPalette16, which would otherwise overwrite the row's own entry 0.
  if (c.firstEntry) h.Palette16(0, *c.firstEntry);
  PcxFile file(h);
  file.Data(Numbered(1000));
  const std::vector<Rgb> trailing = DistinctPalette256();
  // Only the depth of 8 bits in one plane gets a trailing palette; the 24-bit row has 8 bits as
  // well, but three planes and no colour map.
  if (c.bits == 8 && c.planes == 1) file.Palette256(trailing);

  PageDoc d;
  ASSERT_EQ(d.Open(file.Bytes()), 0);
  PagePtr page = d.Page(1);
  ASSERT_TRUE(page);
  TagList tags = TavPcxPageTags(page.get());
  EXPECT_EQ(Long(tags, TAV_TAG_BITS_PER_SAMPLE), c.bitsPerSample);
  EXPECT_EQ(Long(tags, TAV_TAG_SAMPLES_PER_PIXEL), c.samplesPerPixel);
  EXPECT_EQ(Long(tags, TAV_TAG_PHOTOMETRIC), c.photometric);
  EXPECT_EQ(Long(tags, TAV_TAG_PLANAR_CONFIG), c.planar);
  EXPECT_EQ(page->colorCount, c.colorCount);
  // The checks below need a colour map, so a row without one ends here.
  if (c.colorCount == 0) {
    EXPECT_FALSE(Has(tags, TAV_TAG_COLOR_MAP));
    EXPECT_FALSE(Has(tags, TAV_TAG_PALETTE_AUX));
    EXPECT_EQ(page->colorMapTag, nullptr);
    EXPECT_EQ(page->paletteAuxTag, nullptr);
    return;
  }
  ASSERT_TRUE(Has(tags, TAV_TAG_COLOR_MAP));
  EXPECT_EQ(TypeOf(tags, TAV_TAG_COLOR_MAP), TAV_FT_SHORT);
  EXPECT_EQ(page->colorMapTag, TagListFind(tags, TAV_TAG_COLOR_MAP));
  // Sixteen entries from the header below 8 bits, 256 from the file's end at 8.
  const std::vector<uint16_t> expected = ColorMapOf(c.bits == 8 ? trailing : Palette16Of(h));
  EXPECT_EQ(Shorts(tags, TAV_TAG_COLOR_MAP), expected);
  ASSERT_TRUE(Has(tags, TAV_TAG_PALETTE_AUX));
  EXPECT_EQ(page->paletteAuxTag, TagListFind(tags, TAV_TAG_PALETTE_AUX));
}

// With 1 or 2 bits, entry 0 decides the photometric value: exact white gives 0 and anything else
// gives 1, even (255, 255, 254), which is one step off in one component. With 4 bits the value is
// 3 whether entry 0 is white or not. The row names become part of the test names, so they must be
// unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Depths, ColourModel,
    ::testing::Values(ColourCase{"Bilevel_WhiteFirst", 1, 1, Rgb{255, 255, 255}, 1, 1, 0, 1, 2},
                      ColourCase{"Bilevel_BlackFirst", 1, 1, Rgb{0, 0, 0}, 1, 1, 1, 1, 2},
                      ColourCase{"Bilevel_NearWhiteFirst", 1, 1, Rgb{255, 255, 254}, 1, 1, 1, 1, 2},
                      ColourCase{"FourLevels_WhiteFirst", 2, 1, Rgb{255, 255, 255}, 2, 1, 0, 1, 4},
                      ColourCase{"FourLevels_OtherFirst", 2, 1, std::nullopt, 2, 1, 1, 1, 4},
                      ColourCase{"SixteenColours_WhiteFirst", 4, 1, Rgb{255, 255, 255}, 4, 1, 3, 1,
                                 16},
                      ColourCase{"SixteenColours", 4, 1, std::nullopt, 4, 1, 3, 1, 16},
                      ColourCase{"Palette256", 8, 1, std::nullopt, 8, 1, 3, 1, 256},
                      ColourCase{"Rgb24", 8, 3, std::nullopt, 8, 3, 2, TAV_PLANAR_PCX_LINES, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Every tag of a page read from a DCX file: ids in list order, types, values
// taken from the header with signed fields sign-extended, and flag words.

TEST(PageTags, ListOrderTypesAndValuesFromTheHeader) {
  // The window's corners are inclusive: the width is 9 - (-10) + 1 = 20 and the length 19 - (-20)
  // + 1 = 40. The negative corners would come out as large positive numbers if they were read as
  // unsigned. 204 x 196 is a pair that resolution inference leaves alone, so both numbers reach
  // the tags as written.
  PcxHeaderFields h = PcxHeaderFields().Depth(4, 1).Window(-10, -20, 9, 19).Dpi(204, 196);
  // Twenty pixels of 4 bits fill 10 bytes, so 11 shows that the tag repeats the header's field and
  // is not worked out from the width.
  h.bytesPerLine = 11;
  h.version = 3;
  PageDoc d;
  DcxBuilder dcx;
  dcx.Page(PcxFile(h).Data(Numbered(60)).Bytes());
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  PagePtr page = d.Page(1);
  ASSERT_TRUE(page);
  TagList tags = TavPcxPageTags(page.get());

  struct Expected {
    int32_t id;
    int32_t type;
    int32_t value;  // the first value; for rationals the numerator
  };
  // The order of the rows is part of the check, since row i is compared with the tag at position
  // i. The 0 in the colour map row is never compared; that tag holds many values and is left out
  // of the value check.
  const Expected expected[] = {
      {TAV_TAG_BITS_PER_SAMPLE, TAV_FT_LONG, 4},
      {TAV_TAG_SAMPLES_PER_PIXEL, TAV_FT_LONG, 1},
      {TAV_TAG_X_POSITION, TAV_FT_LONG, -10},
      {TAV_TAG_Y_POSITION, TAV_FT_LONG, -20},
      {TAV_TAG_IMAGE_WIDTH, TAV_FT_LONG, 20},
      {TAV_TAG_IMAGE_LENGTH, TAV_FT_LONG, 40},
      {TAV_TAG_BYTES_PER_LINE, TAV_FT_LONG, 11},
      {TAV_TAG_COMPRESSION, TAV_FT_LONG, TAV_COMPRESSION_PCX_RLE},
      {TAV_TAG_X_RESOLUTION, TAV_FT_RATIONAL, 204},
      {TAV_TAG_Y_RESOLUTION, TAV_FT_RATIONAL, 196},
      {TAV_TAG_PCX_VERSION, TAV_FT_SHORT, 3},
      {TAV_TAG_PHOTOMETRIC, TAV_FT_SHORT, 3},
      {TAV_TAG_PLANAR_CONFIG, TAV_FT_SHORT, 1},
      {TAV_TAG_COLOR_MAP, TAV_FT_SHORT, 0},
      {TAV_TAG_PALETTE_AUX, TAV_FT_LONG, 0},
  };
  // Fatal on a mismatch, because the loop below indexes the table with positions taken from the
  // tag list.
  ASSERT_EQ(TagListCount(tags), int32_t(std::size(expected)));
  for (int32_t i = 0; i < TagListCount(tags); ++i) {
    Tag tag = TagListGetAt(tags, i);
    const Expected& e = expected[i];
    int32_t id = 0, type = 0;
    // Starts as a value no tag should have, so a call that succeeds without storing anything
    // cannot pass for flags of 0.
    uint32_t flags = 0xFFFF;
    ASSERT_EQ(TagGetId(tag, &id), 0);
    ASSERT_EQ(TagGetType(tag, &type), 0);
    ASSERT_EQ(TagGetFlags(tag, &flags), 0);
    EXPECT_EQ(id, e.id) << "position " << i;
    EXPECT_EQ(type, e.type) << "tag " << e.id;
    // Nothing marks a tag as held in the stream, and bit 2 is clear on read.
    EXPECT_EQ(flags, 0u) << "tag " << e.id;
    if (e.type == TAV_FT_RATIONAL) {
      EXPECT_EQ(Rational(tags, e.id), std::make_pair(uint32_t(e.value), 1u)) << "tag " << e.id;
    } else if (e.id != TAV_TAG_COLOR_MAP) {
      int32_t v = -1;
      EXPECT_EQ(TagGetLong(tag, &v), 0);
      EXPECT_EQ(v, e.value) << "tag " << e.id;
    }
  }
  // The page's own pointers must refer to the entries in the list, not to copies; a value changed
  // through one would otherwise not be seen through the other.
  EXPECT_EQ(page->bitsTag, TagListFind(tags, TAV_TAG_BITS_PER_SAMPLE));
  EXPECT_EQ(page->widthTag, TagListFind(tags, TAV_TAG_IMAGE_WIDTH));
  EXPECT_EQ(page->lengthTag, TagListFind(tags, TAV_TAG_IMAGE_LENGTH));
  EXPECT_EQ(page->bytesPerLineTag, TagListFind(tags, TAV_TAG_BYTES_PER_LINE));
  EXPECT_EQ(page->pageNo, 1);
  EXPECT_EQ(page->flags, 0);
  // The data are read from behind the page's header.
  EXPECT_EQ(ReadAll(page.get(), 64), Slice(dcx.Bytes(), 4100 + 128, dcx.Bytes().size()));
}

// ---------------------------------------------------------------------------
// Fax resolution inference.

struct ResolutionCase {
  const char* name;
  int hDpi, vDpi;
  int width, length;
  // Passed on to the open call: 0 lets the inference run, TAV_PAGE_KEEP_RESOLUTION switches it
  // off.
  int32_t flags;
  // The resolution expected in the tags, as numerators over a denominator of 1.
  uint32_t x, y;
};

std::ostream& operator<<(std::ostream& out, const ResolutionCase& c) { return out << c.name; }

class FaxResolution : public ::testing::TestWithParam<ResolutionCase> {};

// The header's resolution is replaced by one derived from the image size, unless the header
// already holds a recognised fax pair or the caller asked to keep it. The table below gives the
// limits of each rule.
TEST_P(FaxResolution, InferredFromTheWidthUnlessKept) {
  const ResolutionCase& c = GetParam();
  PcxHeaderFields h = PcxHeaderFields().Image(c.width, c.length).Dpi(c.hDpi, c.vDpi);
  PageDoc d;
  ASSERT_EQ(d.Open(PcxFile(h).Data(Numbered(10)).Bytes()), 0);
  PagePtr page = d.Page(1, c.flags);
  ASSERT_TRUE(page);
  TagList tags = TavPcxPageTags(page.get());
  EXPECT_EQ(Rational(tags, TAV_TAG_X_RESOLUTION), std::make_pair(c.x, 1u));
  EXPECT_EQ(Rational(tags, TAV_TAG_Y_RESOLUTION), std::make_pair(c.y, 1u));
}

// The widths that match are 8.5 times their resolution: 1700 / 8.5 = 200, 2040 / 8.5 = 240, 2550 /
// 8.5 = 300. Around 1700, the widths 1668 and 1732 still count as 200, while 1733 falls back to
// 300 x 300. The length then picks 100 or 200 vertically, and its limit is not one number for all
// widths: 1700 x 1539 is still 100, yet 1668 x 1210 is already 200. The rows that stay use sizes
// for which the inference would have given something else, such as 200 x 200 at width 2550.
INSTANTIATE_TEST_SUITE_P(
    Table, FaxResolution,
    ::testing::Values(
        ResolutionCase{"Width1700_Fine", 72, 72, 1700, 2200, 0, 200, 200},
        ResolutionCase{"Width1700_Length1100_Standard", 72, 72, 1700, 1100, 0, 200, 100},
        ResolutionCase{"Width1732_Length1209_Standard", 72, 72, 1732, 1209, 0, 200, 100},
        ResolutionCase{"Width1668_Length1210_Fine", 72, 72, 1668, 1210, 0, 200, 200},
        ResolutionCase{"Width1700_Length1539_Standard", 72, 72, 1700, 1539, 0, 200, 100},
        ResolutionCase{"Width1700_Length1540_Fine", 72, 72, 1700, 1540, 0, 200, 200},
        ResolutionCase{"Width1733_NearNone", 72, 72, 1733, 1100, 0, 300, 300},
        ResolutionCase{"Width2040", 72, 72, 2040, 1100, 0, 240, 240},
        ResolutionCase{"Width2550", 72, 72, 2550, 3300, 0, 300, 300},
        ResolutionCase{"Width3400", 72, 72, 3400, 1100, 0, 400, 400},
        ResolutionCase{"Width5100", 72, 72, 5100, 1100, 0, 600, 600},
        ResolutionCase{"Width640_NearNone", 72, 72, 640, 480, 0, 300, 300},
        ResolutionCase{"Fax200x200_Stays", 200, 200, 2550, 1100, 0, 200, 200},
        ResolutionCase{"Fax204x196_Stays", 204, 196, 640, 480, 0, 204, 196},
        ResolutionCase{"Fax204x198_Stays", 204, 198, 640, 480, 0, 204, 198},
        ResolutionCase{"Fax100x100_Stays", 100, 100, 1700, 1100, 0, 100, 100},
        ResolutionCase{"Fax200x100_IsNoPair", 200, 100, 2550, 1100, 0, 300, 300},
        ResolutionCase{"KeepFlag", 72, 72, 1700, 1100, TAV_PAGE_KEEP_RESOLUTION, 72, 72},
        ResolutionCase{"KeepFlag_OddResolution", 13, 7, 2550, 1100, TAV_PAGE_KEEP_RESOLUTION, 13,
                       7}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Page numbers.

TEST(PcxPageNumbers, PagesZeroAndOneOpenTheImage_PageTwoIsRefusedUnrecorded) {
  PageDoc d;
  ASSERT_EQ(d.Open(PcxFile(PcxHeaderFields().Image(37, 9)).Data(Numbered(50)).Bytes()), 0);
  for (int32_t pageNo : {0, 1}) {
    PagePtr page = d.Page(pageNo);
    ASSERT_TRUE(page) << "page " << pageNo;
    EXPECT_EQ(Long(TavPcxPageTags(page.get()), TAV_TAG_IMAGE_WIDTH), 37);
    EXPECT_EQ(ReadAll(page.get(), 64), Slice(d.File(), 128, 128 + 50));
  }
  // Forgets the reads made by the two good opens, so the count at the end covers just the refused
  // ones.
  d.io().ClearCalls();
  // An earlier failure stays the recorded one.
  int32_t status = 0;
  // Mode 3 is not a known mode and fails with TAV_E_NO_ROOM. This puts a code in the document that
  // differs from TAV_E_PAGE_NUMBER, so the later check can tell whether the page 2 refusals
  // overwrote it.
  EXPECT_FALSE(d.Page(1, 3, &status));
  EXPECT_EQ(status, TAV_E_NO_ROOM);
  for (int32_t flags : {TAV_PAGE_READ, TAV_PAGE_INSERT, TAV_PAGE_REPLACE}) {
    // A marker that is neither null nor a real page: it shows that a failed open leaves the
    // caller's pointer as it was instead of clearing it. It is compared and never dereferenced.
    PcxPage* out = reinterpret_cast<PcxPage*>(uintptr_t(0x1234));
    EXPECT_EQ(TavPcxPageOpen(d.doc(), &out, 2, flags), TAV_E_PAGE_NUMBER);
    EXPECT_EQ(out, reinterpret_cast<PcxPage*>(uintptr_t(0x1234)));
  }
  EXPECT_EQ(TavPcxError(d.doc()), TAV_E_NO_ROOM);
  EXPECT_EQ(d.OpenPages(), 0);
  EXPECT_EQ(d.io().Count(IoCall::Any), 0u);
}

// In a DCX file the page number is looked up in the directory, and a failed lookup hands its own
// code to the caller. Unlike page 2 of a plain PCX file, this failure is also recorded in the
// document. With two pages, 3 is the first number past the end; the negative ones must not wrap
// round to an entry.
TEST(PageNumbers, ANumberWithoutEntryFailsWithTheTagLibrarysCode) {
  PageDoc d;
  DcxBuilder dcx;
  dcx.Page(PcxFile(PcxHeaderFields().Image(8, 2)).Data(Numbered(20)).Bytes());
  dcx.Page(PcxFile(PcxHeaderFields().Image(8, 2)).Data(Numbered(20)).Bytes());
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  for (int32_t pageNo : {3, 1000, -1, INT32_MIN}) {
    PcxPage* out = reinterpret_cast<PcxPage*>(uintptr_t(0x1234));
    EXPECT_EQ(TavPcxPageOpen(d.doc(), &out, pageNo, TAV_PAGE_READ), TAV_TAG_E_RANGE) << pageNo;
    EXPECT_EQ(TavPcxError(d.doc()), TAV_TAG_E_RANGE);
    EXPECT_EQ(out, reinterpret_cast<PcxPage*>(uintptr_t(0x1234)));
  }
  EXPECT_EQ(d.OpenPages(), 0);
  EXPECT_EQ(d.io().Count(IoCall::Any), 0u);
  EXPECT_EQ(TavPcxDocPageCount(d.doc()), 2);
}

// A new PCX document has no page yet, so even page 1, which any loaded PCX file has, fails the
// lookup with the range code.
TEST(PageNumbers, AnEmptyPcxDocumentHasNoPageToRead) {
  PageDoc d;
  PcxDoc* doc = d.doc();
  // A missing stream with the default flags is created as an empty PCX document.
  EXPECT_EQ(TavPcxDocOpen(doc), 0);
  EXPECT_EQ(TavPcxDocPageCount(doc), 0);
  int32_t status = 0;
  EXPECT_FALSE(d.Page(1, TAV_PAGE_READ, &status));
  EXPECT_EQ(status, TAV_TAG_E_RANGE);
  EXPECT_EQ(d.OpenPages(), 0);
}

// ---------------------------------------------------------------------------
// Documents that cannot have pages, and modes that are not known.

TEST(PageOpenRefusals, NoOpenStreamIsAnInvalidHandle) {
  // A document made by TavPcxNew alone has never had a stream. It is not owned by a PageDoc, so
  // the test frees it by hand.
  PcxDoc* doc = nullptr;
  ASSERT_EQ(TavPcxNew(&doc), 0);
  PcxPage* out = nullptr;
  EXPECT_EQ(TavPcxPageOpen(doc, &out, 1, TAV_PAGE_READ), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(TavPcxError(doc), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(out, nullptr);
  TavPcxFree(doc);

  PageDoc d;
  ASSERT_EQ(d.Open(PcxFile(PcxHeaderFields().Image(8, 2)).Data(Numbered(20)).Bytes()), 0);
  // The second way to have no stream: one was opened and then closed. Reading and inserting are
  // both tried, since inserting does not need an existing page and could slip past a check made
  // just for reading.
  ASSERT_EQ(TavPcxDocClose(d.doc()), 0);
  for (int32_t flags : {TAV_PAGE_READ, TAV_PAGE_INSERT}) {
    EXPECT_EQ(TavPcxPageOpen(d.doc(), &out, 1, flags), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(TavPcxError(d.doc()), TAV_E_INVALID_HANDLE);
  }
  EXPECT_EQ(out, nullptr);
}

// Even an inserting open changes the directory, so an unknown mode has to be turned down before
// that happens. The unchanged page count and the absence of writes on closing show that it was.
TEST(PageOpenRefusals, ModesThreeToSevenAreRefusedWithoutTouchingTheDirectory) {
  PageDoc d;
  DcxBuilder dcx;
  dcx.Page(PcxFile(PcxHeaderFields().Image(8, 2)).Data(Numbered(20)).Bytes());
  dcx.Page(PcxFile(PcxHeaderFields().Image(8, 2)).Data(Numbered(20)).Bytes());
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  for (int32_t mode = 3; mode <= 7; ++mode) {
    // The keep flag is a separate bit beside the mode, so adding it must not turn an unknown mode
    // into an accepted one.
    for (int32_t flags : {mode, mode | TAV_PAGE_KEEP_RESOLUTION}) {
      int32_t status = 0;
      EXPECT_FALSE(d.Page(1, flags, &status)) << "flags " << flags;
      EXPECT_EQ(status, TAV_E_NO_ROOM);
      EXPECT_EQ(TavPcxError(d.doc()), TAV_E_NO_ROOM);
    }
  }
  EXPECT_EQ(TavPcxDocPageCount(d.doc()), 2);
  EXPECT_EQ(d.OpenPages(), 0);
  EXPECT_EQ(d.io().Count(IoCall::Any), 0u);
  // Nothing marks the document as written: closing it leaves the stream alone.
  EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
  EXPECT_EQ(d.io().Count(IoCall::Write), 0u);
}

// The two kinds of file differ here: a plain PCX file has one possible place to write, so 0 and -5
// both become page 1, while a DCX file refuses such a number and keeps its page count.
TEST(PageOpenRefusals, WritePageNumberBelowOne_PcxTakesPageOne_DcxIsRefused) {
  PageDoc pcx;
  ASSERT_EQ(pcx.Open(PcxFile(PcxHeaderFields().Image(8, 2)).Data(Numbered(20)).Bytes()), 0);
  // Each page is closed at the end of its round, before the next one is opened for writing.
  for (int32_t pageNo : {0, -5}) {
    PagePtr page = pcx.Page(pageNo, TAV_PAGE_INSERT);
    ASSERT_TRUE(page) << pageNo;
    EXPECT_EQ(page->pageNo, 1);
  }

  PageDoc dcx;
  DcxBuilder b;
  b.Page(PcxFile(PcxHeaderFields().Image(8, 2)).Data(Numbered(20)).Bytes());
  ASSERT_EQ(dcx.Open(b.Bytes()), 0);
  for (int32_t pageNo : {0, -1}) {
    int32_t status = 0;
    EXPECT_FALSE(dcx.Page(pageNo, TAV_PAGE_INSERT, &status));
    EXPECT_EQ(status, TAV_E_NO_ROOM);
    EXPECT_EQ(TavPcxError(dcx.doc()), TAV_E_NO_ROOM);
  }
  EXPECT_EQ(TavPcxDocPageCount(dcx.doc()), 1);
}

// ---------------------------------------------------------------------------
// Headers the driver does not accept, on page 2 of a DCX file whose page 1 is
// sound and still opens afterwards.

struct RefusedCase {
  const char* name;
  int encoding;
  int bits;
  int planes;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

class RefusedHeaders : public ::testing::TestWithParam<RefusedCase> {};

// The bad header sits on page 2, so opening the document must succeed: headers are examined when a
// page is opened, not when the directory is read. Page 1 opening at the end shows that the refusal
// leaves the document usable.
TEST_P(RefusedHeaders, AreBadHeaders) {
  const RefusedCase& c = GetParam();
  PcxHeaderFields bad = PcxHeaderFields().Image(16, 4, c.bits, c.planes);
  bad.encoding = uint8_t(c.encoding);
  DcxBuilder dcx;
  dcx.Page(PcxFile(PcxHeaderFields().Image(16, 4)).Data(Numbered(30)).Bytes());
  dcx.Page(PcxFile(bad).Data(Numbered(30)).Bytes());
  PageDoc d;
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  int32_t status = 0;
  EXPECT_FALSE(d.Page(2, TAV_PAGE_READ, &status));
  EXPECT_EQ(status, TAV_E_BAD_HEADER);
  EXPECT_EQ(TavPcxError(d.doc()), TAV_E_BAD_HEADER);
  EXPECT_EQ(d.OpenPages(), 0);
  EXPECT_TRUE(d.Page(1));
}

// The first two rows use 8 bits in one plane, an accepted depth, so the encoding alone is at
// fault; the rest use encoding 1, so the depth is. Bits and planes are judged as a pair: 8 bits
// pass with one or three planes but not with two or four.
INSTANTIATE_TEST_SUITE_P(Headers, RefusedHeaders,
                         ::testing::Values(RefusedCase{"Uncompressed", 0, 8, 1},
                                           RefusedCase{"Encoding2", 2, 8, 1},
                                           RefusedCase{"FourBitsFourPlanes", 1, 4, 4},
                                           RefusedCase{"OneBitThreePlanes", 1, 1, 3},
                                           RefusedCase{"OneBitFourPlanes", 1, 1, 4},
                                           RefusedCase{"OneBitTwoPlanes", 1, 1, 2},
                                           RefusedCase{"EightBitsFourPlanes", 1, 8, 4},
                                           RefusedCase{"EightBitsTwoPlanes", 1, 8, 2},
                                           RefusedCase{"ThreeBits", 1, 3, 1},
                                           RefusedCase{"ZeroPlanes", 1, 8, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Directory entries that no sound file has: the page is refused with a clear
// code, and no byte is read from a place that is no page header.

struct HostileCase {
  const char* name;
  uint32_t secondEntry;  // page 2's offset; page 1 is sound
  int32_t status;
  // False for offsets that can be ruled out by arithmetic alone; the test then demands that the
  // open makes no stream call at all.
  bool io;  // whether the stream may be reached at all
};

std::ostream& operator<<(std::ostream& out, const HostileCase& c) { return out << c.name; }

class HostileDirectory : public ::testing::TestWithParam<HostileCase> {};

// The file is built with one page and gains its second entry by hand. The document still opens and
// counts two pages, because an entry's offset is judged when its page is opened.
TEST_P(HostileDirectory, PageIsRefused) {
  const HostileCase& c = GetParam();
  // 128 bytes of header and 300 of data, 428 in all; the HeaderCutShort row is computed from this
  // size.
  const Bytes page1 = PcxFile(PcxHeaderFields().Image(16, 4)).Data(Numbered(300)).Bytes();
  DcxBuilder dcx;
  dcx.Page(page1);
  Bytes file = dcx.Bytes();
  // page 2's offset is written straight into the directory.
  const uint32_t v = c.secondEntry;
  // The directory starts with a 4-byte magic, followed by 4-byte offsets, low byte first, so the
  // second offset fills bytes 8 to 11. For example, 100000 is 0x000186A0 and is stored as A0 86 01
  // 00.
  file[8] = uint8_t(v), file[9] = uint8_t(v >> 8), file[10] = uint8_t(v >> 16),
  file[11] = uint8_t(v >> 24);
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);
  ASSERT_EQ(TavPcxDocPageCount(d.doc()), 2);
  int32_t status = 0;
  EXPECT_FALSE(d.Page(2, TAV_PAGE_READ, &status));
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(TavPcxError(d.doc()), c.status);
  EXPECT_EQ(d.OpenPages(), 0);
  if (!c.io) {
    EXPECT_EQ(d.io().Count(IoCall::Any), 0u) << d.io().Trace();
  }
  // The sound page is not disturbed.
  PagePtr first = d.Page(1);
  ASSERT_TRUE(first);
  // Page 1 starts behind a full directory, 4 + 1024 * 4 = 4100 bytes, and its data 128 bytes
  // later, at 4228.
  EXPECT_EQ(first->dataStart, 4100 + 128);
}

// The file ends at 4100 + 428 = 4528. HeaderCutShort points 60 bytes before that, too few for a
// 128-byte header, and is found out by reading. NoRoomForAHeader lies just 16 bytes below 2^31, so
// its header would run past the last signed 32-bit position, and no read is needed to know it.
INSTANTIATE_TEST_SUITE_P(
    Entries, HostileDirectory,
    ::testing::Values(
        // Past the stream's end: the header cannot be read.
        HostileCase{"PastTheEnd", 100000, TAV_E_BAD_HEADER, true},
        // A header cut short by the stream's end (page 1 is 428 bytes at 4100).
        HostileCase{"HeaderCutShort", 4100 + 428 - 60, TAV_E_BAD_HEADER, true},
        // Inside the directory: the magic and the listed entries are no header.
        HostileCase{"IntoTheMagic", 1, TAV_E_BAD_HEADER, false},
        HostileCase{"IntoTheEntries", 8, TAV_E_BAD_HEADER, false},
        // Beyond 2^31: no signed 32-bit position reaches it.
        HostileCase{"AboveTwoGiB", 0x80000000u, TAV_E_SEEK_FAILED, false},
        HostileCase{"AllOnes", 0xFFFFFFFFu, TAV_E_SEEK_FAILED, false},
        // No room for a header below 2^31.
        HostileCase{"NoRoomForAHeader", 0x7FFFFFF0u, TAV_E_BAD_HEADER, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures while opening leave nothing behind.

TEST(PageOpenFailures, EveryAllocationThatFailsGivesNoMemoryAndLeavesNothing) {
  AllocFailureGuard off;
  PcxHeaderFields h = PcxHeaderFields().Image(16, 4, 8, 1);
  DcxBuilder dcx;
  dcx.Page(PcxFile(h).Data(Numbered(40)).Palette256(DistinctPalette256()).Bytes());
  PageDoc d;
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  int failures = 0;
  // Fails the first allocation of an open, then the second, and so on, until an open succeeds
  // because it makes fewer allocations than nth. Here rounds 1 and 2 fail and round 3 gets its
  // page. The limit of 20 keeps the loop finite if no open ever succeeds.
  for (int64_t nth = 1; nth < 20; ++nth) {
    platform::SetAllocFailure(nth);
    int32_t status = 0;
    PagePtr page = d.Page(1, TAV_PAGE_READ, &status);
    // Switched off straight after the open, so that allocations made by the checks or by closing
    // the page cannot fail.
    platform::SetAllocFailure(0);
    if (page) break;
    ++failures;
    EXPECT_EQ(status, TAV_E_NO_MEMORY) << "allocation " << nth;
    EXPECT_EQ(TavPcxError(d.doc()), TAV_E_NO_MEMORY);
    EXPECT_EQ(d.OpenPages(), 0);
  }
  // The page record and the palette buffer.
  EXPECT_EQ(failures, 2);
  // Opens once more after the failures and compares the whole palette, so leftovers of a
  // half-finished open would show up.
  PagePtr page = d.Page(1);
  ASSERT_TRUE(page);
  EXPECT_EQ(Shorts(TavPcxPageTags(page.get()), TAV_TAG_COLOR_MAP),
            ColorMapOf(DistinctPalette256()));
}

TEST(PageOpenFailures, StreamFailuresWhileReadingAPage) {
  const PcxHeaderFields h = PcxHeaderFields().Image(16, 4, 8, 1);
  DcxBuilder dcx;
  dcx.Page(PcxFile(h).Data(Numbered(40)).Palette256(DistinctPalette256()).Bytes());
  struct Fault {
    const char* what;
    IoCall call;
    int nth;
    // What the stream call returns; the field below is what the open reports for it. The two
    // differ for the header read.
    int32_t code;
    int32_t status;
  };
  // A page of this depth is opened by a seek, a read of the header and a read of the palette,
  // which is why the palette is read number 2. A header that cannot be read counts as a bad
  // header, whereas the stream's own code is passed on for the seek and the palette.
  const Fault faults[] = {
      {"seek to the page", IoCall::Seek, 1, TAV_E_SEEK_FAILED, TAV_E_SEEK_FAILED},
      {"header read", IoCall::Read, 1, TAV_E_READ_FAILED, TAV_E_BAD_HEADER},
      {"palette read", IoCall::Read, 2, TAV_E_READ_FAILED, TAV_E_READ_FAILED},
  };
  for (const Fault& f : faults) {
    // A fresh document for each fault, so that call counts and recorded errors do not carry over.
    PageDoc d;
    ASSERT_EQ(d.Open(dcx.Bytes()), 0);
    d.io().FailNth(f.call, f.nth, f.code);
    int32_t status = 0;
    EXPECT_FALSE(d.Page(1, TAV_PAGE_READ, &status)) << f.what;
    EXPECT_EQ(status, f.status) << f.what;
    EXPECT_EQ(TavPcxError(d.doc()), f.status) << f.what;
    EXPECT_EQ(d.OpenPages(), 0);
    // The tracked position is not trusted afterwards: the next open seeks again.
    d.io().ClearFailures();
    EXPECT_TRUE(d.Page(1)) << f.what;
  }
  // A palette cut short by the stream.
  PageDoc d;
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  // Read number 2 is the palette, which needs 256 * 3 = 768 bytes of colours. Getting 100 is no
  // stream error but still fails the open, with a code of its own.
  d.io().ShortRead(2, 100);
  int32_t status = 0;
  EXPECT_FALSE(d.Page(1, TAV_PAGE_READ, &status));
  EXPECT_EQ(status, TAV_E_SHORT_READ);
}

// ---------------------------------------------------------------------------
// Pages opened for writing.

TEST(WritePages, TagsDescribeTheDefaultHeader) {
  PageDoc d;
  DcxBuilder dcx;
  dcx.Page(PcxFile(PcxHeaderFields().Image(100, 7, 8, 3).Dpi(72, 72)).Data(Numbered(30)).Bytes());
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  PagePtr page = d.Page(2, TAV_PAGE_INSERT);
  ASSERT_TRUE(page);
  TagList tags = TavPcxPageTags(page.get());
  const int32_t ids[] = {TAV_TAG_BITS_PER_SAMPLE, TAV_TAG_SAMPLES_PER_PIXEL, TAV_TAG_X_POSITION,
                         TAV_TAG_Y_POSITION,      TAV_TAG_IMAGE_WIDTH,       TAV_TAG_IMAGE_LENGTH,
                         TAV_TAG_BYTES_PER_LINE,  TAV_TAG_COMPRESSION,       TAV_TAG_X_RESOLUTION,
                         TAV_TAG_Y_RESOLUTION,    TAV_TAG_PCX_VERSION,       TAV_TAG_PHOTOMETRIC,
                         TAV_TAG_PLANAR_CONFIG,   TAV_TAG_COLOR_MAP,         TAV_TAG_PALETTE_AUX};
  ASSERT_EQ(TagListCount(tags), int32_t(std::size(ids)));
  for (int32_t i = 0; i < TagListCount(tags); ++i) {
    int32_t id = 0;
    uint32_t flags = 0xFFFF;
    ASSERT_EQ(TagGetId(TagListGetAt(tags, i), &id), 0);
    ASSERT_EQ(TagGetFlags(TagListGetAt(tags, i), &flags), 0);
    EXPECT_EQ(id, ids[i]) << "position " << i;
    EXPECT_EQ(flags, 0u) << "tag " << id;
  }
  EXPECT_EQ(Long(tags, TAV_TAG_BITS_PER_SAMPLE), 1);
  EXPECT_EQ(Long(tags, TAV_TAG_SAMPLES_PER_PIXEL), 1);
  EXPECT_EQ(Long(tags, TAV_TAG_X_POSITION), 0);
  EXPECT_EQ(Long(tags, TAV_TAG_Y_POSITION), 0);
  EXPECT_EQ(Long(tags, TAV_TAG_IMAGE_WIDTH), 1);
  EXPECT_EQ(Long(tags, TAV_TAG_IMAGE_LENGTH), 0);
  EXPECT_EQ(Long(tags, TAV_TAG_BYTES_PER_LINE), 318);
  EXPECT_EQ(Long(tags, TAV_TAG_COMPRESSION), TAV_COMPRESSION_PCX_RLE);
  EXPECT_EQ(Rational(tags, TAV_TAG_X_RESOLUTION), std::make_pair(300u, 1u));
  EXPECT_EQ(Rational(tags, TAV_TAG_Y_RESOLUTION), std::make_pair(300u, 1u));
  EXPECT_EQ(Long(tags, TAV_TAG_PCX_VERSION), 5);
  EXPECT_EQ(Long(tags, TAV_TAG_PHOTOMETRIC), 1);
  EXPECT_EQ(Long(tags, TAV_TAG_PLANAR_CONFIG), 1);
  // The colour map is sized for the host to fill; nothing is read for it.
  EXPECT_EQ(Shorts(tags, TAV_TAG_COLOR_MAP), std::vector<uint16_t>(768, 0));
  EXPECT_EQ(page->colorCount, 2);
  EXPECT_EQ(d.io().Count(IoCall::Read), 0u);
  EXPECT_EQ(d.io().Count(IoCall::Write), 0u);
  EXPECT_EQ(page->dataStart, 0);
  EXPECT_EQ(page->readPos, 0);
  EXPECT_EQ(page->pageNo, 2);
  // The mode is kept in the document, not just in the page.
  EXPECT_EQ(d.doc()->pageMode, TAV_PAGE_INSERT);
}

// With three pages, 5 is cut back to 4, the next free number, so no gap arises. The count grows as
// soon as the page is opened, not when it is closed.
TEST(WritePages, ANumberPastTheLastPageAppends) {
  DcxBuilder dcx;
  for (int i = 0; i < 3; ++i)
    dcx.Page(PcxFile(PcxHeaderFields().Image(8, 2)).Data(Numbered(20)).Bytes());
  const std::vector<uint32_t> offsets = dcx.Offsets();
  PageDoc d;
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  PagePtr page = d.Page(5, TAV_PAGE_INSERT);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->pageNo, 4);
  ASSERT_EQ(TavPcxDocPageCount(d.doc()), 4);
  // Index 0 is a placeholder, so a page's number is its index. The new page's 0 means that it has
  // no place in the stream yet.
  EXPECT_EQ(PageOffsets(d.doc()), (std::vector<int32_t>{0, int32_t(offsets[0]), int32_t(offsets[1]),
                                                        int32_t(offsets[2]), 0}));
}

TEST(WritePages, InsertingOpensASlotAndMovesLaterPagesUp) {
  DcxBuilder dcx;
  for (int i = 0; i < 3; ++i)
    dcx.Page(PcxFile(PcxHeaderFields().Image(8, 2)).Data(Numbered(20)).Bytes());
  const std::vector<uint32_t> offsets = dcx.Offsets();
  PageDoc d;
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  PagePtr page = d.Page(2, TAV_PAGE_INSERT);
  ASSERT_TRUE(page);
  ASSERT_EQ(TavPcxDocPageCount(d.doc()), 4);
  // The new page takes index 2 with offset 0, and the former pages 2 and 3 become 3 and 4. Their
  // offsets are unchanged, since just the list moves and not the data.
  EXPECT_EQ(PageOffsets(d.doc()), (std::vector<int32_t>{0, int32_t(offsets[0]), 0,
                                                        int32_t(offsets[1]), int32_t(offsets[2])}));
}

TEST(WritePages, AFullDirectoryTakesAReplacementButNoNewPage) {
  // 1024 pages, the most a directory that was read can list.
  DcxBuilder dcx;
  // The two data bytes are a run in PCX coding: the top two bits of 0xC1 mark a count, here 1, and
  // 0x00 is the byte repeated. This keeps each of the 1024 pages at 130 bytes.
  const Bytes small = PcxFile(PcxHeaderFields().Image(8, 1)).Data({0xC1, 0x00}).Bytes();
  for (int i = 0; i < 1024; ++i) dcx.Page(small);
  PageDoc d;
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  ASSERT_EQ(TavPcxDocPageCount(d.doc()), 1024);
  // The limit equals the page count, so the directory has no free slot. The refusals below depend
  // on this.
  ASSERT_EQ(d.doc()->maxPages, 1024);

  int32_t status = 0;
  EXPECT_FALSE(d.Page(1, TAV_PAGE_INSERT, &status));
  EXPECT_EQ(status, TAV_E_NO_ROOM);
  // 2000 would be cut back to 1025, the next free number, so appending needs a new slot just as
  // inserting at page 1 does.
  EXPECT_FALSE(d.Page(2000, TAV_PAGE_INSERT, &status));
  EXPECT_EQ(status, TAV_E_NO_ROOM);
  EXPECT_EQ(TavPcxDocPageCount(d.doc()), 1024);

  // Replacing reuses slot 7 and needs no new one, which is why it works in a full directory.
  PagePtr page = d.Page(7, TAV_PAGE_REPLACE);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->pageNo, 7);
  EXPECT_EQ(TavPcxDocPageCount(d.doc()), 1024);
  ASSERT_GT(PageOffsets(d.doc()).size(), 7u);
  EXPECT_EQ(PageOffsets(d.doc())[7], 0);
  // The replaced page's offset waits among the deleted ones.
  int32_t deleted = -1;
  ASSERT_NE(d.doc()->deletedOffsetsTag, nullptr);
  ASSERT_EQ(TagGetValues(d.doc()->deletedOffsetsTag, 1, TAV_FT_LONG, 1, &deleted), 0);
  // The builder's offsets count from 0, so page 7 is at index 6, whereas the document's own list
  // above has it at index 7.
  EXPECT_EQ(deleted, int32_t(dcx.Offsets()[6]));
}

}  // namespace
}  // namespace tavpcx::test
