// Version information: blocks from the builder answer the three queries of
// the host version check on both targets (on Windows through the system's
// own VerQueryValueA, which validates the builder's layout), files carry
// them, and hostile blocks and files fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/platform.h"
#include "platform/version_block.h"
#include "platform_test_util.h"
#include "support/temp_files.h"

namespace tavpcx::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kRoot = "\\";
constexpr const char* kTranslation = "\\VarFileInfo\\Translation";
// The middle key is the language and the code page as eight hex digits: 0x0409 and 0x04B0 give
// "040904b0".
constexpr const char* kFileVersion = "\\StringFileInfo\\040904b0\\FileVersion";

// A block in a buffer with the room that the query functions use for ANSI
// copies of strings, as the buffer of FileVersionInfo has.
Bytes QueryBuffer(const Bytes& block) {
  Bytes buffer(block);
  // The block stays at the front and zeros follow it: a block of 100 bytes gets a buffer of 464.
  buffer.resize(block.size() * 4 + 64, 0);
  return buffer;
}

// The length is kept as the query reported it, apart from the copied bytes, because the two differ
// for text: the length counts the terminator and the bytes do not.
struct Answer {
  bool found = false;
  uint32_t length = 0;
  Bytes bytes;  // the value's bytes: length of them, or for text up to the NUL
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// The caller has to say whether the value is text, since that decides where copying stops: at the
// NUL for text, after the reported length for binary data. The buffer is not const because the
// query may write ANSI copies of strings into its spare room. A value that is found but has a null
// pointer leaves the bytes empty.
Answer Query(Bytes& buffer, const char* path, bool text) {
  Answer answer;
  void* value = nullptr;
  answer.found = QueryVersionValue(buffer.data(), path, &value, &answer.length);
  if (answer.found && value != nullptr) {
    const auto* p = static_cast<const uint8_t*>(value);
    if (text) {
      answer.bytes.assign(p, p + std::strlen(reinterpret_cast<const char*>(p)));
    } else {
      answer.bytes.assign(p, p + answer.length);
    }
  }
  return answer;
}

// Reads four bytes, lowest first, so BD 04 EF FE becomes 0xFEEF04BD. The top byte is widened
// before its shift, because shifting it as an int could reach the sign bit. There is no range
// check: the caller makes sure that at + 3 lies inside.
uint32_t Dword(const Bytes& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
}

Bytes StandardBlock() {
  return BuildVersionBlock("51.180.7.9", {{0x0409, 0x04B0}}, {{"ProductName", "Test Product"}});
}

TEST(VersionBlockTest, BuilderLaysOutTheRootAsVsVersionInfo) {
  const Bytes block = StandardBlock();
  // 92 is the 40 bytes up to the value plus the 52 bytes of the value itself, so the fixed offsets
  // read below are all inside the block.
  ASSERT_GE(block.size(), 92u);
  EXPECT_EQ(block[0] | block[1] << 8, static_cast<int>(block.size()));  // wLength
  EXPECT_EQ(block[2] | block[3] << 8, 52);                              // wValueLength
  EXPECT_EQ(block[4] | block[5] << 8, 0);                               // wType: binary
  std::u16string key;
  // The key starts after three 16-bit fields, at byte 6, and runs in 16-bit units up to a zero
  // unit.
  for (size_t at = 6; block[at] | block[at + 1]; at += 2)
    key += char16_t(block[at] | block[at + 1] << 8);
  EXPECT_EQ(key, u"VS_VERSION_INFO");
  // The key and its NUL end at 38; the value starts at the next 32-bit boundary.
  EXPECT_EQ(Dword(block, 40), 0xFEEF04BDu);
  // The version's four parts are packed in pairs of 16 bits, the first part of each pair in the
  // high half: 51 is 0x33 and 180 is 0xB4.
  EXPECT_EQ(Dword(block, 48), 0x003300B4u);  // 51.180
  EXPECT_EQ(Dword(block, 52), 0x00070009u);  // 7.9
}

TEST(VersionBlockTest, StandardBlockAnswersTheQueriesOfTheVersionCheck) {
  Bytes buffer = QueryBuffer(StandardBlock());
  const Answer root = Query(buffer, kRoot, false);
  ASSERT_TRUE(root.found);
  ASSERT_EQ(root.length, 52u);
  EXPECT_EQ(Dword(root.bytes, 0), 0xFEEF04BDu);
  // Offset 8 within the value is offset 48 of the block, where the builder test finds the same
  // number.
  EXPECT_EQ(Dword(root.bytes, 8), 0x003300B4u);

  const Answer translation = Query(buffer, kTranslation, false);
  ASSERT_TRUE(translation.found);
  // Language first, then code page, each stored with its low byte first.
  EXPECT_EQ(translation.bytes, (Bytes{0x09, 0x04, 0xB0, 0x04}));

  struct Case {
    const char* path;
    const char* text;
  } texts[] = {
      {kFileVersion, "51.180.7.9"},
      {"\\STRINGFILEINFO\\040904B0\\fileversion", "51.180.7.9"},  // keys ignore case
      {"\\StringFileInfo\\040904b0\\ProductName", "Test Product"},
      {"StringFileInfo\\040904b0\\ProductName",
       "Test Product"},  // the leading backslash is optional
  };
  for (const Case& c : texts) {
    const Answer answer = Query(buffer, c.path, true);
    ASSERT_TRUE(answer.found) << c.path;
    EXPECT_EQ(answer.text(), c.text) << c.path;
    // Characters, the terminator included.
    EXPECT_EQ(answer.length, std::strlen(c.text) + 1) << c.path;
  }
  // Each of these misses by one step: an absent string, a table for another language, a key one
  // letter too long, and an unknown node. "Translations" makes sure that matching the start of a
  // key is not enough.
  for (const char* missing :
       {"\\StringFileInfo\\040904b0\\Comments", "\\StringFileInfo\\040704b0\\FileVersion",
        "\\VarFileInfo\\Translations", "\\NoSuchNode"}) {
    void* value = nullptr;
    uint32_t length = 99;
    SetLastError(0);
    EXPECT_FALSE(QueryVersionValue(buffer.data(), missing, &value, &length)) << missing;
    EXPECT_EQ(GetLastError(), kErrResourceTypeNotFound) << missing;
  }
}

TEST(VersionBlockTest, OddBlocksAnswerAsTheirLayoutSays) {
  // Each option object switches off one part of the block, so every case below lacks exactly that
  // part.
  VersionBlockOptions noStrings, noFileVersion, noVar;
  noStrings.stringFileInfo = false;
  noFileVersion.fileVersionString = false;
  noVar.varFileInfo = false;
  // A missing node and an empty one are different answers. Without translations the Translation
  // value is still found, with length 0, while without VarFileInfo it is not found at all. The
  // first case also shows that the builder names its string table 040904b0 when it is given no
  // translation to name it after.
  struct Case {
    const char* what;
    Bytes block;
    bool translationFound;
    Bytes translation;
    bool fileVersionFound;
    std::string fileVersion;
  } cases[] = {
      {"no translations", BuildVersionBlock("51.180", {}), true, {}, true, "51.180"},
      {"empty FileVersion",
       BuildVersionBlock("", {{0x0409, 0x04B0}}),
       true,
       {0x09, 0x04, 0xB0, 0x04},
       true,
       ""},
      {"two translations",
       BuildVersionBlock("52.0", {{0x0409, 0x04B0}, {0x0407, 0x04E4}}),
       true,
       {0x09, 0x04, 0xB0, 0x04, 0x07, 0x04, 0xE4, 0x04},
       true,
       "52.0"},
      {"no StringFileInfo",
       BuildVersionBlock("51.180", {{0x0409, 0x04B0}}, {}, noStrings),
       true,
       {0x09, 0x04, 0xB0, 0x04},
       false,
       ""},
      {"no FileVersion string",
       BuildVersionBlock("51.180", {{0x0409, 0x04B0}}, {{"ProductName", "p"}}, noFileVersion),
       true,
       {0x09, 0x04, 0xB0, 0x04},
       false,
       ""},
      {"no VarFileInfo",
       BuildVersionBlock("51.180", {{0x0409, 0x04B0}}, {}, noVar),
       false,
       {},
       true,
       "51.180"},
  };
  for (const Case& c : cases) {
    Bytes buffer = QueryBuffer(c.block);
    const Answer translation = Query(buffer, kTranslation, false);
    EXPECT_EQ(translation.found, c.translationFound) << c.what;
    // What a failed query leaves in the length and the bytes is not compared.
    if (c.translationFound) {
      EXPECT_EQ(translation.bytes, c.translation) << c.what;
      EXPECT_EQ(translation.length, c.translation.size()) << c.what;
    }
    const Answer fileVersion = Query(buffer, kFileVersion, true);
    EXPECT_EQ(fileVersion.found, c.fileVersionFound) << c.what;
    if (c.fileVersionFound) {
      EXPECT_EQ(fileVersion.text(), c.fileVersion) << c.what;
      // An empty version string still has length 1, for its terminator.
      EXPECT_EQ(fileVersion.length, c.fileVersion.size() + 1) << c.what;
    }
  }
}

TEST(VersionBlockTest, StringTableKeyFollowsTheFirstTranslation) {
  // The strings go under the first translation only, so 0x0407 with 0x04E4 gives the table
  // "040704e4". The second translation is listed but has no table, and the query for 040904b0
  // fails.
  Bytes buffer = QueryBuffer(BuildVersionBlock("7.3.0.1", {{0x0407, 0x04E4}, {0x0409, 0x04B0}}));
  EXPECT_EQ(Query(buffer, "\\StringFileInfo\\040704e4\\FileVersion", true).text(), "7.3.0.1");
  EXPECT_FALSE(Query(buffer, kFileVersion, true).found);
}

TEST(VersionBlockTest, StringsComeOutInTheAnsiCodePage) {
#ifdef _WIN32
  if (::GetACP() != 1252) GTEST_SKIP() << "an ANSI code page the test does not know";
  // The literal is split because a hex escape takes every hex digit that follows: "\xDFe" would be
  // read as one escape and not as a byte and the letter e.
  const std::string expected =
      "Gr\xFC\xDF"
      "e";
#else
  const std::string expected =
      "Gr\xC3\xBC\xC3\x9F"
      "e";
#endif
  // The builder takes its strings as UTF-8 on both targets, while the query answers in the ANSI
  // code page.
  Bytes buffer = QueryBuffer(BuildVersionBlock("1.0", {{0x0409, 0x04B0}},
                                               {{"Comments",
                                                 "Gr\xC3\xBC\xC3\x9F"
                                                 "e"}}));
  const Answer answer = Query(buffer, "\\StringFileInfo\\040904b0\\Comments", true);
  ASSERT_TRUE(answer.found);
  EXPECT_EQ(answer.text(), expected);
  // The length counts bytes of the converted text, not letters. The five letters take 7 bytes in
  // UTF-8 and report 8; in code page 1252 they take 5 and report 6.
  EXPECT_EQ(answer.length, expected.size() + 1);
}

TEST(VersionBlockTest, BuilderRefusesWhatTheLayoutCannotHold) {
  // 40000 characters need 80000 bytes as 16-bit units, more than the 65535 that a node's 16-bit
  // length can state.
  EXPECT_THROW(BuildVersionBlock("1.0", {}, {{"Big", std::string(40000, 'x')}}), std::length_error);
  // 0xC3 opens a two-byte UTF-8 sequence that never gets its second byte, so the version text is
  // malformed.
  EXPECT_THROW(BuildVersionBlock("1.0\xC3", {}), std::invalid_argument);
}

// ---- Version information of files ------------------------------------------

struct FileAnswers {
  // Stays 0 when the file has no version information to offer; the other members then keep their
  // defaults.
  uint32_t size = 0;
  bool read = false;
  Answer translation, fileVersion;
};

// Goes through the calls in the order a caller needs: ask for the size, fill a buffer of that
// size, read the translations, then look up FileVersion in the table named by the first
// translation. It stops at the first step that fails, so the caller can tell from size and read
// how far it came.
FileAnswers ReadVersionOf(const fs::path& file) {
  FileAnswers answers;
  const std::string name = file.string();
  answers.size = FileVersionInfoSize(name.c_str());
  if (answers.size == 0) return answers;
  Bytes buffer(answers.size);
  answers.read = FileVersionInfo(name.c_str(), answers.size, buffer.data());
  if (!answers.read) return answers;
  answers.translation = Query(buffer, kTranslation, false);
  // Stays zero when the file lists no full translation; the path then asks for table 00000000.
  uint8_t lang[4] = {};
  if (answers.translation.bytes.size() >= 4) std::memcpy(lang, answers.translation.bytes.data(), 4);
  char path[64];
  // The bytes 09 04 B0 04 combine to 0x0409 and 0x04B0, which print as "040904b0".
  std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\FileVersion",
                lang[0] | lang[1] << 8, lang[2] | lang[3] << 8);
  answers.fileVersion = Query(buffer, path, true);
  return answers;
}

