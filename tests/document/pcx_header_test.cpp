/*
 * Checks the PCX header layer on plain 128-byte buffers, without a stream or a document. The
 * buffers are filled either through the setters or byte by byte, then read back through the
 * getters or compared whole, so that a wrong offset, width or byte order shows up. A table of the
 * signed 16-bit fields drives the sign and truncation tests, and a parameterised suite drives the
 * validation of encoding and depth. The full layout is also compared with the bytes of a separate
 * test builder.
 */
#include "document/pcx_header.h"

#include <gtest/gtest.h>
#include <tav/tavbase.h>

#include <array>
#include <cstdint>
#include <vector>

#include "support/pcx_builder.h"

namespace tavpcx::document {
namespace {

using Header = std::array<uint8_t, kPcxHeaderSize>;

// The expected header starts as all zeros, so bytes not set below, among them the filler, must
// come out as 0 despite the 0xEE that was there before.
TEST(InitPageHeader, WritesEveryByteOfTheNewPageHeader) {
  Header h;
  h.fill(0xEE);  // whatever was in the buffer before must go
  InitPageHeader(h.data());

  Header expected{};
  // Multi-byte fields are little-endian. Bytes 10 and 11 hold yMax as 0xFFFF, which reads as -1,
  // and 0x2C 0x01 is 0x012C, or 300, for both resolutions.
  const uint8_t head[16] = {0x0A, 0x05, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0xFF, 0xFF, 0x2C, 0x01, 0x2C, 0x01};
  std::copy(std::begin(head), std::end(head), expected.begin());
  // The 16 palette entries form an even grey ramp: entry 0 is 0, entry 1 is 17 and entry 15 is 17
  // * 15 = 255 in all three components.
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) expected[16 + 3 * i + c] = static_cast<uint8_t>(17 * i);
  expected[64] = 0x00;
  expected[65] = 0x01;
  // Bytes 66 and 67 hold bytesPerLine: 0x013E is 318.
  expected[66] = 0x3E;
  expected[67] = 0x01;
  expected[68] = 0x01;
  expected[69] = 0x00;

