// The localisation library: what a text is, copies that never overrun, and
// translations registered by the host.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tav/tavlocn.h"

namespace tavpcx::host::test {
namespace {

// The driver's name, a filter list, as it stands in memory (the literal adds
// the final NUL).
const char kNameList[] = "Paintbrush (*.PCX)\0*.pcx\0FAX (*.DCX)\0*.dcx\0";
constexpr int32_t kNameListLength = sizeof kNameList - 1;  // 43: all but the final NUL

const char kGermanList[] = "Pinsel (*.PCX)\0*.pcx\0Fax (*.DCX)\0*.dcx\0";

// Every byte of a literal, its final NUL included.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N);
}

class Localisation : public testing::Test {
 protected:
  void SetUp() override { LocClear(); }
  void TearDown() override { LocClear(); }
};

std::string Copied(const char* text, int32_t size) {
  std::vector<char> buffer(static_cast<size_t>(size) + 4, '#');
  EXPECT_EQ(LocStringCopy(buffer.data(), text, size), buffer.data());
  for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << i;
  return std::string(buffer.data(), static_cast<size_t>(size));
}

TEST_F(Localisation, PlainTextIsItsOwnForm) {
  const char* text = "Can't load file driver";
  EXPECT_EQ(LocStringLength(text), 22);
  EXPECT_EQ(Copied(text, 23), std::string(text, 23));
  int32_t length = 0;
  EXPECT_EQ(LocStringFind(text, &length), 0);
  EXPECT_EQ(length, 23);
  EXPECT_EQ(LocStringLength(""), 0);
  EXPECT_EQ(LocStringLength(nullptr), 0);
  EXPECT_EQ(LocStringFind(nullptr, &length), 0);
  EXPECT_EQ(length, 1);
}

// How far a text reaches. Every case carries bytes after its end, so that
// reading too far shows as a wrong length.
TEST_F(Localisation, FilterListsAreMeasuredWhole) {
  const struct {
    const char* name;
    std::string bytes;
    int32_t length;
  } cases[] = {
      {"the driver's name list", Bytes(kNameList) + "tail", kNameListLength},
      {"one filter, then other text", Bytes("Paintbrush (*.PCX)\0*.pcx\0Other text\0"), 24},
      {"a description without its pattern", Bytes("Paintbrush (*.PCX)\0more\0"), 18},
      {"parentheses without a pattern", Bytes("Size (cm)\0*.x\0"), 9},
      {"a plain text before a pattern", Bytes("has no version\0*.pcx\0"), 14},
      {"one pair, complete", Bytes("Text (*.txt;*.log)\0*.txt;*.log\0"), 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LocStringLength(c.bytes.c_str()), c.length);
    int32_t length = 0;
    LocStringFind(c.bytes.c_str(), &length);
    EXPECT_EQ(length, c.length + 1);
  }
}

// The driver copies length + 1 bytes through a work area of that size: the
// caller receives the whole list with its final NUL.
TEST_F(Localisation, NameListCopiesWhole) {
  const int32_t n = LocStringLength(kNameList);
  ASSERT_EQ(n, kNameListLength);
  EXPECT_EQ(Copied(kNameList, n + 1), std::string(kNameList, sizeof kNameList));
}

TEST_F(Localisation, CopyNeverWritesMoreThanSize) {
  const char* text = "Hello world";
  EXPECT_EQ(Copied(text, 5), std::string("Hell\0", 5));
  EXPECT_EQ(Copied(text, 1), std::string("\0", 1));
  EXPECT_EQ(Copied(text, 12), std::string("Hello world\0", 12));
  EXPECT_EQ(Copied(text, 0), "");  // nothing written at all
  EXPECT_EQ(Copied(kNameList, 10),
            std::string("Paintbru\0\0", 10));  // still ends with an empty string
  char one = '#';
  EXPECT_EQ(LocStringCopy(&one, text, -3), &one);
  EXPECT_EQ(one, '#');
  EXPECT_EQ(LocStringCopy(nullptr, text, 10), nullptr);
}

TEST_F(Localisation, RegisteredTranslationServesEveryOperation) {
  const char* text = "Can't load file driver";
  const std::string german = "Dateitreiber kann nicht geladen werden";
  ASSERT_EQ(LocRegister(text, german.c_str()), 0);
  EXPECT_EQ(LocStringLength(text), static_cast<int32_t>(german.size()));
  EXPECT_EQ(Copied(text, static_cast<int32_t>(german.size()) + 1), german + '\0');

  // The driver's way: find the handle and the length, then get exactly that many.
  int32_t length = 0;
  const LocHandle handle = LocStringFind(text, &length);
  ASSERT_NE(handle, 0);
  ASSERT_EQ(length, static_cast<int32_t>(german.size()) + 1);
  std::vector<char> area(static_cast<size_t>(length) + 2, '#');
  EXPECT_EQ(LocStringGet(area.data(), handle, length), area.data());
  EXPECT_EQ(std::string(area.data(), static_cast<size_t>(length)), german + '\0');
  EXPECT_EQ(area[static_cast<size_t>(length)], '#');
  // A shorter area is cut and terminated.
  char small[6];
  LocStringGet(small, handle, 6);
  EXPECT_EQ(std::string(small, 6), std::string("Datei\0", 6));
}

// Translations are keyed by the whole text: the list and its first string are
// different texts.
TEST_F(Localisation, FilterListTranslatesIntoFilterList) {
  ASSERT_EQ(LocRegister(kNameList, kGermanList), 0);
  const int32_t n = LocStringLength(kNameList);
  EXPECT_EQ(n, static_cast<int32_t>(sizeof kGermanList) - 1);
  EXPECT_EQ(Copied(kNameList, n + 1), std::string(kGermanList, sizeof kGermanList));
  // A description alone carries a second NUL: the byte after the first is read.
  const char alone[] = "Paintbrush (*.PCX)\0";
  const char aloneGerman[] = "Pinsel (*.PCX)\0";
  EXPECT_EQ(LocStringLength(alone), 18);
  EXPECT_EQ(LocStringFind(alone, nullptr), 0);

  ASSERT_EQ(LocRegister(alone, aloneGerman), 0);
  EXPECT_EQ(Copied(alone, 15), std::string("Pinsel (*.PCX)\0", 15));
  EXPECT_EQ(LocStringLength(kNameList), n);
}

TEST_F(Localisation, HandlesRetireWithTheirTranslation) {
  const char* text = "has no version information";
  ASSERT_EQ(LocRegister(text, "first"), 0);
  const LocHandle first = LocStringFind(text, nullptr);
  ASSERT_NE(first, 0);
  ASSERT_EQ(LocRegister(text, "second"), 0);
  int32_t length = 0;
  const LocHandle second = LocStringFind(text, &length);
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(length, 7);

  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  LocStringGet(buffer, first, 8);  // retired: the empty text
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '#');
  LocStringGet(buffer, second, 8);
  EXPECT_STREQ(buffer, "second");