TEST(FileVersionTest, TheTestModuleCarriesItsBlock) {
  const FileAnswers answers = ReadVersionOf(test::TestModulePath());
  ASSERT_GT(answers.size, 0u) << GetLastError();
  ASSERT_TRUE(answers.read);
  EXPECT_EQ(answers.translation.bytes, (Bytes{0x09, 0x04, 0xB0, 0x04}));
  EXPECT_EQ(answers.fileVersion.text(), "51.180.7.9");
}

TEST(FileVersionTest, AFileWithABuilderBlockAnswersWithIt) {
  test::TempDir dir;
  const fs::path file = dir.File("versioned.dll");
  const Bytes block = BuildVersionBlock("7.3.0.1", {{0x0407, 0x04E4}}, {{"ProductName", "Seven"}});
  ASSERT_TRUE(test::WriteModuleWithVersionBlock(file, block));
  const FileAnswers answers = ReadVersionOf(file);
  // The size asked for is larger than the block, because the buffer also has to hold the ANSI
  // copies of its strings.
  ASSERT_GT(answers.size, block.size()) << GetLastError();
  ASSERT_TRUE(answers.read);
  EXPECT_EQ(answers.translation.bytes, (Bytes{0x07, 0x04, 0xE4, 0x04}));
  EXPECT_EQ(answers.fileVersion.text(), "7.3.0.1");
  EXPECT_EQ(answers.fileVersion.length, 8u);
}

