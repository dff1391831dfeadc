// The tag library's enumeration given tables other than the driver's: every
// count and text of a table is bounded, and a callback's answer is checked.
#include <gtest/gtest.h>
#include <tav/tavtiffn.h>

#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavpcx::test {
namespace {

// Runs one narrow query and folds both outcomes into a string: the text on success, or the status
// in angle brackets, such as "<5>", on failure. That keeps a failure from being mistaken for an
// empty name. f, s and c are the format, subformat and compression indexes, with -1 for a level
// that is not chosen. The record travels as an integer holding its address.
std::string Name(int32_t item, TavHostValue f, TavHostValue s, TavHostValue c,
                 const FormatEntry* table, int32_t count, int32_t size = 64,
                 int32_t* status = nullptr) {
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
  TavFormatText text{buffer.data(), size, -1};
  const int32_t result =
      HostFormatName(item, f, s, c, reinterpret_cast<TavHostValue>(&text), count, table, nullptr);
  if (status) *status = result;
  return result == 0 ? std::string(buffer.data()) : "<" + std::to_string(result) + ">";
}

// The buffer has one element more than the library is told of. It is filled with '#', and finding
// it unchanged afterwards proves that nothing was written past the size.
std::u16string WideName(int32_t item, TavHostValue f, TavHostValue s, const FormatEntry* table,
                        int32_t size, int32_t* length) {
  std::vector<TavWChar> buffer(static_cast<size_t>(size) + 1, u'#');
  TavFormatText text{buffer.data(), size, -1};
  const int32_t result = GetFormatNameProcExW(item, f, s, -1, reinterpret_cast<TavHostValue>(&text),
                                              1, table, nullptr, 1);
  EXPECT_EQ(result, 0);
  *length = text.length;
  EXPECT_EQ(buffer[static_cast<size_t>(size)], u'#');
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()));
}

// The size bounds both strings of the filter together. The description takes 12 bytes and its NUL
// the 13th, so a size of 14 leaves one byte of pattern, "*". A size of 5 ends inside the
// description and leaves no pattern at all.
TEST(TagLibraryEnumeration, ReadsFilterTextsNoFurtherThanTheirSize) {
  // "Paint" without its NUL inside the size: the description stops at the
  // size, and there is no pattern.
  static const char filter[] = "PaintXXXXXXX\0*.pcx";
  FormatEntry table[3]{};
  table[0].filter = filter;
  table[0].filterSize = 5;
  table[1].filter = filter;
  table[1].filterSize = 0;  // unknown: both strings up to their NULs
  table[2].filter = nullptr;
  table[2].filterSize = 10;
  EXPECT_EQ(Name(TAV_FMT_FORMAT_NAME, 0, -1, -1, table, 3), "Paint");
  EXPECT_EQ(Name(TAV_FMT_FORMAT_PATTERN, 0, -1, -1, table, 3), "");
  EXPECT_EQ(Name(TAV_FMT_FORMAT_NAME, 1, -1, -1, table, 3), "PaintXXXXXXX");
  EXPECT_EQ(Name(TAV_FMT_FORMAT_PATTERN, 1, -1, -1, table, 3), "*.pcx");
  EXPECT_EQ(Name(TAV_FMT_FORMAT_NAME, 2, -1, -1, table, 3), "");
  table[0].filterSize = 14;  // the NUL after the pattern lies beyond the size
  EXPECT_EQ(Name(TAV_FMT_FORMAT_NAME, 0, -1, -1, table, 3), "PaintXXXXXXX");
  EXPECT_EQ(Name(TAV_FMT_FORMAT_PATTERN, 0, -1, -1, table, 3), "*");
}

