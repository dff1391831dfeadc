// ANSI/wide conversion with the Win32 rules: -1 counts the terminator, a
// size of 0 asks for the size, a short buffer fails with 122.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/platform.h"

namespace tavpcx::platform {
namespace {

std::string Ansi(const std::u16string& wide, int count) {
  const int needed = WideToAnsi(wide.c_str(), count, nullptr, 0);
  std::string out(static_cast<size_t>(needed > 0 ? needed : 0), '\x7f');
  if (needed > 0) {
    EXPECT_EQ(WideToAnsi(wide.c_str(), count, out.data(), needed), needed);
  }
  return out;
}

std::u16string Wide(const std::string& ansi, int count) {
  const int needed = AnsiToWide(ansi.c_str(), count, nullptr, 0);
  std::u16string out(static_cast<size_t>(needed > 0 ? needed : 0), u'\x7f');
  if (needed > 0) {
    EXPECT_EQ(AnsiToWide(ansi.c_str(), count, out.data(), needed), needed);
  }
  return out;
}

// The bytes this system's ANSI code page gives "é€": UTF-8 on POSIX; on
// Windows only the code pages the tests know.
bool KnownAnsiCodePage(std::string& bytes) {
#ifdef _WIN32
  if (::GetACP() == 1252) {
    bytes = "\xE9\x80";
    return true;
  }
  return false;
#else
  bytes = "\xC3\xA9\xE2\x82\xAC";
  return true;
#endif
}

TEST(TextTest, CountMinusOneIncludesTheTerminator) {
  // As in Win32, any negative count means "up to the terminator".
  EXPECT_EQ(WideToAnsi(u"abc", -2, nullptr, 0), 4);
  EXPECT_EQ(WideToAnsi(u"abc", -1, nullptr, 0), 4);
  EXPECT_EQ(WideToAnsi(u"abc", 3, nullptr, 0), 3);
  EXPECT_EQ(AnsiToWide("abc", -1, nullptr, 0), 4);
  EXPECT_EQ(AnsiToWide("abc", 2, nullptr, 0), 2);
  EXPECT_EQ(Ansi(u"abc", -1), std::string("abc\0", 4));
  EXPECT_EQ(Wide("abc", -1), std::u16string(u"abc\0", 4));
  // An explicit count converts NULs like any other character.
  EXPECT_EQ(Ansi(std::u16string(u"a\0b", 3), 3), std::string("a\0b", 3));
  EXPECT_EQ(Ansi(u"", -1), std::string("\0", 1));
}

TEST(TextTest, ShortBufferFailsWithInsufficientBuffer) {
  char narrow[4] = {'x', 'x', 'x', 'x'};
  SetLastError(0);
  EXPECT_EQ(WideToAnsi(u"abcd", -1, narrow, 4), 0);
  EXPECT_EQ(GetLastError(), kErrInsufficientBuffer);
  char16_t wide[3] = {};
  SetLastError(0);
  EXPECT_EQ(AnsiToWide("abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), kErrInsufficientBuffer);
  // Exactly enough is enough.
  EXPECT_EQ(WideToAnsi(u"abc", -1, narrow, 4), 4);
  EXPECT_EQ(std::string(narrow), "abc");
}

TEST(TextTest, BadArgumentsFailWithInvalidParameter) {
  char narrow[8];
  char16_t wide[8];
  struct Case {
    const char* what;
    int result;
  } cases[] = {
      {"wide count 0", WideToAnsi(u"abc", 0, narrow, 8)},
      {"ansi count 0", AnsiToWide("abc", 0, wide, 8)},
      {"negative size", WideToAnsi(u"abc", -1, narrow, -1)},
      {"no wide source", WideToAnsi(nullptr, -1, narrow, 8)},
      {"no ansi source", AnsiToWide(nullptr, -1, wide, 8)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, 0) << c.what;
  SetLastError(0);
  EXPECT_EQ(WideToAnsi(u"abc", 0, narrow, 8), 0);
  EXPECT_EQ(GetLastError(), kErrInvalidParameter);
  SetLastError(0);
  EXPECT_EQ(AnsiToWide(nullptr, -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), kErrInvalidParameter);
}

TEST(TextTest, NonAsciiTextUsesTheAnsiCodePage) {
  std::string bytes;
  if (!KnownAnsiCodePage(bytes)) GTEST_SKIP() << "an ANSI code page the test does not know";
  const std::u16string text = u"\u00e9\u20ac";
  EXPECT_EQ(WideToAnsi(text.c_str(), 2, nullptr, 0), static_cast<int>(bytes.size()));
  EXPECT_EQ(Ansi(text, 2), bytes);
  EXPECT_EQ(Wide(bytes, static_cast<int>(bytes.size())), text);
  // A buffer one byte short of the whole is refused, not filled with half a character.
  std::string shortBuffer(bytes.size() - 1, 'x');
  EXPECT_EQ(WideToAnsi(text.c_str(), 2, shortBuffer.data(), static_cast<int>(shortBuffer.size())),
            0);
  EXPECT_EQ(GetLastError(), kErrInsufficientBuffer);
}

TEST(TextTest, Utf8AnsiCodePageHandlesEveryPlaneAndReplacesMalformedInput) {
#ifdef _WIN32
  GTEST_SKIP() << "the ANSI code page of Windows is not UTF-8";
#else
  // Outside the basic plane: a surrogate pair, four bytes.
  EXPECT_EQ(Ansi(u"\U0001F600", -1), "\xF0\x9F\x98\x80" + std::string(1, '\0'));
  EXPECT_EQ(Wide("\xF0\x9F\x98\x80", -1), std::u16string(u"\U0001F600\0", 3));
  // Lone surrogates become U+FFFD, as the Win32 conversion does without flags.
  struct WideCase {
    std::u16string text;
    std::string ansi;
  } wideCases[] = {
      {std::u16string(1, u'\xD83D'), "\xEF\xBF\xBD"},
      {std::u16string(1, u'\xDE00') + u"a",
       "\xEF\xBF\xBD"
       "a"},
      {std::u16string(u"x") + u'\xD83D' + u"y", "x\xEF\xBF\xBDy"},
  };
  for (const WideCase& c : wideCases) {
    EXPECT_EQ(Ansi(c.text, static_cast<int>(c.text.size())), c.ansi);
  }
  // Each maximal ill-formed subsequence becomes one U+FFFD.
  struct AnsiCase {
    std::string bytes;
    std::u16string text;
  } ansiCases[] = {
      {"\xC3(", u"\uFFFD("},
      {"\xE2\x82", u"\uFFFD"},  // cut short
      {"\xE2\x82"
       "a",
       u"\uFFFDa"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\x80\xBF", u"\uFFFD\uFFFD"},                      // stray continuation bytes
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"a\xFFz", u"a\uFFFDz"},
  };
  for (const AnsiCase& c : ansiCases) {
    EXPECT_EQ(Wide(c.bytes, static_cast<int>(c.bytes.size())), c.text) << c.bytes.size();
  }
#endif
}

}  // namespace
}  // namespace tavpcx::platform
