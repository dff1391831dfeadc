// The header of a written page: the provisional one of the first write, the
// final one of the close, the window checks, the resolution, the 16-colour
// palette, and where each header lands.
#include "page/header_write.h"

#include <gtest/gtest.h>

#include <string>

#include "page/pcx_page.h"
#include "support/tracked_position.h"
#include "write/write_support.h"

namespace tavpcx::write {
namespace {

using test::PcxHeaderFields;
using test::Rgb;

// The table's rows fit ((span * bits + 16) >> 4) * 2, an even number of bytes that holds span + 1
// pixels. Width 16 at 1 bit gives (16 + 16) >> 4 = 2, so 4 bytes; with span 15 it is 31 >> 4 = 1,
// so 2 bytes.
TEST(LineLength, ProvisionalAndFinalWindows) {
  struct Case {
    int32_t width, bits, provisional, final;
  };
  // The provisional window spans the width, the final one the width less one.
  const Case cases[] = {
      {100, 1, 14, 14},       {16, 1, 4, 2},           {48, 1, 8, 6}, {640, 8, 642, 640},
      {641, 8, 642, 642},     {100, 4, 52, 50},        {1, 1, 2, 2},  {203, 2, 52, 52},
      {32767, 1, 4096, 4096}, {32767, 8, 32768, 32768}};
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " at " + std::to_string(c.bits) + " bits");
    // LineLength takes the distance between the edges, not a pixel count. Passing the width
    // therefore describes a window one pixel too wide, and width - 1 the exact one.
    EXPECT_EQ(page::LineLength(c.width, c.bits), c.provisional);
    EXPECT_EQ(page::LineLength(c.width - 1, c.bits), c.final);
  }
}

// Traced by the same rule, span -3 at 8 bits gives (-24 + 16) >> 4 = -8 >> 4 = -1, so -2 bytes. A
// division would truncate toward zero and give 0 here.
TEST(LineLength, WrapsAndShiftsAsThirtyTwoBitArithmetic) {
  // A window with xMax below xMin: the arithmetic shift keeps the sign.
  EXPECT_EQ(page::LineLength(-3, 8), -2);
  // One step below zero width the sum is positive again: -8 + 16 = 8, and 8 >> 4 is 0.
  EXPECT_EQ(page::LineLength(-1, 8), 0);
  // Products beyond 32 bits wrap instead of being undefined.
  EXPECT_EQ(page::LineLength(65536, 65536), 2);
}

// A new PCX document on a RecordingIo stream with one page open for writing.
class NewPcxPage : public ::testing::Test {
 protected:
  // Opens the page for insertion but writes nothing, so a test can still set tags before its first
  // write sends the provisional header.
  void SetUp() override {
    ASSERT_EQ(session.Open(), 0);
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_INSERT), 0);
  }
  Bytes File() const { return io.File(u"doc.pcx"); }
  // Reads the header straight from the recorded file. A fatal assertion cannot be used in a
  // function that returns a value, so a file under 128 bytes is noted as a failure and answered
  // with default fields instead of being parsed past its end.
  PcxHeaderFields Header() const {
    const Bytes file = File();
    EXPECT_GE(file.size(), 128u);
    return file.size() >= 128 ? PcxHeaderFields::Parse(file, 0) : PcxHeaderFields{};
  }
  // Clears the member before the close, so that a test cannot reach the page through the fixture
  // afterwards, whatever the close returns.
  int32_t Close() {
    PcxPage* p = page;
    page = nullptr;
    return TavPcxPageClose(p);
  }

  // Must stay declared before the session: the session is built with its address, and members are
  // destroyed in reverse order, so the stream outlives the session that uses it.
  test::RecordingIo io;
  Session session{&io, "doc.pcx"};
  PcxPage* page = nullptr;
};

