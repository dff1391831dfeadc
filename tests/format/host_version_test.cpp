// Reading the tag library's version, judging it, and the warning that an old
// one gets, with the version information supplied by a stand-in.
#include "driver/host_version.h"

#include <gtest/gtest.h>
#include <tav/tavlocn.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/version_block.h"
#include "tests/format/format_test_util.h"

namespace tavpcx::test {
namespace {

using driver::HostVersion;
using platform::BuildVersionBlock;
using platform::VersionBlockOptions;

// Version information as a module file would give it, with every step able
// to fail; the queries are the platform layer's own.
class FakeSource final : public driver::VersionSource {
 public:
  std::vector<uint8_t> block = BuildVersionBlock("51.180.0.0", {{0x0409, 0x04B0}});
  bool moduleFound = true;
  std::string path = "/opt/host/libtavtiffn.so";
  // The buffer is still filled from path when this is set; only the returned length changes. Zero
  // stands for a module whose file name cannot be had.
  std::optional<uint32_t> pathResult;  // what ModulePath returns instead
  // Zero here means the file has no version information. A nonzero value announces that many bytes
  // while block keeps its own length, so the two can differ.
  std::optional<uint32_t> size;        // what InfoSize returns instead
  bool readFails = false;

  // What the reader asked for.
  std::string moduleAsked, sizeFile, readFile;
  uint32_t readSize = 0;
  int sizeCalls = 0;

