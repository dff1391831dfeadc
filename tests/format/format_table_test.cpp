// The format table as the tag library reads it, and the tag pairs that the
// driver's callback answers for a choice.
#include "driver/format_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tavpcx::test {
namespace {

using driver::FormatTable;
using driver::FormatTagCallback;

// Looks at raw bytes, so padding and pointers count too; a length of 0 gives true.
bool AllZero(const void* p, size_t bytes) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < bytes; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

struct ExpectedSub {
  const char* name;
  uint32_t code;
};

TEST(FormatTable, HoldsPcxThenDcxWithTheirSubFormats) {
  // The literals end in a written NUL and the compiler adds one more. For PCX that makes 18 + 1 +
  // 5 + 1 + 1 = 26 bytes, for DCX 11 + 1 + 5 + 1 + 1 = 19. The texts are compared by that length,
  // since a plain string comparison would stop at the first NUL and miss the pattern.
  struct Expected {
    const char* filter;
    size_t filterSize;
    uint32_t kind, flags;
    std::vector<ExpectedSub> subs;
  } const expected[] = {
      {"Paintbrush (*.PCX)\0*.pcx\0",
       26,
       0x00010000,
       0,
       {{"Binary", 0},
        {"8 bit Gray", 0x07000000},
        {"8 bit Palette", 0x07200000},
        {"24 bit Color", 0x07300000}}},
      {"FAX (*.DCX)\0*.dcx\0", 19, 0x00050000, 0x41, {{"Binary", 0}}},
  };
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    const FormatEntry& entry = FormatTable[f];
    const Expected& want = expected[f];
    EXPECT_EQ(entry.version, 1);
    EXPECT_EQ(entry.id, -1);
    EXPECT_EQ(entry.filterSize, want.filterSize);
    ASSERT_NE(entry.filter, nullptr);
    // Description, NUL, pattern, NUL and the final NUL that filterSize counts.
    EXPECT_EQ(std::string(entry.filter, want.filterSize),
              std::string(want.filter, want.filterSize));
    EXPECT_EQ(entry.documentKind, want.kind);
    EXPECT_EQ(entry.capabilities, 1u);
    EXPECT_EQ(entry.flags, want.flags);
    ASSERT_EQ(entry.subFormatCount, want.subs.size());
    // Runs over the whole fixed array and not just the used part, so that data left behind the
    // last sub-format is noticed.
    for (size_t s = 0; s < TAV_FORMAT_MAX_SUBFORMATS; ++s) {
      const SubFormatEntry& sub = entry.subFormats[s];
      if (s >= want.subs.size()) {
        EXPECT_TRUE(AllZero(&sub, sizeof sub)) << "unused slot " << s;
        continue;
      }
      // Exactly one default per format, and it is the first sub-format.
      EXPECT_EQ(sub.isDefault, s == 0 ? 1u : 0u) << s;
      EXPECT_STREQ(sub.name, want.subs[s].name);
      EXPECT_EQ(sub.code, want.subs[s].code) << s;
      ASSERT_EQ(sub.compressionCount, 1u);
      EXPECT_STREQ(sub.compressions[0].name, "RLE");
      EXPECT_EQ(sub.compressions[0].code, 50000u);
      EXPECT_TRUE(AllZero(&sub.compressions[1],
                          sizeof(CompressionEntry) * (TAV_FORMAT_MAX_COMPRESSIONS - 1)));
    }
  }
}

// Reads four bytes with the lowest first, whatever the alignment: 00 00 30 07 gives 0x07300000.
// The last byte is cast before the shift because it would otherwise be an int, and 0x80 or more
// shifted by 24 does not fit one.
uint32_t Word(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

TEST(FormatTable, HasTheFixedLayoutOn32BitTargets) {
  // With 8-byte pointers the offsets below would shift, so they are checked on 32-bit builds
  // alone.
  if (sizeof(void*) != 4) GTEST_SKIP() << "the fixed layout has 32-bit addresses";
  // An entry is a head of 28 bytes and then sub-formats of 144 bytes: 28 + 16 * 144 = 2332.
  EXPECT_EQ(sizeof(FormatTable), 2u * 2332);
  const auto* bytes = reinterpret_cast<const unsigned char*>(FormatTable);
  const unsigned char* dcx = bytes + 2332;
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 1);
  // The id of -1 seen as 16 bits.
  EXPECT_EQ(bytes[2] | bytes[3] << 8, 0xFFFF);
  EXPECT_EQ(Word(bytes + 4), 26u);
  EXPECT_EQ(Word(bytes + 8),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(FormatTable[0].filter)));
  EXPECT_EQ(Word(bytes + 12), 0x00010000u);
  EXPECT_EQ(Word(bytes + 16), 1u);
  EXPECT_EQ(Word(bytes + 20), 0u);
  EXPECT_EQ(Word(bytes + 24), 4u);
  EXPECT_EQ(Word(dcx + 4), 19u);
  EXPECT_EQ(Word(dcx + 12), 0x00050000u);
  EXPECT_EQ(Word(dcx + 20), 0x41u);
  EXPECT_EQ(Word(dcx + 24), 1u);
  // The fourth PCX sub-format: first word, name, code, compressions, then
  // the first compression's name and code.
  const unsigned char* color = bytes + 28 + 3 * 144;
  EXPECT_EQ(Word(color), 0u);
  EXPECT_EQ(Word(color + 4),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(FormatTable[0].subFormats[3].name)));
  EXPECT_EQ(Word(color + 8), 0x07300000u);
  EXPECT_EQ(Word(color + 12), 1u);
  EXPECT_EQ(Word(color + 20), 50000u);
  EXPECT_EQ(Word(bytes + 28), 1u);  // the first sub-format is the default
}