// The table claims 1000 subformats and 0xFFFFFFFF compressions, but there are 16 slots for each.
// Both counts are cut to 16, index 15 is still readable, and index 16 is refused with the count
// set to 0. Trusting the stated numbers would read past the arrays.
TEST(TagLibraryEnumeration, CountsAreHeldToTheSlotsThereAre) {
  FormatEntry table[1]{};
  table[0].subFormatCount = 1000;
  table[0].subFormats[15].compressionCount = 0xFFFFFFFFu;
  table[0].subFormats[15].compressions[15].name = "last";
  uint16_t count = 0;
  EXPECT_EQ(HostFormatCount(0, -1, &count, 1, table), 16);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(HostFormatCount(0, 15, &count, 1, table), 16);
  EXPECT_EQ(HostFormatCount(0, 16, &count, 1, table), TAV_TAG_E_RANGE);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Name(TAV_FMT_COMPRESSION_NAME, 0, 15, 15, table, 1), "last");
  EXPECT_EQ(Name(TAV_FMT_COMPRESSION_NAME, 0, 15, 16, table, 1),
            "<" + std::to_string(TAV_TAG_E_RANGE) + ">");
  EXPECT_EQ(Name(TAV_FMT_SUBFORMAT_NAME, 0, 3, -1, table, 1), "");  // a null name reads as empty

  // The number of formats itself.
  EXPECT_EQ(HostFormatCount(-1, -1, &count, 0, nullptr), 0);
  // The table has a single entry, so this works only because counting the formats does not look at
  // the entries. 65535 is the most the 16-bit count can carry; 65536 would arrive as 0 and is
  // refused.
  EXPECT_EQ(HostFormatCount(-1, -1, &count, 65535, table), 65535);
  EXPECT_EQ(count, 65535);
  EXPECT_EQ(HostFormatCount(-1, -1, &count, 65536, table), TAV_TAG_E_RANGE);
  EXPECT_EQ(HostFormatCount(-1, -1, &count, -1, table), TAV_TAG_E_RANGE);
  EXPECT_EQ(HostFormatCount(-1, -1, &count, 1, nullptr), TAV_TAG_E_NULL);
  EXPECT_EQ(count, 0);
}

// result and count are what the callback will answer; the other fields record what it was given.
// unused starts at -1 so that the 0 expected later must have come from the library.
struct CallbackScript {
  int32_t result = 0;
  int32_t count = 1;
  TavFormatSelection seen{};
  intptr_t unused = -1;
  int calls = 0;
};
// The callback is a plain function and its spare argument arrives as 0, so the script can reach it
// only through this pointer. It has to be set before a query with ScriptedCallback and must not
// outlive the script it points to.
CallbackScript* g_script = nullptr;

int32_t TAV_CALL ScriptedCallback(const TavFormatSelection* selection, intptr_t unused,
                                  TavFormatTagAnswer* answer) {
  ++g_script->calls;
  g_script->seen = *selection;
  g_script->unused = unused;
  // The answer arrives zeroed.
  for (const auto& pair : answer->pairs) EXPECT_EQ(pair.id | pair.value, 0);
  answer->count = g_script->count;
  // Written whatever the count and result are, so the failing cases also have an answer that could
  // leak into the host's record.
  answer->pairs[0] = {259, 7};
  return g_script->result;
}