  EXPECT_EQ(h, expected);
}

// Sizes are inclusive, max - min + 1, so a page without lines needs yMax = -1: -1 - 0 + 1 = 0.
// This works only because the field is read as signed; read as 65535 it would give 65536 lines.
// The empty page still passes validation.
TEST(InitPageHeader, DescribesOnePixelByZeroLines) {
  Header h;
  InitPageHeader(h.data());
  EXPECT_EQ(GetXMax(h.data()) - GetXMin(h.data()) + 1, 1);
  EXPECT_EQ(GetYMax(h.data()) - GetYMin(h.data()) + 1, 0);
  EXPECT_EQ(GetPalette16Entry(h.data(), 0), (PaletteEntry{0, 0, 0}));
  EXPECT_EQ(GetPalette16Entry(h.data(), 15), (PaletteEntry{255, 255, 255}));
  EXPECT_EQ(ValidatePcxHeader(h.data()), 0);
}

// One combination of encoding, bits per pixel and planes, with the status that validation must
// return for it.
struct DepthCase {
  int encoding;
  int bits;
  int planes;
  int32_t expected;
};

class ValidatePcxHeaderTest : public ::testing::TestWithParam<DepthCase> {};

// Fields that are not set here stay zero, so the result depends on the three parameters alone.
TEST_P(ValidatePcxHeaderTest, AcceptsOnlyRleInTheFiveDepths) {
  const DepthCase c = GetParam();
  // Manufacturer and version are not looked at: 0 in both must not matter.
  Header h{};
  SetEncoding(h.data(), c.encoding);
  SetBitsPerPixel(h.data(), c.bits);
  SetPlanes(h.data(), c.planes);
  EXPECT_EQ(ValidatePcxHeader(h.data()), c.expected)
      << "encoding " << c.encoding << ", " << c.bits << " bits x " << c.planes << " planes";
}

// The accepted depths are 1, 2, 4 or 8 bits in one plane, and 8 bits in three planes. The total
// number of bits does not decide: 8 x 3 passes, while 24 x 1 is refused although both make 24 bits
// per pixel.
INSTANTIATE_TEST_SUITE_P(
    Depths, ValidatePcxHeaderTest,
    ::testing::Values(DepthCase{1, 1, 1, 0}, DepthCase{1, 2, 1, 0}, DepthCase{1, 4, 1, 0},
                      DepthCase{1, 8, 1, 0}, DepthCase{1, 8, 3, 0},
                      DepthCase{0, 8, 1, TAV_E_BAD_HEADER},  // uncompressed
                      DepthCase{2, 1, 1, TAV_E_BAD_HEADER}, DepthCase{1, 4, 4, TAV_E_BAD_HEADER},
                      DepthCase{1, 1, 3, TAV_E_BAD_HEADER}, DepthCase{1, 1, 4, TAV_E_BAD_HEADER},
                      DepthCase{1, 8, 2, TAV_E_BAD_HEADER}, DepthCase{1, 8, 4, TAV_E_BAD_HEADER},
                      DepthCase{1, 24, 1, TAV_E_BAD_HEADER}, DepthCase{1, 0, 1, TAV_E_BAD_HEADER},
                      DepthCase{1, 8, 0, TAV_E_BAD_HEADER}, DepthCase{1, 2, 3, TAV_E_BAD_HEADER}));

// Every signed 16-bit field, by its getter, setter and offset.
struct Field16 {
  const char* name;
  int offset;
  int32_t (*get)(const uint8_t*);
  void (*set)(uint8_t*, int32_t);
};

// Both the sign-extension test and the setter test loop over this table, so a field added here is
// covered by both.
const Field16 kSigned16[] = {
    {"xMin", 4, GetXMin, SetXMin},
    {"yMin", 6, GetYMin, SetYMin},
    {"xMax", 8, GetXMax, SetXMax},
    {"yMax", 10, GetYMax, SetYMax},
    {"hDpi", 12, GetHDpi, SetHDpi},
    {"vDpi", 14, GetVDpi, SetVDpi},
    {"bytesPerLine", 66, GetBytesPerLine, SetBytesPerLine},
};

TEST(PcxHeaderFields, SignedFieldsAreSignExtended) {
  struct RawValue {
    uint8_t lo, hi;
    int32_t value;
  };
  // The low byte comes first: 0x00 0x80 is 0x8000, the smallest value, -32768, and 0xFF 0x7F is
  // 0x7FFF, the largest, 32767.
  const RawValue values[] = {{0xFF, 0xFF, -1},    {0x00, 0x80, -32768}, {0x01, 0x80, -32767},
                             {0xFF, 0x7F, 32767}, {0x3E, 0x01, 318},    {0x00, 0x00, 0}};
  for (const Field16& f : kSigned16) {
    for (const RawValue& v : values) {
      Header h{};
      // The bytes are stored directly rather than through the setter, so that matching mistakes in
      // a getter and its setter cannot cancel out.
      h[f.offset] = v.lo;
      h[f.offset + 1] = v.hi;
      EXPECT_EQ(f.get(h.data()), v.value) << f.name << " from " << int{v.lo} << " " << int{v.hi};
    }
  }
}

TEST(PcxHeaderFields, SettersStoreTheLowBitsAndNothingElse) {
  for (const Field16& f : kSigned16) {
    Header h;
    // Against a background of 0xAB, a setter that writes a third byte or misses its offset makes
    // the whole-header comparison fail.
    h.fill(0xAB);
    f.set(h.data(), 0x12345);  // the low 16 bits are 0x2345
    Header expected;
    expected.fill(0xAB);
    expected[f.offset] = 0x45;
    expected[f.offset + 1] = 0x23;
    EXPECT_EQ(h, expected) << f.name;
    f.set(h.data(), -2);
    EXPECT_EQ(h[f.offset], 0xFE) << f.name;
    EXPECT_EQ(h[f.offset + 1], 0xFF) << f.name;
    EXPECT_EQ(f.get(h.data()), -2) << f.name;
    f.set(h.data(), 40000);  // does not fit: reads back wrapped, as the field holds it
    EXPECT_EQ(f.get(h.data()), 40000 - 65536) << f.name;
  }

  Header h{};
  // The 8-bit setters cut values in the same way: 0x108 keeps 0x08, and 259 keeps 3.
  SetBitsPerPixel(h.data(), 0x108);
  SetPlanes(h.data(), 256 + 3);
  SetPaletteInfo(h.data(), 0xFFFF);
  EXPECT_EQ(h[3], 0x08);
  EXPECT_EQ(h[65], 0x03);
  EXPECT_EQ(GetPaletteInfo(h.data()), 65535);  // the one unsigned 16-bit field
  SetVersion(h.data(), 0xFF);
  EXPECT_EQ(GetVersion(h.data()), 255);  // 8-bit fields are not sign-extended
}

TEST(PcxHeaderFields, AccessorsMatchAnIndependentLayout) {
  // Every field set to a distinct value through the accessors must give the
  // same 128 bytes as the test builder, which lays the header out on its own.
  test::PcxHeaderFields want;
  // The values differ from field to field, so two swapped fields cannot go unnoticed. The two
  // negative coordinates also check how a sign is stored.
  want.manufacturer = 0x11;
  want.version = 0x22;
  want.encoding = 0x33;
  want.bitsPerPixel = 0x44;
  want.xMin = -5;
  want.yMin = 0x0102;
  want.xMax = 0x0304;
  want.yMax = -300;
  want.hDpi = 0x0506;
  want.vDpi = 0x0708;
  for (int i = 0; i < 16; ++i)
    want.palette16[i] = test::Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(100 + i),
                                  static_cast<uint8_t>(200 + i)};
  want.reserved = 0x55;
  want.planes = 0x66;
  want.bytesPerLine = 0x090A;
  want.paletteInfo = 0xFEDC;
  for (size_t i = 0; i < want.filler.size(); ++i) want.filler[i] = static_cast<uint8_t>(0xA0 + i);