TEST(FileVersionTest, AFileWithoutVersionInformationSaysSo) {
  char program[1024] = {};
  // The test program itself serves as a valid file that carries no version block.
  ASSERT_GT(GetModuleFilePath(nullptr, program, sizeof program), 0u);
  SetLastError(0);
  EXPECT_EQ(FileVersionInfoSize(program), 0u);
#ifdef _WIN32
  // The test program has no resources at all.
  EXPECT_EQ(GetLastError(), kErrResourceDataNotFound);
#else
  // An ELF file without the section: no block of that type.
  EXPECT_EQ(GetLastError(), kErrResourceTypeNotFound);
#endif
}

TEST(FileVersionTest, MissingFileSaysFileNotFound) {
  test::TempDir dir;
  SetLastError(0);
  EXPECT_EQ(FileVersionInfoSize(dir.File("absent.dll").string().c_str()), 0u);
  EXPECT_EQ(GetLastError(), kErrFileNotFound);
}

// ---- The ELF reader and hostile blocks (our own parser) ---------------------

#ifndef _WIN32

class ElfVersionTest : public ::testing::Test {
 protected:
  // Numbers the files f1.so, f2.so and so on, so that no case reads or overwrites the file of
  // another within the same test.
  fs::path Write(const Bytes& bytes) {
    return dir.Write("f" + std::to_string(++count) + ".so", bytes);
  }
  test::TempDir dir;
  int count = 0;
};