// The expected edges are absolute: the provisional ones are position plus size, the final ones are
// one less. In Rgb203, x 5 and width 203 give 208, then 207; y 6 and length 7 give 13, then 12.
struct WindowCase {
  const char* name;
  int32_t width, length, bits, samples, xPos, yPos;
  int16_t provisionalXMax, provisionalYMax, provisionalBytesPerLine;
  int16_t finalXMax, finalYMax, finalBytesPerLine;
};

// WithParamInterface is used rather than TestWithParam because NewPcxPage already derives from
// ::testing::Test, and a second Test base would make the fixture ambiguous.
class HeaderWindows : public NewPcxPage, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(HeaderWindows, ProvisionalAtFirstWriteFinalAtClose) {
  const WindowCase& c = GetParam();
  SetLongTag(page, TAV_TAG_IMAGE_WIDTH, c.width);
  SetLongTag(page, TAV_TAG_IMAGE_LENGTH, c.length);
  SetLongTag(page, TAV_TAG_BITS_PER_SAMPLE, c.bits);
  SetLongTag(page, TAV_TAG_SAMPLES_PER_PIXEL, c.samples);
  SetLongTag(page, TAV_TAG_X_POSITION, c.xPos);
  SetLongTag(page, TAV_TAG_Y_POSITION, c.yPos);
  // A write of 0 bytes is enough to send the header, which lets the test look at the provisional
  // one with no data behind it.
  ASSERT_EQ(TavPcxPageWrite(page, nullptr, 0), 0) << session.Error();

  // Everything but the window and line length is the new page's default.
  PcxHeaderFields expected;
  expected.bitsPerPixel = uint8_t(c.bits);
  expected.planes = uint8_t(c.samples);
  expected.xMin = int16_t(c.xPos);
  expected.yMin = int16_t(c.yPos);
  expected.xMax = c.provisionalXMax;
  expected.yMax = c.provisionalYMax;
  expected.bytesPerLine = c.provisionalBytesPerLine;
  // A one-bit, one-sample page sets just entries 0 and 1. The other 14 stay at what a default
  // PcxHeaderFields holds, so the whole-header comparison covers them too.
  if (c.bits == 1 && c.samples == 1) {
    expected.Palette16(0, Rgb{0, 0, 0}).Palette16(1, Rgb{255, 255, 255});
  } else {
    // The first 16 entries of the ColorMap a written page starts with: all 0.
    expected.palette16.fill(Rgb{0, 0, 0});
  }
  EXPECT_EQ(File().size(), 128u);
  EXPECT_EQ(Header(), expected);

  // The same expected header is reused with three fields changed, which also proves that the close
  // alters nothing else in it. The file size is not compared again, since an 8-bit gray page gains
  // a trailing palette at this point.
  ASSERT_EQ(Close(), 0) << session.Error();
  expected.xMax = c.finalXMax;
  expected.yMax = c.finalYMax;
  expected.bytesPerLine = c.finalBytesPerLine;
  EXPECT_EQ(Header(), expected);
}

