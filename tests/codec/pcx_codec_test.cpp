/*
 * Tests a PCX codec in three layers: the run-length decoder, the run-length encoder, and the
 * packing of pixels into plane lines. Decoder tests compare output, error kind, position and
 * message, first on hand-written codes and then on seeded random data judged by a second, simple
 * decoder. The vector form and the fixed-buffer form are run on the same input and must give the
 * same report. Round trips at the end join the layers: pack, encode, decode, unpack, with one
 * layout shared by the encode and decode steps. The expected numbers depend on a code byte having
 * its top two bits set and its count in the low six.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tav/pcxcodec.hpp>
#include <vector>

namespace tavpcx::host::codec {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

// Hands back whatever was decoded even when decoding fails, so callers must look at the result
// themselves. The result pointer is written without a check and must not be null.
Bytes Decode(const Bytes& coded, PcxLayout layout, CodecResult* result) {
  Bytes out;
  *result = DecodePcxRle(coded, layout, out);
  return out;
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. The encoder
// appends, so produced equals the vector's size only because the vector starts empty.
Bytes Encode(const Bytes& lines, PcxLayout layout) {
  Bytes out;
  const CodecResult r = EncodePcxRle(lines, layout, out);
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.produced, out.size());
  return out;
}

// ---- decoder ----

TEST(PcxRleDecode, LiteralsRunsAndEscapedBytes) {
  CodecResult r;
  // 0xC3 0x11 gives three bytes, 0x22 stands for itself, 0xC1 0xC5 is a run of one that carries a
  // value too high to be a literal, and 0xC2 0xFF gives two: 3 + 1 + 1 + 2 = 7.
  const Bytes out = Decode({0xC3, 0x11, 0x22, 0xC1, 0xC5, 0xC2, 0xFF}, PcxLayout{7, 1, 1}, &r);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out, (Bytes{0x11, 0x11, 0x11, 0x22, 0xC5, 0xFF, 0xFF}));
  EXPECT_EQ(r.consumed, 7u);
  EXPECT_EQ(r.produced, 7u);
}

TEST(PcxRleDecode, RunsMayCrossPlaneAndLineEnds) {
  // Two scan lines of two planes of 4 bytes: one run covers line 0 plane 0
  // and half of plane 1, the next the rest of line 0 and all of line 1.
  CodecResult r;
  // 0xC6 carries the count 6 and 0xCA the count 10, together the 16 bytes of 2 lines x 2 planes x
  // 4 bytes.
  const Bytes out = Decode({0xC6, 0xAA, 0xCA, 0x55}, PcxLayout{4, 2, 2}, &r);
  ASSERT_TRUE(r.ok()) << r.message;
  Bytes expected(6, 0xAA);
  expected.resize(16, 0x55);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(r.consumed, 4u);
}

TEST(PcxRleDecode, StopsAtTheEndOfTheImageAndSaysHowMuchItUsed) {
  // A trailing palette marker and entries behind the image data are not read.
  Bytes coded = {0xC4, 0x07, 0x08};
  coded.push_back(0x0C);
  coded.insert(coded.end(), 768, 0xC7);  // would be an overlong run if it were read
  CodecResult r;
  // Four bytes from 0xC4 0x07 and one from 0x08 fill the 5-byte image, so decoding ends after 3 of
  // the 772 coded bytes and still counts as a success.
  const Bytes out = Decode(coded, PcxLayout{5, 1, 1}, &r);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out, (Bytes{7, 7, 7, 7, 8}));
  EXPECT_EQ(r.consumed, 3u);
}

// A count of zero still uses up its value byte. Were 0x77 or 0x99 left in the stream, it would
// come out as a literal; consumed must reach 6 although only two bytes are produced.
TEST(PcxRleDecode, ZeroCountRunProducesNothing) {
  CodecResult r;
  const Bytes out = Decode({0xC0, 0x77, 0x01, 0xC0, 0x99, 0x02}, PcxLayout{2, 1, 1}, &r);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out, (Bytes{0x01, 0x02}));
  EXPECT_EQ(r.consumed, 6u);
}

// Height 0 is a valid layout with a decoded size of 0. The image is complete before the first
// read, so missing input is not a truncation here.
TEST(PcxRleDecode, EmptyImageNeedsNoData) {
  CodecResult r;
  EXPECT_TRUE(Decode({}, PcxLayout{4, 1, 0}, &r).empty());
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.consumed, 0u);
}

struct BadDataCase {
  const char* what;
  Bytes coded;
  PcxLayout layout;
  CodecError error;
  int64_t line;
  int32_t plane;
  int32_t lineByte;
  // Offset of the code that could not be finished. For a run byte without its value it names the
  // run byte, not the end of the data: {0x01, 0x02, 0xC2} gives 2.
  size_t inputOffset;
  // Counts whole codes only. A run that doesn't fit adds nothing, not even the part that would
  // have fitted.
  size_t produced;
  const char* where;  // must appear in the message
};

class PcxRleDecodeBadData : public ::testing::TestWithParam<BadDataCase> {};

// Runs each case through both output forms. The vector form sets the reference report, and the
// buffer form must then match its error, message and byte count.
TEST_P(PcxRleDecodeBadData, RefusedWithThePlaceItHappened) {
  const BadDataCase& c = GetParam();
  SCOPED_TRACE(c.what);
  const size_t total = DecodedSize(c.layout);

  // The vector form: resized to what was decoded before the failure.
  CodecResult r;
  const Bytes out = Decode(c.coded, c.layout, &r);
  EXPECT_EQ(r.error, c.error) << r.message;
  EXPECT_EQ(r.line, c.line);
  EXPECT_EQ(r.plane, c.plane);
  EXPECT_EQ(r.lineByte, c.lineByte);
  EXPECT_EQ(r.inputOffset, c.inputOffset);
  EXPECT_EQ(r.produced, c.produced);
  EXPECT_EQ(out.size(), c.produced);
  EXPECT_THAT(r.message, HasSubstr(c.where));

  // The buffer form: the same report, and nothing written past what it says.
  Bytes buffer(total + 16, 0xEE);
  // The span covers just the decoded size, which the buffer form insists on, while the 16 bytes
  // behind it stay outside as a guard.
  const CodecResult s = DecodePcxRle(c.coded, c.layout, std::span<uint8_t>(buffer.data(), total));
  EXPECT_EQ(s.error, c.error);
  EXPECT_EQ(s.message, r.message);
  EXPECT_EQ(s.produced, c.produced);
  // Starts at produced rather than at total, so it covers the unused rest of the span as well as
  // the guard bytes. No case decodes to 0xEE, so a stray write of case data shows up.
  for (size_t i = c.produced; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
}

// In the overlong case 6 of 8 bytes are filled when a run of 3 arrives; 2 would fit, so the
// message speaks of 1 byte past the end, and produced stays 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcxRleDecodeBadData,
    ::testing::Values(BadDataCase{"no data at all",
                                  {},
                                  PcxLayout{4, 1, 1},
                                  CodecError::kTruncated,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  "line 0, plane 0, byte 0"},
                      BadDataCase{"ends inside line 2",
                                  {0xD2, 0x01, 0x05},  // 18 + 1 of 3 lines x 2 planes x 4 bytes
                                  PcxLayout{4, 2, 3},
                                  CodecError::kTruncated,
                                  2,
                                  0,
                                  3,
                                  3,
                                  19,
                                  "line 2, plane 0, byte 3"},
                      BadDataCase{"ends inside line 1, plane 1",
                                  {0xCD, 0x01},  // 13 of 2 lines x 2 planes x 4 bytes
                                  PcxLayout{4, 2, 2},
                                  CodecError::kTruncated,
                                  1,
                                  1,
                                  1,
                                  2,
                                  13,
                                  "line 1, plane 1, byte 1"},
                      BadDataCase{"a run byte without its value",
                                  {0x01, 0x02, 0xC2},
                                  PcxLayout{4, 1, 1},
                                  CodecError::kTruncated,
                                  0,
                                  0,
                                  2,
                                  2,
                                  2,
                                  "is the last coded byte"},
                      BadDataCase{"last run reaches past the image",
                                  {0xC6, 0x00, 0xC3, 0x01},  // 6 + 3 of 2 lines x 4 bytes
                                  PcxLayout{4, 1, 2},
                                  CodecError::kOverlongRun,
                                  1,
                                  0,
                                  2,
                                  2,
                                  6,
                                  "reaches 1 bytes past the end of the image"},
                      BadDataCase{"a 63-run into a 10-byte image",
                                  {0xFF, 0x00},
                                  PcxLayout{5, 2, 1},
                                  CodecError::kOverlongRun,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  "run of 63 bytes at offset 0, line 0, plane 0, byte 0"}),
    [](const ::testing::TestParamInfo<BadDataCase>& info) { return std::to_string(info.index); });

TEST(PcxRleDecode, RefusesBadLayoutsAndWrongBufferSizes) {
  Bytes out;
  // Width and plane count must be at least 1, but for the height only a negative value is wrong,
  // since 0 is an empty image.
  for (PcxLayout bad :
       {PcxLayout{0, 1, 1}, PcxLayout{4, 0, 1}, PcxLayout{4, 1, -1}, PcxLayout{-4, 1, 1}}) {
    const CodecResult r = DecodePcxRle(Bytes{0x00}, bad, out);
    EXPECT_EQ(r.error, CodecError::kBadLayout) << r.message;
    EXPECT_THAT(r.message, HasSubstr("invalid layout"));
  }
  Bytes small(7);
  // Eight literal bytes are just what an 8-byte image needs, so the size of the span is the only
  // thing wrong. One byte too many is refused just like one too few.
  EXPECT_EQ(DecodePcxRle(Bytes(8, 0x00), PcxLayout{8, 1, 1}, std::span<uint8_t>(small)).error,
            CodecError::kSizeMismatch);
  Bytes big(9);
  EXPECT_EQ(DecodePcxRle(Bytes(8, 0x00), PcxLayout{8, 1, 1}, std::span<uint8_t>(big)).error,
            CodecError::kSizeMismatch);
}

TEST(PcxRleDecode, SizeThatCannotBeAddressedIsABadLayout) {
  CodecError error = CodecError::kNone;
  // The product is 6442156035, more than 32 bits can hold. The ull factor makes the last
  // multiplication 64 bits wide, so the expected value itself doesn't wrap.
  EXPECT_EQ(DecodedSize(PcxLayout{32767, 3, 65535}, &error),
            sizeof(size_t) >= 8 ? 32767u * 3u * 65535ull : 0u);
  EXPECT_EQ(error, sizeof(size_t) >= 8 ? CodecError::kNone : CodecError::kBadLayout);
  // Three factors near 2^31 give about 2^93, which overflows a 64-bit size too, so this is refused
  // whatever the width of size_t.
  DecodedSize(PcxLayout{INT32_MAX, INT32_MAX, INT32_MAX}, &error);
  EXPECT_EQ(error, CodecError::kBadLayout);
}

TEST(PcxRleDecode, MemoryFollowsTheDataNotTheClaimedSize) {
  // A header claiming about 2 GB of image, with four coded bytes: the vector
  // form fails as truncated holding only what the bytes produced.
  CodecResult r;
  // 0xFF 0x01 gives 63 bytes and 0xC2 0x02 two more, hence 65 of the claimed 1966020000.
  const Bytes out = Decode({0xFF, 0x01, 0xC2, 0x02}, PcxLayout{32767, 3, 20000}, &r);
  EXPECT_EQ(r.error, CodecError::kTruncated);
  EXPECT_EQ(r.produced, 65u);
  EXPECT_EQ(out.size(), 65u);
  EXPECT_EQ(r.consumed, 4u);
}

TEST(PcxRleDecode, ArbitraryBytesNeverOverrunAndBothFormsAgree) {
  // A fixed seed gives the same layouts and codes on every run, so a failing round number can be
  // reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    const PcxLayout layout{static_cast<int32_t>(1 + rng() % 9), static_cast<int32_t>(1 + rng() % 3),
                           static_cast<int32_t>(rng() % 6)};
    Bytes coded(rng() % 40);
    // One byte in three is forced to be a run byte. With those that random bytes add by chance,
    // about half of all bytes have the top two bits set.
    for (uint8_t& b : coded) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0xC0 | (rng() % 64) : rng());
    const size_t total = DecodedSize(layout);

    Bytes viaVector;
    const CodecResult v = DecodePcxRle(coded, layout, viaVector);
    Bytes viaBuffer(total);
    const CodecResult b = DecodePcxRle(coded, layout, std::span<uint8_t>(viaBuffer));

    ASSERT_EQ(v.error, b.error) << "round " << round;
    ASSERT_EQ(v.consumed, b.consumed) << "round " << round;
    ASSERT_LE(v.consumed, coded.size()) << "round " << round;
    // On success the vector holds the full image; on failure it is cut to what was produced.
    ASSERT_EQ(viaVector.size(), v.ok() ? total : v.produced) << "round " << round;
    // The buffer has the full image size even after a failure, so it has to be shrunk to the
    // produced part before the two outputs can be compared.
    viaBuffer.resize(b.produced);
    ASSERT_EQ(viaVector, viaBuffer) << "round " << round;
  }
}

// ---- encoder ----

// The decoder as plainly as it can be written: one coded byte at a time.
struct Reference {
  CodecError error = CodecError::kNone;
  // Stays at the start of a code that failed, which lets the tests use it as the expected
  // inputOffset too.
  size_t consumed = 0;
  Bytes out;
};

Reference ReferenceDecode(const Bytes& coded, size_t total) {
  Reference r;
  size_t in = 0;
  while (r.out.size() < total) {
    // The end of the data is tested first so that coded[in] is a valid read. A run byte in last
    // place counts as truncated before its count is looked at, so a final 0xFF is never reported
    // as overlong.
    if (in >= coded.size() || ((coded[in] & 0xC0) == 0xC0 && in + 1 >= coded.size())) {
      r.error = CodecError::kTruncated;
      break;
    }
    if ((coded[in] & 0xC0) != 0xC0) {
      r.out.push_back(coded[in++]);
      continue;
    }
    const size_t count = coded[in] & 0x3F;
    // Compares with the room left instead of adding to the size. The loop condition keeps that
    // room above zero, so the subtraction can't wrap. The run is refused whole, before anything is
    // inserted.
    if (count > total - r.out.size()) {
      r.error = CodecError::kOverlongRun;
      break;
    }
    // Inserts nothing for a count of 0, but the input position still moves on by two, so the loop
    // comes to an end even on a stream of empty runs.
    r.out.insert(r.out.end(), count, coded[in + 1]);
    in += 2;
  }
  r.consumed = in;
  return r;
}

// Coded pages like fax pages: long literal stretches, white runs of every
// count (0 included) that cross line ends, escaped bytes; then cut, or with
// bytes changed, so that every error is met at every distance from the end.
Bytes FaxLikeCoded(std::mt19937& rng, size_t bytes) {
  Bytes coded;
  // The size is a lower bound: the last piece added may run past it, by up to 38 bytes when it is
  // a literal stretch.
  while (coded.size() < bytes) {
    switch (rng() % 4) {
      case 0:
        // The remainder is at most 0xBF, so none of these bytes can be taken for a run byte.
        for (size_t k = rng() % 40; k > 0; --k) coded.push_back(uint8_t(rng() % 0xC0));
        break;
      case 1: coded.insert(coded.end(), {uint8_t(0xC0 | rng() % 64), 0xFF}); break;
      case 2: coded.insert(coded.end(), {uint8_t(0xC0 | rng() % 64), uint8_t(rng())}); break;
      // When this byte is 0xC0 or more, it takes the first byte of the next piece as its value and
      // shifts where the later codes begin.
      default: coded.push_back(uint8_t(rng())); break;
    }
  }
  return coded;
}

TEST(PcxRleDecode, AgreesWithAPlainDecoderOnGeneratedAndMutatedPages) {
  std::mt19937 rng(20261225);
  for (int round = 0; round < 3000; ++round) {
    const PcxLayout layout{static_cast<int32_t>(1 + rng() % 300),
                           static_cast<int32_t>(1 + rng() % 3), static_cast<int32_t>(rng() % 60)};
    const size_t total = DecodedSize(layout);
    // Asks for between a quarter and the whole of the decoded size, plus up to 63 bytes. Depending
    // on the runs drawn, the data may end early, fill the image or overrun it.
    Bytes coded = FaxLikeCoded(rng, total / (1 + rng() % 4) + rng() % 64);
    switch (rng() % 4) {
      case 0:  // cut anywhere
        // The + 1 allows the full length as a result, and it avoids a remainder by zero when there
        // are no coded bytes.
        coded.resize(rng() % (coded.size() + 1));
        break;
      case 1:  // a few bytes changed
        for (int k = 0; k < 3 && !coded.empty(); ++k) coded[rng() % coded.size()] = uint8_t(rng());
        break;
      case 2:  // a long run as the last byte, without its value
        // This fails only if decoding gets that far. The image may be full before it, or a run
        // byte in front may take it as its value.
        coded.push_back(0xFF);
        break;
      default: break;
    }
    const Reference want = ReferenceDecode(coded, total);
    const std::string where = "round " + std::to_string(round);

    Bytes grown;
    const CodecResult v = DecodePcxRle(coded, layout, grown);
    ASSERT_EQ(v.error, want.error) << where << ": " << v.message;
    ASSERT_EQ(v.consumed, want.consumed) << where;
    ASSERT_EQ(v.produced, want.out.size()) << where;
    ASSERT_EQ(grown, want.out) << where;
    // The input offset is compared for failures only, where it must equal the number of bytes
    // consumed.
    if (!v.ok()) {
      ASSERT_EQ(v.inputOffset, want.consumed) << where;
    }

    // Both buffer forms write exactly what they produce and nothing past it.
    for (const bool inverted : {false, true}) {
      Bytes buffer(total + 80, 0xEE);
      const std::span<uint8_t> out(buffer.data(), total);
      const CodecResult b =
          inverted ? DecodePcxRleInverted(coded, layout, out) : DecodePcxRle(coded, layout, out);
      // Inversion may change the bytes written but not the report: error, message and position
      // must match the vector form.
      ASSERT_EQ(b.error, v.error) << where;
      ASSERT_EQ(b.message, v.message) << where;
      ASSERT_EQ(b.consumed, v.consumed) << where;
      ASSERT_EQ(b.produced, v.produced) << where;
      ASSERT_EQ(b.line, v.line) << where;
      ASSERT_EQ(b.lineByte, v.lineByte) << where;
      for (size_t i = 0; i < buffer.size(); ++i) {
        // The complement is computed as an int, so the cast back to 8 bits is needed: ~0x0F
        // becomes 0xF0. From the produced size on, the fill value must still be there.
        const uint8_t expected =
            i < want.out.size() ? uint8_t(inverted ? ~want.out[i] : want.out[i]) : uint8_t(0xEE);
        ASSERT_EQ(buffer[i], expected) << where << (inverted ? " inverted" : "") << ", byte " << i;
      }
    }
  }
}

TEST(PcxRleEncode, ExactBytesOfASmallLine) {
  const Bytes line = {0x00, 0x00, 0x00, 0xC5, 0x7F, 0xFF, 0xFF, 0x01, 0xBF, 0xBF};
  // A pair already becomes a run, even where this saves nothing: 0xBF 0xBF is coded as 0xC2 0xBF.
  // A single 0xC5 needs the 0xC1 prefix, while a single 0x7F doesn't.
  EXPECT_EQ(Encode(line, PcxLayout{10, 1, 1}),
            (Bytes{0xC3, 0x00, 0xC1, 0xC5, 0x7F, 0xC2, 0xFF, 0x01, 0xC2, 0xBF}));
}

TEST(PcxRleEncode, EveryByteFromC0UpIsEscapedAndNoLowerOne) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int v = 0; v < 256; ++v) {
    const Bytes coded = Encode({static_cast<uint8_t>(v)}, PcxLayout{1, 1, 1});
    if (v >= 0xC0)
      EXPECT_EQ(coded, (Bytes{0xC1, static_cast<uint8_t>(v)})) << "byte " << v;
    else
      EXPECT_EQ(coded, (Bytes{static_cast<uint8_t>(v)})) << "byte " << v;
  }
}

TEST(PcxRleEncode, RunsStopAtSixtyThree) {
  struct Case {
    size_t length;
    uint8_t value;
    Bytes coded;
  };
  // Six count bits allow 63 at most, and the rest starts a new code: 65 splits into 63 + 2, and
  // 127 into 63 + 63 + 1 with the last byte as a literal.
  const Case cases[] = {
      {62, 0x10, {0xFE, 0x10}},
      {63, 0x10, {0xFF, 0x10}},
      {64, 0x10, {0xFF, 0x10, 0x10}},
      {65, 0x10, {0xFF, 0x10, 0xC2, 0x10}},
      {126, 0x10, {0xFF, 0x10, 0xFF, 0x10}},
      {127, 0x10, {0xFF, 0x10, 0xFF, 0x10, 0x10}},
      {64, 0xE0, {0xFF, 0xE0, 0xC1, 0xE0}},  // a lone high byte after the run is escaped too
  };
  for (const Case& c : cases) {
    const int32_t n = static_cast<int32_t>(c.length);
    EXPECT_EQ(Encode(Bytes(c.length, c.value), PcxLayout{n, 1, 1}), c.coded)
        << c.length << " x " << int{c.value};
  }
}

// The encoder is stricter than the decoder, which accepts runs over these ends. Twelve zeros would
// fit in the single run 0xCC 0x00 but must come out as four runs here.
TEST(PcxRleEncode, RunsNeverCrossPlaneOrLineEnds) {
  // 2 lines x 2 planes x 3 bytes, all zero: one run per plane line.
  EXPECT_EQ(Encode(Bytes(12, 0x00), PcxLayout{3, 2, 2}),
            (Bytes{0xC3, 0x00, 0xC3, 0x00, 0xC3, 0x00, 0xC3, 0x00}));
  // 1 byte per plane line: every line is its own code even when equal.
  EXPECT_EQ(Encode(Bytes(3, 0xD0), PcxLayout{1, 1, 3}),
            (Bytes{0xC1, 0xD0, 0xC1, 0xD0, 0xC1, 0xD0}));
}

TEST(PcxRleEncode, AppendsAndRefusesWrongSizes) {
  Bytes out = {0xAB};
  CodecResult r = EncodePcxRle(Bytes{0x01, 0x01}, PcxLayout{2, 1, 1}, out);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out, (Bytes{0xAB, 0xC2, 0x01}));
  // Counts only the two appended bytes, not the 0xAB that was there before.
  EXPECT_EQ(r.produced, 2u);
  EXPECT_EQ(r.consumed, 2u);

  // The layout asks for 2 x 1 x 2 = 4 bytes, and five are given.
  r = EncodePcxRle(Bytes(5, 0x00), PcxLayout{2, 1, 2}, out);
  EXPECT_EQ(r.error, CodecError::kSizeMismatch);
  EXPECT_EQ(EncodePcxRle(Bytes{}, PcxLayout{0, 1, 1}, out).error, CodecError::kBadLayout);
  EXPECT_EQ(out, (Bytes{0xAB, 0xC2, 0x01}));  // failures append nothing
}

// ---- line packing ----

TEST(PcxLinePack, MostSignificantBitFirstAndPaddingFromThePadByte) {
  struct Case {
    const char* what;
    // One byte per sample. With three planes the samples of a pixel lie side by side, and packing
    // pulls them apart: {1, 2, 3, 4, 5, 6} becomes 1 4, then 2 5, then 3 6.
    Bytes pixels;
    int32_t width, bits, planes, bytesPerLine;
    // Fills the unused low bits of the last pixel byte and the whole bytes after it. Ten 1-bit
    // pixels leave six bits free: pixels 11 and the low bits 101010 of 0xAA give 0xEA.
    uint8_t pad;
    Bytes lines;
  };
  const Case cases[] = {
      {"1 bit", {1, 0, 1, 1, 0, 0, 0, 1, 1, 1}, 10, 1, 1, 2, 0x00, {0xB1, 0xC0}},
      {"1 bit, pad ones", {1, 0, 1, 1, 0, 0, 0, 1, 1, 1}, 10, 1, 1, 2, 0xFF, {0xB1, 0xFF}},
      {"1 bit, pad bytes",
       {1, 0, 1, 1, 0, 0, 0, 1, 1, 1},
       10,
       1,
       1,
       4,
       0xAA,
       {0xB1, 0xEA, 0xAA, 0xAA}},
      {"2 bits", {3, 0, 1, 2, 3}, 5, 2, 1, 2, 0x00, {0xC6, 0xC0}},
      {"4 bits", {0xA, 0x5, 0xF}, 3, 4, 1, 2, 0x00, {0xA5, 0xF0}},
      {"8 bits", {0x00, 0xFF, 0x80}, 3, 8, 1, 4, 0x11, {0x00, 0xFF, 0x80, 0x11}},
      {"8 bits x 3", {1, 2, 3, 4, 5, 6}, 2, 8, 3, 2, 0x00, {1, 4, 2, 5, 3, 6}},
      {"8 bits x 3, padded",
       {1, 2, 3, 4, 5, 6},
       2,
       8,
       3,
       3,
       0x99,
       {1, 4, 0x99, 2, 5, 0x99, 3, 6, 0x99}},
  };
  for (const Case& c : cases) {
    Bytes lines;
    const CodecResult r =
        PackPcxLines(c.pixels, c.width, 1, c.bits, c.planes, c.bytesPerLine, lines, c.pad);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.message;
    EXPECT_EQ(lines, c.lines) << c.what;

    // Unpacking must drop the padding, whatever the pad byte was, and return just the given
    // pixels.
    Bytes back;
    ASSERT_TRUE(UnpackPcxLines(lines, c.width, 1, c.bits, c.planes, c.bytesPerLine, back).ok())
        << c.what;
    EXPECT_EQ(back, c.pixels) << c.what;
  }
}

TEST(PcxLinePack, RefusesWhatDoesNotFit) {
  Bytes lines;
  CodecResult r = PackPcxLines(Bytes{0, 1, 2}, 3, 1, 1, 1, 2, lines);
  EXPECT_EQ(r.error, CodecError::kBadPixel);
  EXPECT_EQ(r.inputOffset, 2u);
  EXPECT_EQ(r.line, 0);
  EXPECT_THAT(r.message, HasSubstr("pixel 2 of row 0 has the value 2"));

  // Four bits hold values up to 15, so 16 is the smallest value that must be refused.
  r = PackPcxLines(Bytes{0, 0, 0, 0, 16}, 5, 1, 4, 1, 4, lines);
  EXPECT_EQ(r.error, CodecError::kBadPixel);

  struct Depth {
    int32_t bits, planes;
  };
  // The images are empty, so the depth has to be checked even when there isn't a single pixel to
  // convert.
  for (auto [bits, planes] : {Depth{4, 4}, Depth{1, 3}, Depth{16, 1}, Depth{8, 2}, Depth{0, 1}}) {
    EXPECT_EQ(PackPcxLines(Bytes{}, 0, 0, bits, planes, 2, lines).error, CodecError::kBadDepth)
        << bits << " x " << planes;
    EXPECT_EQ(UnpackPcxLines(Bytes{}, 0, 0, bits, planes, 2, lines).error, CodecError::kBadDepth)
        << bits << " x " << planes;
  }
  EXPECT_EQ(PackPcxLines(Bytes(17, 0), 17, 1, 1, 1, 2, lines).error,
            CodecError::kBadLayout);  // needs 3
  // Two rows of two pixels need 4 bytes, and two lines of two bytes need 4 as well; the calls pass
  // 3 and 5.
  EXPECT_EQ(PackPcxLines(Bytes(3, 0), 2, 2, 1, 1, 2, lines).error, CodecError::kSizeMismatch);
  EXPECT_EQ(UnpackPcxLines(Bytes(5, 0), 8, 2, 1, 1, 2, lines).error, CodecError::kSizeMismatch);
}

TEST(PcxLinePack, BytesPerLine) {
  struct Case {
    int32_t width, bits, min, even;
  };
  // The minimum is the bit count rounded up to whole bytes, and the even value rounds that up to a
  // multiple of two: 5 pixels of 4 bits are 20 bits, so 3 and then 4.
  for (const Case& c : {Case{1, 1, 1, 2}, Case{8, 1, 1, 2}, Case{9, 1, 2, 2}, Case{17, 1, 3, 4},
                        Case{100, 1, 13, 14}, Case{3, 2, 1, 2}, Case{5, 4, 3, 4},
                        Case{641, 8, 641, 642}, Case{640, 8, 640, 640}, Case{0, 8, 0, 0}}) {
    EXPECT_EQ(MinBytesPerLine(c.width, c.bits), c.min) << c.width << " x " << c.bits;
    EXPECT_EQ(EvenBytesPerLine(c.width, c.bits), c.even) << c.width << " x " << c.bits;
  }
  // Bad arguments and results that don't fit are reported as -1, while a width of 0 is valid and
  // gives 0.
  EXPECT_EQ(MinBytesPerLine(-1, 1), -1);
  EXPECT_EQ(EvenBytesPerLine(10, 0), -1);
  EXPECT_EQ(EvenBytesPerLine(INT32_MAX, 8), -1);  // 2^31 - 1 bytes round up past int32
}

// ---- round trips ----

struct Shape {
  int32_t width, height, bits, planes;
};

class PcxRoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(PcxRoundTrip, PackEncodeDecodeUnpackGivesThePixelsBack) {
  const Shape s = GetParam();
  const int32_t samples = s.planes == 3 ? 3 : 1;
  const uint32_t maxValue = (1u << s.bits) - 1u;
  // Seeding from the shape gives each case its own noise that stays the same from run to run.
  std::mt19937 rng(static_cast<uint32_t>(s.width * 131 + s.height * 7 + s.bits));
  Bytes pixels(static_cast<size_t>(s.width) * s.height * samples);
  // Long runs (past 63, over line ends) mixed with noise and high values.
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Stretches of 97 samples alternate between the highest value and noise. At 8 bits and one
    // plane, a stretch within one line is longer than the 63 a single run can hold.
    const bool inRun = (i / 97) % 2 == 0;
    pixels[i] = static_cast<uint8_t>((inRun ? 0xFFu : rng()) & maxValue);
  }

  // Rounding to even adds padding for many shapes: 301 samples of 8 bits take 302 bytes, and 1700
  // pixels of 1 bit take 214 instead of 213.
  const int32_t bpl = EvenBytesPerLine(s.width, s.bits);
  Bytes lines;
  ASSERT_TRUE(PackPcxLines(pixels, s.width, s.height, s.bits, s.planes, bpl, lines).ok());
  const PcxLayout layout{bpl, s.planes, s.height};
  const Bytes coded = Encode(lines, layout);

  CodecResult r;
  const Bytes decoded = Decode(coded, layout, &r);
  ASSERT_TRUE(r.ok()) << r.message;
  // The decoder must use up all the encoder wrote; a smaller number would mean surplus codes after
  // the image.
  EXPECT_EQ(r.consumed, coded.size());
  EXPECT_EQ(decoded, lines);

  Bytes back;
  ASSERT_TRUE(UnpackPcxLines(decoded, s.width, s.height, s.bits, s.planes, bpl, back).ok());
  EXPECT_EQ(back, pixels);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PcxRoundTrip,
                         ::testing::Values(Shape{1, 1, 1, 1}, Shape{7, 3, 1, 1}, Shape{16, 2, 1, 1},
                                           Shape{1700, 4, 1, 1}, Shape{100, 5, 2, 1},
                                           Shape{33, 4, 4, 1}, Shape{640, 3, 8, 1},
                                           Shape{5, 5, 8, 3}, Shape{301, 3, 8, 3}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and needs them to be unique, hence results such as 7x3_1bit_1planes.
                           const Shape& s = info.param;
                           return std::to_string(s.width) + "x" + std::to_string(s.height) + "_" +
                                  std::to_string(s.bits) + "bit_" + std::to_string(s.planes) +
                                  "planes";
                         });

}  // namespace
}  // namespace tavpcx::host::codec