TEST_F(ElfVersionTest, SectionIsFoundInEveryElfShapeAndRefusedOtherwise) {
  using test::ElfOptions;
  using test::MakeElf;
  const Bytes block = StandardBlock();
  // Another section stands in front, so the block has to be found by name and not by position.
  const Bytes good64 = MakeElf({{".text", {1, 2, 3}}, {".tavversion", block}});
  Bytes cutHeaders = good64;
  // The section headers end the file, so losing 10 bytes cuts into the last of them, the one for
  // the name table.
  cutHeaders.resize(good64.size() - 10);
  Bytes pastEnd = MakeElf({{".tavversion", block}});
  pastEnd.resize(pastEnd.size() + 0);
  // The error tells two kinds of failure apart. A file that can be read but has no usable block
  // gives kErrResourceTypeNotFound: a name one letter short, a section of type 8 without bytes in
  // the file, or 4 bytes where a node's three fields need 6. A file that cannot be read as a
  // little-endian ELF gives kErrResourceDataNotFound.
  struct Case {
    const char* what;
    Bytes file;
    uint32_t error;  // 0: the block is found
  } cases[] = {
      {"ELF64", good64, 0},
      {"ELF32", MakeElf({{".tavversion", block}, {".data", {9}}}, ElfOptions{false, false, false}),
       0},
      {"counts in section 0", MakeElf({{".tavversion", block}}, ElfOptions{true, false, true}), 0},
      {"ELF32, counts in section 0",
       MakeElf({{".tavversion", block}}, ElfOptions{false, false, true}), 0},
      {"no such section", MakeElf({{".text", {1}}, {".tavversio", block}}),
       kErrResourceTypeNotFound},
      {"section without contents", MakeElf({{".tavversion", block, 8}}), kErrResourceTypeNotFound},
      {"section shorter than a node", MakeElf({{".tavversion", {6, 0, 0, 0}}}),
       kErrResourceTypeNotFound},
      {"big-endian", MakeElf({{".tavversion", block}}, ElfOptions{true, true, false}),
       kErrResourceDataNotFound},
      {"section headers cut off", cutHeaders, kErrResourceDataNotFound},
      {"not ELF", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, kErrResourceDataNotFound},
      {"empty file", Bytes{}, kErrResourceDataNotFound},
      {"bare ELF magic", Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       kErrResourceDataNotFound},
  };
  for (const Case& c : cases) {
    const fs::path file = Write(c.file);
    SetLastError(0);
    const uint32_t size = FileVersionInfoSize(file.c_str());
    if (c.error == 0) {
      ASSERT_GT(size, block.size()) << c.what;
      Bytes buffer(size);
      ASSERT_TRUE(FileVersionInfo(file.c_str(), size, buffer.data())) << c.what;
      // The section's bytes have to arrive unchanged at the front of the buffer; the check runs
      // before the query, which may write to the buffer.
      EXPECT_TRUE(std::equal(block.begin(), block.end(), buffer.begin())) << c.what;
      EXPECT_EQ(Query(buffer, kFileVersion, true).text(), "51.180.7.9") << c.what;
    } else {
      EXPECT_EQ(size, 0u) << c.what;
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
  }
}

TEST_F(ElfVersionTest, SectionPointingPastTheFileIsRefused) {
  Bytes file = test::MakeElf({{".tavversion", StandardBlock()}});
  // Section 1's offset (ELF64 section headers follow the names) made huge.
  const size_t shoff = file[40] | file[41] << 8 | file[42] << 16;
  // Skips the null section's 64-byte header, then 24 bytes to the offset field. Setting its fourth
  // byte to 0x7F makes the offset at least 0x7F000000, far past the end of this small file.
  file[shoff + 64 + 24 + 3] = 0x7F;
  SetLastError(0);
  EXPECT_EQ(FileVersionInfoSize(Write(file).c_str()), 0u);
  EXPECT_EQ(GetLastError(), kErrResourceDataNotFound);
}

// Every answer must lie inside the buffer that FileVersionInfo filled; the
// sanitizer build also sees every byte read or written.
void ExpectQueriesStayInside(const fs::path& file, const std::string& what) {
  const uint32_t size = FileVersionInfoSize(file.c_str());
  // Refusing a damaged file is a fine result. Only a file that is accepted has its answers
  // checked.
  if (size == 0) return;
  Bytes buffer(size);
  if (!FileVersionInfo(file.c_str(), size, buffer.data())) return;
  const uint8_t* begin = buffer.data();
  const uint8_t* end = begin + buffer.size();
  for (const char* path :
       {kRoot, kTranslation, kFileVersion, "\\StringFileInfo", "\\StringFileInfo\\040904b0",
        "\\StringFileInfo\\040904b0\\ProductName", "\\VarFileInfo", "", "\\\\x\\\\"}) {
    void* value = nullptr;
    uint32_t length = 0;
    if (!QueryVersionValue(buffer.data(), path, &value, &length)) continue;
    const auto* p = static_cast<const uint8_t*>(value);
    // The length is compared with the room left after p, because adding it to p first could run
    // past the buffer. A value at the very end is allowed if it is empty. A failed ASSERT leaves
    // only this helper, so the loop in the calling test goes on.
    ASSERT_TRUE(p >= begin && p <= end && length <= static_cast<size_t>(end - p))
        << what << " " << path;
  }
}

TEST_F(ElfVersionTest, TruncatedBlocksFailCleanly) {
  const Bytes block = StandardBlock();
  // 6 bytes are the three 16-bit fields that open a node, the least that can count as one. From
  // there every length short of the whole block is tried.
  for (size_t cut = 6; cut < block.size(); ++cut) {
    // The block still claims its full length; the section is shorter.
    Bytes part(block.begin(), block.begin() + cut);
    const fs::path file = Write(test::MakeElf({{".tavversion", part}}));
    ExpectQueriesStayInside(file, "cut at " + std::to_string(cut));
    const FileAnswers answers = ReadVersionOf(file);
    // A cut block may lose its version string, but if the string is reported it has to be whole; a
    // shortened version would pass for a different one.
    if (answers.fileVersion.found) {
      EXPECT_EQ(answers.fileVersion.text(), "51.180.7.9");
    }
  }
}

TEST_F(ElfVersionTest, DamagedAndRandomBlocksFailCleanly) {
  const Bytes block = StandardBlock();
  // The seed is fixed and the generator's sequence is set by the C++ standard, so every run
  // damages the same bytes and a round named in a failure can be repeated.
  std::mt19937 random(20240607);
  for (int round = 0; round < 400; ++round) {
    Bytes damaged = block;
    // Between 1 and 6 changes. The same byte may be picked twice.
    const int flips = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < flips; ++i) {
      const size_t at = random() % damaged.size();
      // Lengths and types matter most: favour small values and 0xFF.
      const uint32_t kind = random() % 3;
      // One kind in three writes any byte, one writes 0 to 7, and one writes 0xFF.
      damaged[at] = kind == 0   ? static_cast<uint8_t>(random())
                    : kind == 1 ? static_cast<uint8_t>(random() % 8)
                                : 0xFF;
    }
    ExpectQueriesStayInside(Write(test::MakeElf({{".tavversion", damaged}})),
                            "damaged round " + std::to_string(round));
  }
  for (int round = 0; round < 200; ++round) {
    // Between 6 and 305 bytes, so there is always room for a node's three fields.
    Bytes garbage(6 + random() % 300);
    for (uint8_t& b : garbage)
      b = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 16);
    // Every second round gets a truthful total length, low byte first, so that the parser can get
    // past that field and into the random rest. 300 bytes, 0x012C, are stored as 2C 01.
    if (round % 2 == 0) {
      garbage[0] = static_cast<uint8_t>(garbage.size());
      garbage[1] = static_cast<uint8_t>(garbage.size() >> 8);
    }
    ExpectQueriesStayInside(Write(test::MakeElf({{".tavversion", garbage}})),
                            "garbage round " + std::to_string(round));
  }
}