// Gray640 shows the line length shrinking at the close: (640 * 8 + 16) >> 4 = 321 gives 642, while
// (639 * 8 + 16) >> 4 = 320 gives 640. In Shifted the span counts and not the position: -50 - -100
// = 50 gives 8 bytes, as does 49.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderWindows,
    ::testing::Values(WindowCase{"Binary100x50", 100, 50, 1, 1, 0, 0, 100, 50, 14, 99, 49, 14},
                      WindowCase{"Width16", 16, 3, 1, 1, 0, 0, 16, 3, 4, 15, 2, 2},
                      WindowCase{"Width32767", 32767, 1, 1, 1, 0, 0, 32767, 1, 4096, 32766, 0,
                                 4096},
                      WindowCase{"Shifted", 50, 20, 1, 1, -100, -200, -50, -180, 8, -51, -181, 8},
                      WindowCase{"Gray641", 641, 2, 8, 1, 0, 0, 641, 2, 642, 640, 1, 642},
                      WindowCase{"Gray640", 640, 2, 8, 1, 0, 0, 640, 2, 642, 639, 1, 640},
                      WindowCase{"Four100", 100, 2, 4, 1, 0, 0, 100, 2, 52, 99, 1, 50},
                      WindowCase{"Rgb203", 203, 7, 8, 3, 5, 6, 208, 13, 204, 207, 12, 204}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// An expected value of 0 means that the header is accepted; anything else is the error code the
// document must report.
struct RangeCase {
  const char* name;
  int32_t xPos, yPos, width, length;
  int32_t expected;
};

class HeaderRanges : public NewPcxPage, public ::testing::WithParamInterface<RangeCase> {};

// The limits apply to the provisional window, whose right and bottom edges lie one past the image,
// so a size that would fit in the final header can still be refused.
TEST_P(HeaderRanges, EdgesWithinSigned16BitsLessItsMinimum) {
  const RangeCase& c = GetParam();
  SetLongTag(page, TAV_TAG_X_POSITION, c.xPos);
  SetLongTag(page, TAV_TAG_Y_POSITION, c.yPos);
  SetLongTag(page, TAV_TAG_IMAGE_WIDTH, c.width);
  SetLongTag(page, TAV_TAG_IMAGE_LENGTH, c.length);
  // Opening the document and page may have used the stream already; clearing the record makes the
  // count of writes below speak for the page write alone.
  io.ClearCalls();
  const uint8_t data[3] = {0xC2, 0x00, 0x01};
  if (c.expected == 0) {
    // The return value counts the caller's 3 bytes and not the 128 of the header that the same
    // call sends first, hence a file of 131 bytes.
    EXPECT_EQ(TavPcxPageWrite(page, data, 3), 3) << session.Error();
    EXPECT_EQ(File().size(), 131u);
    return;
  }
  // The header comes before the data in the same call, so its refusal must hold back both. The
  // call itself answers -1, and the reason is found through the document's error.
  EXPECT_EQ(TavPcxPageWrite(page, data, 3), -1);
  EXPECT_EQ(session.Error(), c.expected);
  EXPECT_EQ(io.Count(test::IoCall::Write), 0u) << io.Trace();
  EXPECT_TRUE(File().empty());

  // Corrected, the same page takes header and data.
  SetLongTag(page, TAV_TAG_X_POSITION, 0);
  // All four window tags are reset, since each range case may have spoiled a different one.
  SetLongTag(page, TAV_TAG_Y_POSITION, 0);
  SetLongTag(page, TAV_TAG_IMAGE_WIDTH, 24);
  SetLongTag(page, TAV_TAG_IMAGE_LENGTH, 1);
  ASSERT_EQ(TavPcxPageWrite(page, data, 3), 3) << session.Error();
  ASSERT_EQ(Close(), 0);
  const Bytes file = File();
  ASSERT_EQ(file.size(), 131u);
  EXPECT_EQ(
      PcxHeaderFields::Parse(file, 0),
      PcxHeaderFields().Image(24, 1).Palette16(0, Rgb{0, 0, 0}).Palette16(1, Rgb{255, 255, 255}));
  EXPECT_EQ(Bytes(file.begin() + 128, file.end()), Bytes(data, data + 3));
}

// Width32768 is refused because its provisional edge is 0 + 32768, although the final edge would
// be 32767. In WidthBeyond32Bits the sum 10 + 0x7FFFFFFF does not fit in 32 bits and must still
// count as out of range. XBeyond16Bits guards against testing a value already cut to 16 bits:
// 70000 would become 4464 and pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderRanges,
    ::testing::Values(RangeCase{"Width32767", 0, 0, 32767, 1, 0},
                      RangeCase{"Width32768", 0, 0, 32768, 1, TAV_E_X_RANGE},
                      RangeCase{"XMinus32768", -32768, 0, 1, 1, TAV_E_X_RANGE},
                      RangeCase{"XMinus32767", -32767, 0, 1, 1, 0},
                      RangeCase{"YMinus32768", 0, -32768, 1, 1, TAV_E_Y_RANGE},
                      RangeCase{"RightEdgePast", 32767, 0, 1, 1, TAV_E_X_RANGE},
                      RangeCase{"BottomEdgePast", 0, 32767, 1, 1, TAV_E_Y_RANGE},
                      RangeCase{"Length32768", 0, 0, 1, 32768, TAV_E_Y_RANGE},
                      RangeCase{"NegativeWidth", 0, 0, -40000, 1, TAV_E_X_RANGE},
                      RangeCase{"WidthBeyond32Bits", 10, 0, 0x7FFFFFFF, 1, TAV_E_X_RANGE},
                      RangeCase{"XBeyond16Bits", 70000, 0, 1, 1, TAV_E_X_RANGE},
                      // The x check comes first when both are out.
                      RangeCase{"BothOut", -32768, -32768, 1, 1, TAV_E_X_RANGE}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// A DCX document has a directory as well as page headers, so a refused header must leave both the
// stream and the document's own bookkeeping as they were.
TEST_F(NewPcxPage, RefusedHeaderInADcxDocumentWritesNoDirectoryEither) {
  test::RecordingIo dcxIo;
  Session dcx(&dcxIo, "doc.dcx", TAV_KIND_DCX);
  ASSERT_EQ(dcx.Open(), 0);
  // Kept to compare the whole file afterwards, which would also reveal a change that leaves the
  // size the same.
  const Bytes before = dcxIo.File(u"doc.dcx");
  PcxPage* p = nullptr;
  ASSERT_EQ(TavPcxPageOpen(dcx.doc(), &p, 1, TAV_PAGE_INSERT), 0);
  SetLongTag(p, TAV_TAG_Y_POSITION, -32768);
  dcxIo.ClearCalls();
  EXPECT_EQ(TavPcxPageWrite(p, nullptr, 0), -1);
  EXPECT_EQ(dcx.Error(), TAV_E_Y_RANGE);
  EXPECT_EQ(dcxIo.Count(test::IoCall::Write), 0u) << dcxIo.Trace();
  EXPECT_EQ(dcxIo.File(u"doc.dcx"), before);
  // The inserted page already has its slot in the offset list, but the slot holds 0 because no
  // header has given it a place in the stream.
  EXPECT_EQ(dcx.Offsets(), std::vector<int32_t>{0});
  EXPECT_EQ(p->dataStart, 0);
}

// The denominator plays no part: 600/2 is stored as 600, not 300. Of 70000 the low 16 bits are
// 70000 - 65536 = 4464, and 65535 reads back as -1 because the field is signed.
TEST(HeaderResolution, TheNumeratorsLow16Bits) {
  struct Case {
    uint32_t xNum, xDen, yNum, yDen;
    int16_t h, v;
  };
  const Case cases[] = {
      {600, 2, 300, 1, 600, 300}, {300, 1, 200, 7, 300, 200}, {70000, 1, 65535, 1, 4464, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.xNum) + "/" + std::to_string(c.xDen));
    test::RecordingIo io;
    Session session(&io, "doc.pcx");
    ASSERT_EQ(session.Open(), 0);
    PcxPage* page = nullptr;
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_INSERT), 0);
    SetRationalTag(page, TAV_TAG_X_RESOLUTION, c.xNum, c.xDen);
    SetRationalTag(page, TAV_TAG_Y_RESOLUTION, c.yNum, c.yDen);
    ASSERT_EQ(TavPcxPageWrite(page, nullptr, 0), 0);
    PcxHeaderFields h = PcxHeaderFields::Parse(io.File(u"doc.pcx"), 0);
    EXPECT_EQ(h.hDpi, c.h);
    EXPECT_EQ(h.vDpi, c.v);
    // The close writes the header a second time, so the resolution is checked again to show that
    // both headers derive it the same way.
    ASSERT_EQ(TavPcxPageClose(page), 0);
    h = PcxHeaderFields::Parse(io.File(u"doc.pcx"), 0);
    EXPECT_EQ(h.hDpi, c.h);
    EXPECT_EQ(h.vDpi, c.v);
  }
}