// Only the chosen path through the table carries codes: format 1, subformat 1, compression 2. An
// index mixed up between levels would therefore deliver a zero code. The counts of 2 and 3 are
// what make those indexes valid.
TEST(TagLibraryEnumeration, HandsTheChoiceToTheCallbackAndChecksItsAnswer) {
  FormatEntry table[2]{};
  table[1].documentKind = 0xABCD0001u;
  table[1].subFormatCount = 2;
  table[1].subFormats[1].code = 0x07300000u;
  table[1].subFormats[1].compressionCount = 3;
  table[1].subFormats[1].compressions[2].code = 50000;
  auto ask = [&](TavFormatTagAnswer& answer, TavFormatTagFn callback) {
    return HostFormatName(TAV_FMT_TAG_PAIRS, 1, 1, 2, reinterpret_cast<TavHostValue>(&answer), 2,
                          table, callback);
  };
  CallbackScript script;
  g_script = &script;
  TavFormatTagAnswer answer{};
  ASSERT_EQ(ask(answer, ScriptedCallback), 0);
  // Seven fields of 4 bytes each: the size itself, three indexes and three codes.
  EXPECT_EQ(script.seen.size, 28u);
  EXPECT_EQ(script.seen.format, 1);
  EXPECT_EQ(script.seen.subFormat, 1);
  EXPECT_EQ(script.seen.compression, 2);
  EXPECT_EQ(script.seen.documentKind, 0xABCD0001u);
  EXPECT_EQ(script.seen.subFormatCode, 0x07300000u);
  EXPECT_EQ(script.seen.compressionCode, 50000u);
  EXPECT_EQ(script.unused, 0);
  EXPECT_EQ(answer.count, 1);
  EXPECT_EQ(answer.pairs[0].id, 259);
  EXPECT_EQ(answer.pairs[0].value, 7);

  // The callback's failure passes through; an answer out of bounds is
  // refused; neither reaches the host's record.
  struct Case {
    int32_t result, count, status;
  } const cases[] = {{-4594, 1, -4594},        {5, 1, 5},  {0, 17, TAV_TAG_E_RANGE},
                     {0, -1, TAV_TAG_E_RANGE}, {0, 16, 0}, {0, 0, 0}};
  // Any nonzero result counts as a failure, the positive 5 included, and comes back unchanged.
  // With a result of 0 the count must lie between 0 and 16, both ends allowed.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << " " << c.count);
    script.result = c.result;
    script.count = c.count;
    TavFormatTagAnswer host;
    // The fill makes an untouched record recognisable: after a failure its count must still read
    // 0x33333333.
    std::memset(&host, 0x33, sizeof host);
    EXPECT_EQ(ask(host, ScriptedCallback), c.status);
    EXPECT_EQ(host.count, c.status == 0 ? c.count : 0x33333333);
  }
  TavFormatTagAnswer host{};
  EXPECT_EQ(ask(host, nullptr), TAV_TAG_E_NULL);
  g_script = nullptr;
}

TEST(TagLibraryEnumeration, WideNamesAreConvertedAndNeverSplitAPair) {
  FormatEntry table[1]{};
#ifdef _WIN32
  if (GetACP() != 1252) GTEST_SKIP() << "the test's text is in code page 1252";
  table[0].subFormatCount = 1;
  table[0].subFormats[0].name = "Gr\xe4u";
  int32_t length = 0;
  EXPECT_EQ(WideName(TAV_FMT_SUBFORMAT_NAME, 0, 0, table, 16, &length), u"Gr\u00e4u");
  EXPECT_EQ(length, 4);
#else
  table[0].subFormatCount = 2;
  table[0].subFormats[0].name = "Gr\xc3\xa4u \xf0\x9f\x98\x80!";  // U+1F600 is a surrogate pair
  table[0].subFormats[1].name = "bad \xff\xc3 end";
  int32_t length = 0;
  EXPECT_EQ(WideName(TAV_FMT_SUBFORMAT_NAME, 0, 0, table, 16, &length), u"Gr\u00e4u \U0001F600!");
  // Counted in UTF-16 units without the NUL: five up to the space, two for the pair, one for the
  // exclamation mark.
  EXPECT_EQ(length, 8);
  // A size of 7 leaves six units for text. The sixth would be the first half of the pair, so the
  // text ends after five. The length still reports the full 8, which tells a caller that the name
  // was cut.
  EXPECT_EQ(WideName(TAV_FMT_SUBFORMAT_NAME, 0, 0, table, 7, &length),
            u"Gr\u00e4u ");  // not half the pair
  EXPECT_EQ(length, 8);
  EXPECT_EQ(WideName(TAV_FMT_SUBFORMAT_NAME, 0, 0, table, 8, &length), u"Gr\u00e4u \U0001F600");
  // Neither byte forms a valid sequence, 0xC3 because a space follows where its second byte
  // belongs. Each is replaced by one U+FFFD and the rest of the name survives.
  EXPECT_EQ(WideName(TAV_FMT_SUBFORMAT_NAME, 0, 1, table, 16, &length), u"bad \uFFFD\uFFFD end");
  // The narrow form is handed out as it stands, cut by bytes.
  EXPECT_EQ(Name(TAV_FMT_SUBFORMAT_NAME, 0, 0, -1, table, 1, 5), "Gr\xc3\xa4");
#endif
}

}  // namespace
}  // namespace tavpcx::test