  Header h{};
  SetManufacturer(h.data(), 0x11);
  SetVersion(h.data(), 0x22);
  SetEncoding(h.data(), 0x33);
  SetBitsPerPixel(h.data(), 0x44);
  SetXMin(h.data(), -5);
  SetYMin(h.data(), 0x0102);
  SetXMax(h.data(), 0x0304);
  SetYMax(h.data(), -300);
  SetHDpi(h.data(), 0x0506);
  SetVDpi(h.data(), 0x0708);
  // Entry i holds i, 100 + i and 200 + i, which tells both the entries and their three components
  // apart. Entry 7, read back below, is 7, 107, 207.
  for (int i = 0; i < 16; ++i)
    SetPalette16Entry(h.data(), i,
                      PaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(100 + i),
                                   static_cast<uint8_t>(200 + i)});
  SetReserved(h.data(), 0x55);
  SetPlanes(h.data(), 0x66);
  SetBytesPerLine(h.data(), 0x090A);
  SetPaletteInfo(h.data(), 0xFEDC);
  // The filler is written through its offset and size constants, so these are checked against the
  // builder's layout as well.
  for (int i = 0; i < kFillerSize; ++i) h[kOffFiller + i] = static_cast<uint8_t>(0xA0 + i);

  EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), want.Bytes());
  EXPECT_EQ(GetManufacturer(h.data()), 0x11);
  EXPECT_EQ(GetEncoding(h.data()), 0x33);
  EXPECT_EQ(GetBitsPerPixel(h.data()), 0x44);
  EXPECT_EQ(GetReserved(h.data()), 0x55);
  EXPECT_EQ(GetPlanes(h.data()), 0x66);
  EXPECT_EQ(GetPalette16Entry(h.data(), 7), (PaletteEntry{7, 107, 207}));
}

// Entries start at byte 16 and take 3 bytes each. Without a range check, index 16 would write from
// byte 64 over the reserved byte and what follows, and index -1 from byte 13 into the resolutions.
TEST(PcxHeaderFields, PaletteIndexOutsideTheSixteenEntriesTouchesNothing) {
  Header h;
  InitPageHeader(h.data());
  const Header before = h;
  SetPalette16Entry(h.data(), 16, PaletteEntry{1, 2, 3});
  SetPalette16Entry(h.data(), -1, PaletteEntry{1, 2, 3});
  EXPECT_EQ(h, before);
  // Reading outside the range yields black, the same value as a genuine black entry, so a caller
  // cannot tell the two apart by the result.
  EXPECT_EQ(GetPalette16Entry(h.data(), 16), (PaletteEntry{0, 0, 0}));
  EXPECT_EQ(GetPalette16Entry(h.data(), -1), (PaletteEntry{0, 0, 0}));

  SetPalette16Entry(h.data(), 15, PaletteEntry{1, 2, 3});  // the last one, bytes 61..63
  EXPECT_EQ(h[61], 1);
  EXPECT_EQ(h[62], 2);
  EXPECT_EQ(h[63], 3);
  EXPECT_EQ(h[64], 0);  // reserved, right behind it
}

}  // namespace
}  // namespace tavpcx::document