// The version byte is the low byte of the tag: 0x103 gives 3. The high part must not spill into
// the neighbouring fields, which keep their defaults.
TEST_F(NewPcxPage, VersionTagGivesTheVersionByte) {
  SetLongTag(page, TAV_TAG_PCX_VERSION, 0x103);
  ASSERT_EQ(TavPcxPageWrite(page, nullptr, 0), 0);
  ASSERT_EQ(Close(), 0);
  EXPECT_EQ(Header().version, 3);
  EXPECT_EQ(Header().manufacturer, 10);
  EXPECT_EQ(Header().encoding, 1);
  EXPECT_EQ(Header().paletteInfo, 1);
}

TEST_F(NewPcxPage, FirstHeaderAtZeroLeavesTheStreamBehindIt) {
  ASSERT_EQ(TavPcxPageWrite(page, nullptr, 0), 0);
  // Data start and read position both stand at 128, and so does the stream itself. That agreement
  // is what lets the next write go out without a seek.
  EXPECT_EQ(page->dataStart, 128);
  EXPECT_EQ(page->readPos, 128);
  EXPECT_EQ(io.Position(session.doc()->stream), 128);
  // The data go right behind the header, and no second header comes.
  io.ClearCalls();
  const Bytes data = {0xC2, 0x11, 0x22};
  ASSERT_EQ(TavPcxPageWrite(page, data.data(), 3), 3);
  const auto writes = io.CallsOf(test::IoCall::Write);
  ASSERT_EQ(writes.size(), 1u) << io.Trace();
  EXPECT_EQ(writes[0].written, data);
  EXPECT_EQ(io.Count(test::IoCall::Seek), 0u) << io.Trace();
  const Bytes file = io.File(u"doc.pcx");
  ASSERT_EQ(file.size(), 131u);
  EXPECT_EQ(Bytes(file.begin() + 128, file.end()), data);
}

