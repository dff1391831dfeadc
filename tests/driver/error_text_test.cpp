// The error-text table in tavbase.h: every code once, and what a message shows.
#include <gtest/gtest.h>
#include <tav/tavbase.h>

#include <set>
#include <string>

namespace {

TEST(ErrorText, KnownCodesHaveTheirNameAndText) {
  EXPECT_STREQ(TavErrorName(TAV_E_BAD_HEADER), "TAV_E_BAD_HEADER");
  EXPECT_STREQ(TavErrorText(TAV_E_BAD_HEADER), "not a PCX header");
  EXPECT_STREQ(TavErrorName(0), "TAV_OK");
  EXPECT_STREQ(TavErrorName(TAV_E_Y_RANGE), "TAV_E_Y_RANGE");
}

TEST(ErrorText, UnknownCodeSaysSo) {
  EXPECT_STREQ(TavErrorName(-1), "TAV_E_UNKNOWN");
  EXPECT_STREQ(TavErrorText(12345), "unknown error");
}

TEST(ErrorText, EveryCodeOnceWithAPrefixedName) {
  size_t count = 0;
  const TavErrorInfo* table = TavErrorTable(&count);
  // Has to change along with the table whenever a code is added or removed.
  ASSERT_EQ(count, 33u);
  std::set<int32_t> codes;
  for (size_t i = 0; i < count; ++i) {
    // The second member of the insert result is false for a code already in the set.
    EXPECT_TRUE(codes.insert(table[i].code).second) << table[i].code;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(table[i].name).rfind("TAV_", 0), 0u) << table[i].name;
    EXPECT_NE(std::string(table[i].text), "");
    // Comparing addresses shows that the lookup returns the table's own row.
    EXPECT_EQ(TavErrorLookup(table[i].code), &table[i]);
  }
}

}  // namespace