TEST(FormatTagPairs, AreTheEightPairsInOrder) {
  // The callback test below expects the same ids in the same order, but with the values of 259,
  // 277, 258 and 262 following the choice. A reordering here changes what a host receives.
  const std::vector<std::pair<int32_t, int32_t>> want = {
      {259, 1}, {1687, 1}, {1688, 1}, {1685, 1}, {277, 1}, {258, 1}, {262, 1}, {284, 5000}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(driver::FormatTagPairs[i].id, want[i].first) << i;
    EXPECT_EQ(driver::FormatTagPairs[i].value, want[i].second) << i;
  }
}

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// Takes its own n instead of answer.count, so pairs beyond the count can be looked at too.
Pairs Answered(const TavFormatTagAnswer& answer, int n) {
  Pairs out;
  for (int i = 0; i < n; ++i) out.emplace_back(answer.pairs[i].id, answer.pairs[i].value);
  return out;
}

TEST(FormatTagCallback, AnswersEveryChoice) {
  // Values of SamplesPerPixel, BitsPerSample, Photometric; count 8 brings
  // PlanarConfiguration along.
  struct Case {
    const char* what;
    uint32_t kind, subFormat, compression;
    int32_t count, samples, bits, photometric;
  } const cases[] = {
      {"PCX Binary", 0x00010000, 0, 50000, 7, 1, 1, 1},
      {"PCX 8 bit Gray", 0x00010000, 0x07000000, 50000, 7, 1, 8, 1},
      {"PCX 8 bit Palette", 0x00010000, 0x07200000, 50000, 7, 1, 8, 3},
      {"PCX 24 bit Color", 0x00010000, 0x07300000, 50000, 8, 3, 8, 2},
      {"PCX unknown code", 0x00010000, 0x07100000, 50000, 7, 1, 1, 1},
      {"PCX other compression", 0x00010000, 0x07300000, 1, 8, 3, 8, 2},
      {"DCX Binary", 0x00050000, 0, 50000, 7, 1, 1, 1},
      {"DCX with a colour code", 0x00050000, 0x07300000, 50000, 7, 1, 1, 1},
      {"DCX with a gray code", 0x00050000, 0x07000000, 32773, 7, 1, 1, 1},
      {"unknown kind", 0, 0x07300000, 50000, 7, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TavFormatSelection selection{};
    selection.size = sizeof selection;
    selection.documentKind = c.kind;
    selection.subFormatCode = c.subFormat;
    selection.compressionCode = c.compression;
    TavFormatTagAnswer answer;
    // The pattern marks bytes the callback has not touched, which the last check of the loop
    // relies on.
    std::memset(&answer, 0x55, sizeof answer);
    ASSERT_EQ(FormatTagCallback(&selection, 0, &answer), 0);
    EXPECT_EQ(answer.count, c.count);
    const Pairs want = {{259, static_cast<int32_t>(c.compression)},
                        {1687, 1},
                        {1688, 1},
                        {1685, 1},
                        {277, c.samples},
                        {258, c.bits},
                        {262, c.photometric},
                        {284, 5000}};
    // Eight pairs are compared even where the count is 7: the pair for 284 is written regardless,
    // and the count alone says whether it belongs to the answer.
    EXPECT_EQ(Answered(answer, 8), want);
    // Nothing is written past the eighth pair.
    EXPECT_TRUE(std::all_of(reinterpret_cast<unsigned char*>(&answer.pairs[8]),
                            reinterpret_cast<unsigned char*>(&answer + 1),
                            [](unsigned char b) { return b == 0x55; }));
  }
}

TEST(FormatTagCallback, RefusesMissingRecords) {
  TavFormatSelection selection{};
  TavFormatTagAnswer answer{};
  // The 99 shows that a missing selection leaves the answer as it was.
  answer.count = 99;
  EXPECT_EQ(FormatTagCallback(nullptr, 0, &answer), TAV_E_NO_ROOM);
  EXPECT_EQ(answer.count, 99);
  EXPECT_EQ(FormatTagCallback(&selection, 0, nullptr), TAV_E_NO_ROOM);
}

}  // namespace
}  // namespace tavpcx::test