// The expected palette holds for the provisional and the final header alike, as neither the depth
// nor the map changes between them.
struct PaletteCase {
  const char* name;
  int32_t bits, samples, photometric;
  std::vector<uint16_t> colorMap;  // empty: the one the page opened with
  std::vector<Rgb> expected;       // all 16 entries
};

std::vector<Rgb> DefaultPalette() {
  const auto p = PcxHeaderFields::DefaultPalette16();
  return std::vector<Rgb>(p.begin(), p.end());
}

// A ColorMap whose entry i is (0xFF - i, 0x12 + i, i) in its high bytes and
// noise in its low bytes, which must not matter.
std::vector<uint16_t> MarkedMap(int32_t entries) {
  // The map is stored by colour, not by entry: all reds, then all greens, then all blues. With 4
  // entries, entry 1 lies at indexes 1, 5 and 9 as 0xFE5A, 0x13A5 and 0x01FF, and its high bytes
  // make the colour (0xFE, 0x13, 0x01).
  std::vector<uint16_t> map(size_t(entries) * 3);
  for (int32_t i = 0; i < entries; ++i) {
    map[size_t(i)] = uint16_t((0xFF - i) << 8 | 0x5A);
    map[size_t(entries + i)] = uint16_t((0x12 + i) << 8 | 0xA5);
    map[size_t(2 * entries + i)] = uint16_t(i << 8 | 0xFF);
  }
  return map;
}

// Overlays the marked colours on the palette passed in, stopping at 16 because the header has no
// room for more. A 256-entry map thus replaces all of it, a 4-entry map just entries 0 to 3.
std::vector<Rgb> MarkedEntries(int32_t entries, std::vector<Rgb> rest) {
  for (int32_t i = 0; i < entries && i < 16; ++i) {
    rest[size_t(i)] = Rgb{uint8_t(0xFF - i), uint8_t(0x12 + i), uint8_t(i)};
  }
  return rest;
}

