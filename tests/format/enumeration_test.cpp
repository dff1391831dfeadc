// The format enumeration as a host meets it: through the driver's format
// entries, answered by the tag library from the driver's table.
#include <gtest/gtest.h>
#include <tav/tavlocn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/format_table.h"
#include "tests/format/format_test_util.h"

namespace tavpcx::test {
namespace {

using driver::FormatTable;

// The build's tag library must be new enough for the entries to answer.
void SkipUnlessHostIsNewEnough() {
  const std::string version = TAV_TIFFN_FILE_VERSION;
  // atoi stops at the dot, so "51.180" gives 51 and 180, and a version without a dot gets minor 0.
  // The minor part is compared as a whole number: 51.9 is older than 51.180.
  const int major = std::atoi(version.c_str());
  const size_t dot = version.find('.');
  const int minor = dot == std::string::npos ? 0 : std::atoi(version.c_str() + dot + 1);
  if (major < 51 || (major == 51 && minor < 180)) {
    // GTEST_SKIP returns from this helper alone. The test body is still left out because SetUp
    // ends right after the call and the framework looks for a skip before it runs the body.
    GTEST_SKIP() << "the tag library is built as version " << version;
  }
}

// The recorder is a member, so it is in place before SetUp and a test that raises no warning ends
// with an empty list.
class Enumeration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected names are the untranslated ones, so no registered translation may be left from
    // elsewhere.
    LocClear();
    SkipUnlessHostIsNewEnough();
  }
  // The message is built just when the check fails, and then the list has a first box to index.
  void TearDown() override { EXPECT_TRUE(boxes_.boxes().empty()) << boxes_.boxes()[0].text; }
  BoxRecorder boxes_;
};

// Each format with its pattern, each sub-format indented once, each
// compression twice: what a save dialog offers.
template <typename Name>
std::vector<std::string> List(Name name) {
  // Walks the three levels as a dialog would: -1, -1 asks for the number of formats, f, -1 for the
  // sub-formats of one format, and f, s for the compressions of one sub-format. The counts come
  // back both as the result and through the pointer, and the two must agree. Taking the naming
  // function as a template parameter lets the narrow and the wide entry share this walk.
  std::vector<std::string> lines;
  uint16_t formats = 0;
  EXPECT_EQ(TavPcxGetFormatCount(-1, -1, &formats), 2);
  for (int f = 0; f < formats; ++f) {
    lines.push_back(name(TAV_FMT_FORMAT_NAME, f, -1, -1) + " | " +
                    name(TAV_FMT_FORMAT_PATTERN, f, -1, -1));
    uint16_t subs = 0;
    const int32_t subCount = TavPcxGetFormatCount(f, -1, &subs);
    EXPECT_EQ(subCount, subs);
    for (int s = 0; s < subs; ++s) {
      lines.push_back("  " + name(TAV_FMT_SUBFORMAT_NAME, f, s, -1));
      uint16_t compressions = 0;
      EXPECT_EQ(TavPcxGetFormatCount(f, s, &compressions), compressions);
      for (int c = 0; c < compressions; ++c)
        lines.push_back("    " + name(TAV_FMT_COMPRESSION_NAME, f, s, c));
    }
  }
  return lines;
}

// The first format gives 1 line and 4 pairs of sub-format and compression, the second 1 line and 1
// pair: 9 + 3 = 12 lines. The order is that of the table, whose positions are the indices used in
// the questions.
const std::vector<std::string> kSaveDialog = {"Paintbrush (*.PCX) | *.pcx",
                                              "  Binary",
                                              "    RLE",
                                              "  8 bit Gray",
                                              "    RLE",
                                              "  8 bit Palette",
                                              "    RLE",
                                              "  24 bit Color",
                                              "    RLE",
                                              "FAX (*.DCX) | *.dcx",
                                              "  Binary",
                                              "    RLE"};