TEST_F(ElfVersionTest, SmallerBufferTakesAShorterBlockWithRoomForItsStrings) {
  const Bytes block = StandardBlock();
  const fs::path file = Write(test::MakeElf({{".tavversion", block}}));
  const uint32_t full = FileVersionInfoSize(file.c_str());
  ASSERT_GT(full, 0u);
  // One byte short of the full size, half of it, and two very small sizes. Both outcomes are
  // accepted: a refusal with kErrInsufficientBuffer, or a shortened block whose answers all stay
  // inside the smaller buffer.
  for (uint32_t size : {full - 1, full / 2, 64u, 20u}) {
    Bytes buffer(size);
    if (!FileVersionInfo(file.c_str(), size, buffer.data())) {
      EXPECT_EQ(GetLastError(), kErrInsufficientBuffer);
      continue;
    }
    // The stored length never promises more than the buffer can hold.
    EXPECT_LT(static_cast<uint32_t>(buffer[0] | buffer[1] << 8), size);
    ExpectQueriesStayInside(file, "buffer of " + std::to_string(size));
    // Repeats the bounds check on this very buffer, since the helper above asks for the full size
    // and fills a buffer of its own.
    for (const char* path : {kRoot, kTranslation, kFileVersion}) {
      void* value = nullptr;
      uint32_t length = 0;
      if (QueryVersionValue(buffer.data(), path, &value, &length)) {
        const auto* p = static_cast<const uint8_t*>(value);
        EXPECT_LE(p + length, buffer.data() + buffer.size()) << size << " " << path;
      }
    }
  }
  SetLastError(0);
  // 8 bytes are too few for any usable block, so here a refusal is required. The temporary buffer
  // lives until the end of the whole expression, long enough for the call.
  EXPECT_FALSE(FileVersionInfo(file.c_str(), 8, Bytes(8).data()));
  EXPECT_EQ(GetLastError(), kErrInsufficientBuffer);
}

#endif  // !_WIN32

}  // namespace
}  // namespace tavpcx::platform