class HeaderPalette : public NewPcxPage, public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(HeaderPalette, Palette16FromDepthAndColorMap) {
  const PaletteCase& c = GetParam();
  SetLongTag(page, TAV_TAG_IMAGE_WIDTH, 8);
  SetLongTag(page, TAV_TAG_IMAGE_LENGTH, 1);
  SetLongTag(page, TAV_TAG_BITS_PER_SAMPLE, c.bits);
  SetLongTag(page, TAV_TAG_SAMPLES_PER_PIXEL, c.samples);
  SetLongTag(page, TAV_TAG_PHOTOMETRIC, c.photometric);
  // An empty map in the case means that the tag is left alone, so the header has to be built from
  // the ColorMap the page was opened with.
  if (!c.colorMap.empty()) SetColorMap(page, c.colorMap);
  ASSERT_EQ(TavPcxPageWrite(page, nullptr, 0), 0);
  const auto provisional = Header().palette16;
  EXPECT_EQ(std::vector<Rgb>(provisional.begin(), provisional.end()), c.expected);
  ASSERT_EQ(Close(), 0);
  const auto final = Header().palette16;
  EXPECT_EQ(std::vector<Rgb>(final.begin(), final.end()), c.expected);
}

std::vector<Rgb> BlackWhiteThenDefault() {
  std::vector<Rgb> p = DefaultPalette();
  p[0] = Rgb{0, 0, 0};
  p[1] = Rgb{255, 255, 255};
  return p;
}

// GrayWithTheOpenMap shows that a gray page deeper than one bit still takes its header colours
// from the map and not from a gray ramp. The map is all 0 at the open, so 16 black entries come
// out.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderPalette,
    ::testing::Values(
        // One bit: black and white whatever the photometric and the map say.
        PaletteCase{"BinaryWhiteIsZero", 1, 1, 0, MarkedMap(256), BlackWhiteThenDefault()},
        PaletteCase{"BinaryBlackIsZero", 1, 1, 1, {}, BlackWhiteThenDefault()},
        PaletteCase{"Palette8", 8, 1, 3, MarkedMap(256), MarkedEntries(256, DefaultPalette())},
        PaletteCase{"Palette4Of16", 4, 1, 3, MarkedMap(16), MarkedEntries(16, DefaultPalette())},
        // Fewer than 16 entries: the rest keep the new page's gray steps.
        PaletteCase{"Palette2Of4", 2, 1, 3, MarkedMap(4), MarkedEntries(4, DefaultPalette())},
        PaletteCase{"GrayWithTheOpenMap", 8, 1, 1, {}, std::vector<Rgb>(16, Rgb{0, 0, 0})},
        PaletteCase{"RgbFirst16", 8, 3, 2, MarkedMap(256), MarkedEntries(256, DefaultPalette())}),
    [](const ::testing::TestParamInfo<PaletteCase>& info) { return std::string(info.param.name); });

// The one-bit header lists black, then white, whatever photometric the writer set. An image
// written with photometric 0 therefore comes back as 1, and its pixel bits are neither inverted on
// the way out nor on the way in.
TEST(HeaderPaletteReadBack, BinaryPageReadsAsBlackIsZero) {
  test::TempDir dir;
  const auto path = dir.File("binary.pcx");
  Image image = Pattern(37, 5, 1, 1);
  image.photometric = 0;
  {
    // The inner scope ends the writing session before the same path is opened again for reading.
    Session session(path);
    ASSERT_EQ(session.Open(), 0);
    WriteImage(session, 1, TAV_PAGE_INSERT, image);
  }
  Session again(path);
  ASSERT_EQ(again.Open(), 0);
  const ReadPage read = ReadBack(again, 1);
  EXPECT_EQ(read.photometric, 1);
  EXPECT_EQ(read.pixels, image.pixels);
}