  ASSERT_EQ(LocRegister(text, nullptr), 0);  // removed: the text is its own form again
  EXPECT_EQ(LocStringFind(text, &length), 0);
  EXPECT_EQ(length, 27);
  LocStringGet(buffer, second, 8);
  EXPECT_EQ(buffer[0], '\0');

  ASSERT_EQ(LocRegister(text, "third"), 0);
  const LocHandle third = LocStringFind(text, nullptr);
  LocClear();
  EXPECT_EQ(LocStringFind(text, nullptr), 0);
  LocStringGet(buffer, third, 8);
  EXPECT_EQ(buffer[0], '\0');
  LocStringGet(buffer, 0, 8);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(LocStringGet(nullptr, third, 8), nullptr);
}

TEST_F(Localisation, RegisterRefusesANullText) {
  EXPECT_EQ(LocRegister(nullptr, "x"), TAV_LOC_E_NULL);
  EXPECT_EQ(LocRegister("never registered", nullptr), 0);  // removing nothing is fine
}

// Hosts translate from one thread while the driver reads from others.
TEST_F(Localisation, ConcurrentRegistrationAndLookup) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      const std::string text = "text " + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        const std::string translation =
            "translation " + std::to_string(t) + "." + std::to_string(i);
        if (LocRegister(text.c_str(), translation.c_str()) != 0) ++wrong;
        int32_t length = 0;
        const LocHandle h = LocStringFind(text.c_str(), &length);
        std::vector<char> area(static_cast<size_t>(length));
        LocStringGet(area.data(), h, length);
        if (h == 0 || std::string(area.data()) != translation) ++wrong;
        char copy[64];
        LocStringCopy(copy, text.c_str(), sizeof copy);
        if (translation != copy) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tavpcx::host::test