TEST_F(Enumeration, ListsEveryFormatSubFormatAndCompression) {
  EXPECT_EQ(List([](int item, int f, int s, int c) {
              const NameAnswer a = AskName(TavPcxGetFormatName, item, f, s, c);
              EXPECT_EQ(a.status, 0);
              // The length leaves out the terminator. It equals the size of the returned text
              // because the default room of 128 cuts none of these names.
              EXPECT_EQ(a.length, static_cast<int32_t>(a.name.size()));
              return a.name;
            }),
            kSaveDialog);
}

TEST_F(Enumeration, ListsTheSameInUtf16) {
  EXPECT_EQ(List([](int item, int f, int s, int c) {
              const WideAnswer a = AskWideName(TavPcxGetFormatNameW, item, f, s, c);
              EXPECT_EQ(a.status, 0);
              EXPECT_EQ(a.length, static_cast<int32_t>(a.name.size()));
              return std::string(a.name.begin(), a.name.end());  // the names are ASCII
            }),
            kSaveDialog);
}

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(Enumeration, EveryChoiceImpliesItsTagPairs) {
  // These four come first for each choice, with 259 carrying the RLE code of the table. The 24 bit
  // choice adds four more and so answers 8 pairs; the others add three and answer 7, without 284.
  const Pairs common = {{259, 50000}, {1687, 1}, {1688, 1}, {1685, 1}};
  struct Case {
    int format, subFormat;
    Pairs rest;
  } const cases[] = {
      {0, 0, {{277, 1}, {258, 1}, {262, 1}}}, {0, 1, {{277, 1}, {258, 8}, {262, 1}}},
      {0, 2, {{277, 1}, {258, 8}, {262, 3}}}, {0, 3, {{277, 3}, {258, 8}, {262, 2}, {284, 5000}}},
      {1, 0, {{277, 1}, {258, 1}, {262, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << "/" << c.subFormat);
    // Tag pairs hold no text, so the narrow and the wide entry must fill the same record in the
    // same way.
    for (auto* entry : {TavPcxGetFormatName, TavPcxGetFormatNameW}) {
      TavFormatTagAnswer answer;
      // The pattern makes a field that was never written stand out, where zeros could pass for an
      // answer.
      std::memset(&answer, 0x77, sizeof answer);
      ASSERT_EQ(entry(TAV_FMT_TAG_PAIRS, c.format, c.subFormat, 0,
                      reinterpret_cast<TavHostValue>(&answer)),
                0);
      Pairs got;
      for (int i = 0; i < answer.count; ++i)
        got.emplace_back(answer.pairs[i].id, answer.pairs[i].value);
      Pairs want = common;
      want.insert(want.end(), c.rest.begin(), c.rest.end());
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(Enumeration, WrongQuestionsAreRefusedWithoutAnswers) {
  // The 77 shows that a refused count is set to 0 and not left as it was. The indices are the
  // first ones out of range: format 2 of two, sub-format 4 of four, and sub-format 1 of the single
  // DCX one. The count pointer may be null, in which case the result alone carries the answer.
  uint16_t count = 77;
  EXPECT_EQ(TavPcxGetFormatCount(2, -1, &count), TAV_TAG_E_RANGE);
  EXPECT_EQ(count, 0);
  count = 77;
  EXPECT_EQ(TavPcxGetFormatCount(0, 4, &count), TAV_TAG_E_RANGE);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(TavPcxGetFormatCount(1, 1, nullptr), TAV_TAG_E_RANGE);
  EXPECT_EQ(TavPcxGetFormatCount(-2, -1, nullptr), TAV_TAG_E_RANGE);
  EXPECT_EQ(TavPcxGetFormatCount(-1, -1, nullptr), 2);

  // An item needs the indices down to its own level, so -1 there is refused just like an index
  // past the end. The last two rows use item numbers that name no question.
  struct Case {
    int item, format, subFormat, compression;
  } const cases[] = {
      {TAV_FMT_FORMAT_NAME, 2, -1, -1},
      {TAV_FMT_FORMAT_NAME, -1, -1, -1},
      {TAV_FMT_SUBFORMAT_NAME, 0, 4, -1},
      {TAV_FMT_SUBFORMAT_NAME, 1, 1, -1},
      {TAV_FMT_SUBFORMAT_NAME, 0, -1, -1},
      {TAV_FMT_COMPRESSION_NAME, 0, 0, 1},
      {TAV_FMT_COMPRESSION_NAME, 0, 0, -1},
      {TAV_FMT_TAG_PAIRS, 0, 3, 1},
      {0, 0, 0, 0},
      {6, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.item << ": " << c.format << "/" << c.subFormat << "/" << c.compression);
    // The output is untouched: the length stays as it was.
    const NameAnswer narrow =
        AskName(TavPcxGetFormatName, c.item, c.format, c.subFormat, c.compression);
    EXPECT_EQ(narrow.status, TAV_TAG_E_RANGE);
    EXPECT_EQ(narrow.length, -1);
    const WideAnswer wide =
        AskWideName(TavPcxGetFormatNameW, c.item, c.format, c.subFormat, c.compression);
    EXPECT_EQ(wide.status, TAV_TAG_E_RANGE);
    EXPECT_EQ(wide.length, -1);
  }
  // The indices are valid here, so the null output is the sole reason for the refusal, and it has
  // a code of its own.
  EXPECT_EQ(TavPcxGetFormatName(TAV_FMT_FORMAT_NAME, 0, -1, -1, 0), TAV_TAG_E_NULL);
  EXPECT_EQ(TavPcxGetFormatNameW(TAV_FMT_TAG_PAIRS, 0, 0, 0, 0), TAV_TAG_E_NULL);
}

TEST_F(Enumeration, NamesAreCutToTheBufferAndMeasured) {
  // "Paintbrush (*.PCX)" is 18 characters.
  struct Case {
    int32_t size;
    // The size includes the terminator: 19 holds the whole name, 18 loses the closing bracket, 6
    // leaves five letters and 1 leaves room for the terminator alone.
    const char* name;
  } const cases[] = {{19, "Paintbrush (*.PCX)"}, {18, "Paintbrush (*.PCX"}, {6, "Paint"}, {1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<char> buffer(40, '#');
    TavFormatText text{buffer.data(), c.size, -1};
    ASSERT_EQ(
        TavPcxGetFormatName(TAV_FMT_FORMAT_NAME, 0, -1, -1, reinterpret_cast<TavHostValue>(&text)),
        0);
    // The length is that of the whole name even when the text was cut, so a caller can tell how
    // much room it needs.
    EXPECT_EQ(text.length, 18);
    EXPECT_EQ(std::string(buffer.data()), c.name);
    EXPECT_EQ(buffer[static_cast<size_t>(c.size)], '#') << "written past the buffer";

    std::vector<TavWChar> wide(40, u'#');
    // Here the size counts wide characters, not bytes: 19 must hold all 18 characters, where 19
    // bytes would hold 9.
    TavFormatText wideText{wide.data(), c.size, -1};
    ASSERT_EQ(TavPcxGetFormatNameW(TAV_FMT_FORMAT_NAME, 0, -1, -1,
                                   reinterpret_cast<TavHostValue>(&wideText)),
              0);
    EXPECT_EQ(wideText.length, 18);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide.data())),
              std::u16string(c.name, c.name + std::strlen(c.name)));
    EXPECT_EQ(wide[static_cast<size_t>(c.size)], u'#');
  }
  // A null buffer or no room: measured only.
  for (int32_t size : {0, -5}) {
    char untouched = '#';
    TavFormatText text{&untouched, size, -1};
    EXPECT_EQ(TavPcxGetFormatName(TAV_FMT_SUBFORMAT_NAME, 0, 2, -1,
                                  reinterpret_cast<TavHostValue>(&text)),
              0);
    EXPECT_EQ(text.length, 13);  // "8 bit Palette"
    EXPECT_EQ(untouched, '#');
  }
  // A null buffer counts as no room whatever size is stated; the pattern "*.dcx" measures 5.
  TavFormatText measure{nullptr, 100, -1};
  EXPECT_EQ(TavPcxGetFormatName(TAV_FMT_FORMAT_PATTERN, 1, -1, -1,
                                reinterpret_cast<TavHostValue>(&measure)),
            0);
  EXPECT_EQ(measure.length, 5);
}

}  // namespace
}  // namespace tavpcx::test