// The 4100 bytes of a new DCX document are its directory, so the first page's header lands at 4100
// and its data at 4228.
TEST(DcxHeader, FirstHeaderAtTheEndListedAtCloseInTheStream) {
  test::RecordingIo io;
  Session session(&io, "doc.dcx", TAV_KIND_DCX);
  ASSERT_EQ(session.Open(), 0);
  ASSERT_EQ(io.File(u"doc.dcx").size(), 4100u);
  PcxPage* page = nullptr;
  ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_INSERT), 0);
  SetLongTag(page, TAV_TAG_IMAGE_WIDTH, 100);
  SetLongTag(page, TAV_TAG_IMAGE_LENGTH, 50);
  const Bytes data(40, 0x11);
  ASSERT_EQ(TavPcxPageWrite(page, data.data(), 40), 40);
  EXPECT_EQ(page->dataStart, 4100 + 128);
  // The document knows the offset as soon as the header is out, while the directory in the stream
  // still lacks it; the checks below hold the two apart.
  EXPECT_EQ(session.Offsets(), std::vector<int32_t>{4100});
  Bytes file = io.File(u"doc.dcx");
  ASSERT_EQ(file.size(), 4100u + 128 + 40);
  EXPECT_TRUE(DcxDirectory(file).empty()) << "the entry stays 0 until the close";
  EXPECT_EQ(PcxHeaderFields::Parse(file, 4100).xMax, 100);

  io.ClearCalls();
  ASSERT_EQ(TavPcxPageClose(page), 0);
  // The final header goes out before the directory that lists the page: a
  // process killed between the two leaves the page unlisted, never listed
  // with its provisional header.
  std::vector<int32_t> sizes;
  // Collects the sizes in call order, because the order is the point here: 128 bytes are the
  // header and 4100 the whole directory.
  for (const test::IoCallRecord& w : io.CallsOf(test::IoCall::Write)) sizes.push_back(w.count);
  EXPECT_EQ(sizes, (std::vector<int32_t>{128, 4100})) << io.Trace();
  file = io.File(u"doc.dcx");
  EXPECT_EQ(DcxDirectory(file), std::vector<uint32_t>{4100});
  EXPECT_EQ(PcxHeaderFields::Parse(file, 4100).xMax, 99);
  EXPECT_EQ(PcxHeaderFields::Parse(file, 4100).yMax, 49);
  EXPECT_EQ(file.size(), 4100u + 128 + 40) << "no palette behind a DCX page";
  // The directory was written last, at the front of the file, so the close has to bring the stream
  // back to 4268, the end of the data.
  EXPECT_EQ(io.Position(session.doc()->stream), 4100 + 128 + 40)
      << "the stream stands behind the data";
  EXPECT_TRUE(test::PlacesWithoutSeek(session.doc(), io, 4100 + 128 + 40));
  EXPECT_EQ(session.doc()->dataEnd, 4100 + 128 + 40);
}

// Writing sets no limit on the depth here, but opening the page for reading refuses it, so a page
// can be stored that this library will not read back.
TEST(DcxHeader, SixteenBitsAreWrittenButNotReadBack) {
  test::RecordingIo io;
  Session session(&io, "doc.dcx", TAV_KIND_DCX);
  ASSERT_EQ(session.Open(), 0);
  PcxPage* page = nullptr;
  ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_INSERT), 0);
  SetLongTag(page, TAV_TAG_BITS_PER_SAMPLE, 16);
  SetLongTag(page, TAV_TAG_IMAGE_WIDTH, 3);
  SetLongTag(page, TAV_TAG_IMAGE_LENGTH, 1);
  const uint8_t data[2] = {0xC6, 0x00};
  ASSERT_EQ(TavPcxPageWrite(page, data, 2), 2);
  ASSERT_EQ(TavPcxPageClose(page), 0);
  const Bytes file = io.File(u"doc.dcx");
  EXPECT_EQ(PcxHeaderFields::Parse(file, 4100).bitsPerPixel, 16);
  // Width 3 has a final span of 2, so the line length is (2 * 16 + 16) >> 4 = 3, doubled to 6
  // bytes.
  EXPECT_EQ(PcxHeaderFields::Parse(file, 4100).bytesPerLine, 6);
  ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_READ), TAV_E_BAD_HEADER);
}

}  // namespace
}  // namespace tavpcx::write