  // The fake hands out its own address as the module handle, which lets ModulePath check that the
  // reader passes back the very handle it got here.
  platform::ModuleHandle FindModule(const char* name) override {
    moduleAsked = name;
    return moduleFound ? this : nullptr;
  }
  // Fills the buffer as GetModuleFileName does: the name is cut to leave room for the NUL, and a
  // cut shows only in the returned length. With a 260-byte buffer, a name of 259 bytes returns
  // 259, while one of 260 or more returns 260, the buffer size itself. The buffer must hold at
  // least one byte.
  uint32_t ModulePath(platform::ModuleHandle module, char* buffer, uint32_t bufferSize) override {
    EXPECT_EQ(module, this);
    const size_t n = std::min<size_t>(path.size(), bufferSize - 1);
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
    if (pathResult) return *pathResult;
    return path.size() + 1 > bufferSize ? bufferSize : static_cast<uint32_t>(path.size());
  }
  uint32_t InfoSize(const char* file) override {
    ++sizeCalls;
    sizeFile = file;
    // The announced size is larger than the block on purpose: a block of 500 bytes is announced as
    // 2064. The reader has to allocate and pass on the announced number, which the tests compare
    // with readSize.
    return size ? *size : static_cast<uint32_t>(block.size() * 4 + 64);
  }
  bool Info(const char* file, uint32_t bufferSize, void* out) override {
    readFile = file;
    readSize = bufferSize;
    if (readFails) return false;
    // Copies no more than either side holds. When the announced size is larger than the block, the
    // tail of the reader's buffer stays as the reader left it.
    std::memcpy(out, block.data(), std::min<size_t>(block.size(), bufferSize));
    return true;
  }
  bool Query(const void* buffer, const char* subBlock, void** value, uint32_t* length) override {
    return platform::QueryVersionValue(buffer, subBlock, value, length);
  }
};

// The pointer to member picks the one part to leave out of the block; the other options keep their
// defaults, so a case differs from a complete block in that part alone.
VersionBlockOptions Without(bool VersionBlockOptions::*part) {
  VersionBlockOptions options;
  options.*part = false;
  return options;
}

// The wanted values keep two outcomes apart: {0, -1} where the translation list, the strings or
// the FileVersion cannot be found, and {0, 0} where the list or the text is there but empty.
// HostVersionAccepted lets the first pass and refuses the second, so swapping them would change
// whether a host gets the warning.
TEST(ReadHostVersion, ReadsTheFileVersionOfTheFirstTranslation) {
  VersionBlockOptions otherTable;
  // The strings are filed under 0409/04B0 although the list names 0407/04E4 first. The lookup
  // therefore finds nothing, which shows that the reader does not go on to try the second
  // translation.
  otherTable.stringTableKey = "040904b0";
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    HostVersion want;
  } const cases[] = {
      {"51.180.0.0", BuildVersionBlock("51.180.0.0", {{0x0409, 0x04B0}}), {51, 180}},
      {"51.179.0.0", BuildVersionBlock("51.179.0.0", {{0x0409, 0x04B0}}), {51, 179}},
      {"50.999", BuildVersionBlock("50.999", {{0x0409, 0x04B0}}), {50, 999}},
      {"52.0", BuildVersionBlock("52.0", {{0x0409, 0x04B0}}), {52, 0}},
      {"51 without a dot", BuildVersionBlock("51", {{0x0409, 0x04B0}}), {51, 0}},
      {"first of two translations",
       BuildVersionBlock("52.1", {{0x0407, 0x04E4}, {0x0409, 0x04B0}}),
       {52, 1}},
      {"strings not under the first translation",
       BuildVersionBlock("52.1", {{0x0407, 0x04E4}, {0x0409, 0x04B0}}, {}, otherTable),
       {0, -1}},
      {"no translation list",
       BuildVersionBlock("51.179", {{0x0409, 0x04B0}}, {},
                         Without(&VersionBlockOptions::varFileInfo)),
       {0, -1}},
      {"empty translation list", BuildVersionBlock("51.180", {}), {0, 0}},
      {"no FileVersion",
       BuildVersionBlock("51.179", {{0x0409, 0x04B0}}, {},
                         Without(&VersionBlockOptions::fileVersionString)),
       {0, -1}},
      {"no strings",
       BuildVersionBlock("51.179", {{0x0409, 0x04B0}}, {},
                         Without(&VersionBlockOptions::stringFileInfo)),
       {0, -1}},
      {"empty FileVersion", BuildVersionBlock("", {{0x0409, 0x04B0}}), {0, 0}},
      {"no fixed part",
       BuildVersionBlock("53.2", {{0x0409, 0x04B0}}, {},
                         Without(&VersionBlockOptions::fixedFileInfo)),
       {53, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSource source;
    source.block = c.block;
    EXPECT_EQ(ReadHostVersion(source), c.want);
    EXPECT_EQ(source.moduleAsked, "tavtiffn.dll");
    EXPECT_EQ(source.sizeFile, source.path);
    EXPECT_EQ(source.readFile, source.path);
    // The same formula as in InfoSize: the size that was announced must reach Info unchanged.
    EXPECT_EQ(source.readSize, c.block.size() * 4 + 64);
  }
}

// The stage at which reading fails decides the result. Up to the size query it is {0, -1}; once a
// size is known and the block itself cannot be read, it is {0, 0}.
TEST(ReadHostVersion, FailuresBeforeTheBlockAreUnreadableAfterItNoVersion) {
  struct Case {
    const char* what;
    void (*arrange)(FakeSource&);
    HostVersion want;
  } const cases[] = {
      {"module not loaded", [](FakeSource& s) { s.moduleFound = false; }, {0, -1}},
      {"no file name", [](FakeSource& s) { s.pathResult = 0; }, {0, -1}},
      {"file name cut at 260 bytes",
       [](FakeSource& s) { s.path = "/" + std::string(300, 'd') + "/libtavtiffn.so"; },
       {0, -1}},
      {"no version information", [](FakeSource& s) { s.size = 0; }, {0, -1}},
      {"block cannot be read", [](FakeSource& s) { s.readFails = true; }, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSource source;
    // The block holds an old but readable version, so a failure that went unnoticed would show up
    // as {51, 179} and not pass for one of the wanted results.
    source.block = BuildVersionBlock("51.179.0.0", {{0x0409, 0x04B0}});
    c.arrange(source);
    EXPECT_EQ(ReadHostVersion(source), c.want);
  }
  FakeSource cut;
  cut.path = std::string(259, 'p');  // 259 bytes and the NUL still fit
  cut.block = BuildVersionBlock("51.179.0.0", {{0x0409, 0x04B0}});
  EXPECT_EQ(ReadHostVersion(cut), (HostVersion{51, 179}));
  // One byte more makes 260, so ModulePath returns the full buffer size and the name counts as
  // cut. The counter is cleared first because the successful read above has already asked for a
  // size.
  cut.path += 'p';
  cut.sizeCalls = 0;
  EXPECT_EQ(ReadHostVersion(cut), (HostVersion{0, -1}));
  EXPECT_EQ(cut.sizeCalls, 0) << "a cut name is not looked up";
}

TEST(ReadHostVersion, NoMemoryForTheBlockIsUnreadable) {
  FakeSource source;
  source.block = BuildVersionBlock("51.179.0.0", {{0x0409, 0x04B0}});
  platform::SetAllocFailure(1);
  const HostVersion got = ReadHostVersion(source);
  // Switched off before the checks, so that nothing after the call under test, here or in a later
  // test, runs with the failure still set. The empty readFile then shows that Info was not called
  // without a buffer.
  platform::SetAllocFailure(0);
  EXPECT_EQ(got, (HostVersion{0, -1}));
  EXPECT_TRUE(source.readFile.empty());
}

TEST(ReadHostVersion, TakesTheWholeSizeBeyond65535Bytes) {
  // Both sizes would suffer if they passed through 16 bits: 0x10000 would become 0, which reads as
  // no version information, and 0x1234C would become 0x234C.
  for (uint32_t size : {0x10000u, 0x1234Cu}) {
    FakeSource source;
    source.block = BuildVersionBlock("51.179.0.0", {{0x0409, 0x04B0}});
    source.size = size;
    EXPECT_EQ(ReadHostVersion(source), (HostVersion{51, 179})) << size;
    EXPECT_EQ(source.readSize, size);
  }
}

// Each part is built as value * 10 + (character - '0'), with no check that the character is a
// digit. In "5a.1" that gives 5 * 10 + 49 = 99. The first dot switches to the minor part, and a
// second dot, a NUL or the length ends it. The lengths mostly count the NUL, as a version query
// reports them. Values stop at the int32 limits and do not wrap: eleven nines give INT32_MAX, and
// twelve slashes, running -1, -11, -111 and so on, give INT32_MIN.
TEST(ParseFileVersion, TakesEveryCharacterButTheDotAsADigit) {
  struct Case {
    std::string text;
    uint32_t length;
    HostVersion want;
  } const cases[] = {
      {"51.180.0.0", 11, {51, 180}},
      {"51", 3, {51, 0}},
      {"51.", 4, {51, 0}},
      {".7", 3, {0, 7}},
      {"", 1, {0, 0}},
      {"1.2.3", 6, {1, 2}},
      {"51..3", 6, {51, 0}},
      {"5a.1", 5, {99, 1}},                             // 'a' counts 49
      {"51,180", 7, {51 * 10000 - 4 * 1000 + 180, 0}},  // ',' counts -4
      {"51.180", 4, {51, 1}},                           // read no further than the length
      {std::string("51\0.9", 5), 5, {51, 0}},
      {"99999999999.1", 14, {INT32_MAX, 1}},
      {"1.////////////", 15, {1, INT32_MIN}},  // '/' counts -1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver::ParseFileVersion(c.text.c_str(), c.length), c.want) << c.text;
  }
}

// The major number decides first, and the minor counts only when the major is 51: {INT32_MAX, -5}
// passes in spite of its minor, and {-3, 200} gains nothing from its own. Only the exact pair {0,
// -1} means unreadable, so {51, -1} is judged as an ordinary old version.
TEST(HostVersionAccepted, From51Point180OnAndWhenUnreadable) {
  struct Case {
    HostVersion version;
    bool accepted;
  } const cases[] = {
      {{51, 180}, true}, {{51, 181}, true},  {{52, 0}, true},    {{INT32_MAX, -5}, true},
      {{0, -1}, true},   {{51, 179}, false}, {{50, 999}, false}, {{51, 0}, false},
      {{0, 0}, false},   {{51, -1}, false},  {{-3, 200}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver::HostVersionAccepted(c.version), c.accepted)
        << c.version.major << "." << c.version.minor;
  }
}

// The untranslated message with the given phrase in it. The tests that compare with it create
// their warning for "Paintbrush (*.PCX)".
std::string Expected(const std::string& phrase) { return VersionWarningText(phrase); }

class VersionWarningTest : public ::testing::Test {
 protected:
  // Registered translations outlive the test that made them, so the table is emptied on both
  // sides: before, against leftovers from elsewhere, and after, so that none reach other tests.
  void SetUp() override { LocClear(); }
  void TearDown() override { LocClear(); }
};

// Only {0, 0} gets the wording without numbers. The pair of INT32_MIN gives the longest
// untranslated phrase, 34 bytes, which still fits the 39 that the phrase area holds.
TEST_F(VersionWarningTest, SaysWhichVersionWasFound) {
  struct Case {
    HostVersion version;
    const char* phrase;
  } const cases[] = {{{51, 179}, "is version 51.179"},
                     {{50, 999}, "is version 50.999"},
                     {{51, 0}, "is version 51.0"},
                     {{0, 0}, "has no version information"},
                     {{INT32_MIN, INT32_MIN}, "is version -2147483648.-2147483648"}};
  for (const Case& c : cases) {
    const driver::VersionWarning warning("Paintbrush (*.PCX)", c.version);
    EXPECT_STREQ(warning.phrase, c.phrase);
    EXPECT_EQ(std::string(warning.message), Expected(c.phrase));
    EXPECT_STREQ(warning.caption.c_str(), "Can't load file driver");
  }
}

TEST_F(VersionWarningTest, UsesTheTranslations) {
  ASSERT_EQ(LocRegister("Can't load file driver", "Dateitreiber fehlt"), 0);
  ASSERT_EQ(LocRegister("Couldn't load file driver for %s files.", "Treiber fuer %s fehlt."), 0);
  ASSERT_EQ(
      LocRegister("It requires a TAVTIFF library of version %d.%d or newer.", "Ab TAVTIFF %d.%d."),
      0);
  ASSERT_EQ(LocRegister("The loaded version of TAVTIFF %s.", "TAVTIFF %s."), 0);
  ASSERT_EQ(LocRegister("is version %d.%d", "hat Version %d.%d"), 0);
  ASSERT_EQ(
      LocRegister("You may receive this warning for other file drivers also.", "Auch andere."), 0);
  // The message is four translated lines joined by newlines. The phrase is translated on its own
  // and then put into the line about the loaded version, while 51.180 is the required version and
  // not the one found.
  const driver::VersionWarning warning("Pinsel (*.PCX)", {51, 179});
  EXPECT_STREQ(warning.caption.c_str(), "Dateitreiber fehlt");
  EXPECT_STREQ(warning.message,
               "Treiber fuer Pinsel (*.PCX) fehlt.\nAb TAVTIFF 51.180.\nTAVTIFF hat Version "
               "51.179.\nAuch andere.");
  // This phrase takes no values but still goes through formatting, so a translator has to write a
  // percent sign as %%, and it comes out single.
  ASSERT_EQ(LocRegister("has no version information", "ohne Version, 100%% sicher"), 0);
  const driver::VersionWarning none("Pinsel (*.PCX)", {0, 0});
  EXPECT_STREQ(none.phrase, "ohne Version, 100% sicher");
}

// A translation is used as a format string, so one that asks for other arguments than two ints
// would read values that were not passed. Wrong types, too few or too many values, a width and a
// lone % at the end each make that line fall back to English.
TEST_F(VersionWarningTest, TranslationsThatDoNotTakeTheValuesAreNotUsed) {
  for (const char* wrong :
       {"Ab TAVTIFF %s.", "Ab TAVTIFF %d.", "Ab %d.%d.%d", "Ab %x.%d", "Ab %5d.%d", "Ab %d.%d %"}) {
    SCOPED_TRACE(wrong);
    ASSERT_EQ(LocRegister("It requires a TAVTIFF library of version %d.%d or newer.", wrong), 0);
    const driver::VersionWarning warning("Paintbrush (*.PCX)", {51, 179});
    EXPECT_EQ(std::string(warning.message), Expected("is version 51.179"));
  }
  // %i takes an int just as %d does, so it is accepted. The same key has been registered several
  // times by now, and the latest text is the one used.
  ASSERT_EQ(LocRegister("It requires a TAVTIFF library of version %d.%d or newer.", "Ab %i.%d."),
            0);
  const driver::VersionWarning warning("Paintbrush (*.PCX)", {51, 179});
  EXPECT_NE(std::string(warning.message).find("\nAb 51.180.\n"), std::string::npos)
      << warning.message;
}

TEST_F(VersionWarningTest, LongTranslationsAreCutInsideTheirAreas) {
  // The message area holds 259 bytes and the NUL.
  ASSERT_EQ(LocRegister("Couldn't load file driver for %s files.",
                        (std::string(250, 'x') + " %s files.").c_str()),
            0);
  {
    const driver::VersionWarning warning("Paintbrush (*.PCX)", {51, 179});
    // 250 letters, a space and the first 8 letters of the name make 259. The later lines of the
    // message no longer fit and are dropped.
    EXPECT_EQ(std::string(warning.message), std::string(250, 'x') + " Paintbru");
  }
  // A long name alone fills the area.
  LocClear();
  const std::string longName(400, 'n');
  {
    const driver::VersionWarning warning(longName.c_str(), {51, 179});
    // The English text before the name is 30 bytes long, which leaves 229 for the name.
    EXPECT_EQ(std::string(warning.message),
              "Couldn't load file driver for " + std::string(229, 'n'));
  }
  // The phrase area holds 39 bytes and the NUL.
  ASSERT_EQ(LocRegister("is version %d.%d", (std::string(30, 'v') + " %d.%d").c_str()), 0);
  {
    const driver::VersionWarning warning("Paintbrush (*.PCX)", {51, 179});
    EXPECT_EQ(std::string(warning.phrase), std::string(30, 'v') + " 51.179");
    EXPECT_EQ(std::string(warning.message), Expected(std::string(30, 'v') + " 51.179"));
  }
  ASSERT_EQ(LocRegister("is version %d.%d", (std::string(36, 'v') + " %d.%d").c_str()), 0);
  {
    const driver::VersionWarning warning("Paintbrush (*.PCX)", {51, 179});
    // 36 letters and " 51" make 39, so ".179" is lost. The message then carries the phrase as it
    // was cut, with its own later lines intact.
    EXPECT_EQ(std::string(warning.phrase), std::string(36, 'v') + " 51");
    EXPECT_EQ(std::string(warning.message), Expected(std::string(36, 'v') + " 51"));
  }
  // The caption has no area of its own to outgrow.
  ASSERT_EQ(LocRegister("Can't load file driver", std::string(1000, 'c').c_str()), 0);
  const driver::VersionWarning warning("Paintbrush (*.PCX)", {51, 179});
  EXPECT_EQ(std::string(warning.caption.c_str()), std::string(1000, 'c'));
}

#ifndef _WIN32
// The cut falls back to the last whole character. With 258 bytes before it, the two-byte character
// would end at 260, so it is dropped and one byte stays unused; with 257 it ends exactly at 259
// and is kept, and only the name is lost.
TEST_F(VersionWarningTest, ACutKeepsUtf8CharactersWhole) {
  // 258 bytes, then a two-byte character of which one byte would fit.
  ASSERT_EQ(LocRegister("Couldn't load file driver for %s files.",
                        (std::string(258, 'a') + "\xc3\xa4%s").c_str()),
            0);
  const driver::VersionWarning warning("x", {51, 179});
  EXPECT_EQ(std::string(warning.message), std::string(258, 'a'));
  ASSERT_EQ(LocRegister("Couldn't load file driver for %s files.",
                        (std::string(257, 'a') + "\xc3\xa4%s").c_str()),
            0);
  const driver::VersionWarning fits("x", {51, 179});
  EXPECT_EQ(std::string(fits.message), std::string(257, 'a') + "\xc3\xa4");
}
#endif

// The translation is registered before the failure is set, so the failure meets Localize and not
// the registration. The caller then gets the English text it passed in, and never a null or empty
// string.
TEST_F(VersionWarningTest, LocalizeFallsBackToTheTextWithoutMemory) {
  ASSERT_EQ(LocRegister("Can't load file driver", "Fehler"), 0);
  EXPECT_STREQ(driver::Localize("Can't load file driver").c_str(), "Fehler");
  EXPECT_STREQ(driver::Localize("not translated").c_str(), "not translated");
  platform::SetAllocFailure(1);
  const driver::LocalizedText failed = driver::Localize("Can't load file driver");
  platform::SetAllocFailure(0);
  EXPECT_STREQ(failed.c_str(), "Can't load file driver");
}

}  // namespace
}  // namespace tavpcx::test
