// Runs in a process of its own, in a folder of its own, beside one stand-in
// for the RAM-stream library (or none): the registry of RAM-stream libraries
// is process-wide and remembers, so each situation needs a fresh process.
// The scenario is chosen at build time (TAV_RAM_PROBE_<name>).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "io/file_stream.h"
#include "io/name_convert.h"
#include "io/stream_rec.h"
#include "platform/platform.h"

namespace tavpcx::test {
namespace {

using namespace tavpcx::io;
namespace fs = std::filesystem;

#if defined(_WIN32)
const char* const kLibraryFile = "tavramn.dll";
#else
const char* const kLibraryFile = "libtavramn.so";
#endif

int64_t FileSize(const char* path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// A "mem:" name that no library serves is an ordinary file name: it behaves
// in FileCreate, FileOpen and FileRemove exactly as the file system treats
// the name (POSIX takes it; Windows may refuse the colon).
void ExpectPlainFileName(const std::u16string& name) {
  using namespace platform;
  const FileHandle direct =
      CreateFileHandle(name.c_str(), kAccessRead | kAccessWrite, 3, kCreateAlways, kAttrNormal);
  const bool fileSystemTakesIt = direct != kInvalidFile;
  if (fileSystemTakesIt) {
    CloseFile(direct);
    DeleteFileByName(name.c_str());
  }
  const int32_t created = FileCreate(name.c_str(), 0, 0, 0, 0);
  if (!fileSystemTakesIt) {
    EXPECT_EQ(created, TAV_E_CANNOT_CREATE);
    EXPECT_EQ(FileOpen(name.c_str(), 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
    EXPECT_LT(FileRemove(name.c_str(), 0), 0);
    return;
  }
  ASSERT_GT(created, 0);
  EXPECT_EQ(FileWrite(created, "plain", 5), 0);
  EXPECT_EQ(FileClose(created), 0);
  // The bytes are in a file of that name.
  const FileHandle check =
      CreateFileHandle(name.c_str(), kAccessRead, 3, kOpenExisting, kAttrNormal);
  ASSERT_NE(check, kInvalidFile);
  char buffer[8] = {};
  uint32_t got = 0;
  EXPECT_TRUE(ReadFile(check, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "plain");
  CloseFile(check);

  const int32_t opened = FileOpen(name.c_str(), 0, 0, 0, 0);
  ASSERT_GT(opened, 0);
  EXPECT_EQ(FileRead(opened, buffer, sizeof buffer), 5);
  EXPECT_EQ(FileClose(opened), 0);
  EXPECT_EQ(FileRemove(name.c_str(), 0), 0);
  EXPECT_EQ(FileOpen(name.c_str(), 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
}

#if defined(TAV_RAM_PROBE_version2)

TEST(RamLibraryProbe, TableOfVersion2IsRefusedUnloadedAndNeverAskedAgain) {
  ASSERT_GT(FileSize(kLibraryFile), 0) << "the stand-in library must be beside the program";
  std::remove("fake_tavramn_calls.txt");
  ExpectPlainFileName(u"mem:probe-v2.bin");
  ExpectPlainFileName(u"mem:probe-v2-again.bin");
  EXPECT_EQ(FileOpen(u"mem:other", 0, 0, 0, 2), TAV_E_CANNOT_OPEN);
  // Asked for its table exactly once (through the older export name), then
  // unloaded for good.
  EXPECT_EQ(FileSize("fake_tavramn_calls.txt"), 1);
  EXPECT_EQ(platform::FindLoadedModule("tavramn"), nullptr);
  std::remove("fake_tavramn_calls.txt");
}

#elif defined(TAV_RAM_PROBE_no_table)

TEST(RamLibraryProbe, LibraryWithoutATableStaysLoadedAndServesNothing) {
  ASSERT_GT(FileSize(kLibraryFile), 0) << "the stand-in library must be beside the program";
  ExpectPlainFileName(u"mem:probe-none.bin");
  EXPECT_NE(platform::FindLoadedModule("tavramn"), nullptr);
  ExpectPlainFileName(u"mem:probe-none-again.bin");
  EXPECT_EQ(LiveStreamCount(), 0);
}

#elif defined(TAV_RAM_PROBE_missing)

TEST(RamLibraryProbe, MissingLibraryIsTriedOnceForTheProcess) {
  std::remove(kLibraryFile);  // a copy left by an interrupted run
  ASSERT_LT(FileSize(kLibraryFile), 0);
  ExpectPlainFileName(u"mem:probe-missing.bin");
  // The real library appears beside the program: the failed load is
  // remembered, so it is not looked at.
  std::error_code ec;
  fs::copy_file(fs::path("..") / kLibraryFile, kLibraryFile, fs::copy_options::overwrite_existing,
                ec);
  ASSERT_FALSE(ec) << "cannot copy the real library: " << ec.message();
  ExpectPlainFileName(u"mem:probe-missing-again.bin");
  EXPECT_EQ(platform::FindLoadedModule("tavramn"), nullptr);
  std::remove(kLibraryFile);
}

#elif defined(TAV_RAM_PROBE_ansi)

template <typename Fn>
Fn Export(const char* name) {
  platform::ModuleHandle library = platform::FindLoadedModule("tavramn");
  void* symbol = library ? platform::GetSymbol(library, name) : nullptr;
  return reinterpret_cast<Fn>(symbol);
}

std::string Ansi(const std::u16string& wide) { return WideToNarrow(wide); }

// A version-3 library, offered under the preferred export name, gets ANSI
// names; its missing entries fail with TAV_E_MISSING_FUNCTION.
TEST(RamLibraryProbe, Version3LibraryGetsAnsiNamesAndMissingEntriesFail) {
  ASSERT_GT(FileSize(kLibraryFile), 0) << "the stand-in library must be beside the program";
  const std::u16string name = u"mem:caf\u00E9.dcx";
  const TavBase base = static_cast<TavBase>(0x1234);
  const int32_t created = FileCreate(name.c_str(), 0x50000, 0x54415656, base, 0);
  ASSERT_GT(created, 0);
  auto lastName = Export<const char*(TAV_CALL*)(void)>("FakeRamLastName");
  auto lastBase = Export<TavBase(TAV_CALL*)(void)>("FakeRamLastBase");
  auto lastKind = Export<int32_t(TAV_CALL*)(void)>("FakeRamLastKind");
  auto lastSignature = Export<int32_t(TAV_CALL*)(void)>("FakeRamLastSignature");
  auto lastFlags = Export<uint32_t(TAV_CALL*)(void)>("FakeRamLastFlags");
  auto openHandles = Export<int32_t(TAV_CALL*)(void)>("FakeRamOpenHandles");
  ASSERT_TRUE(lastName && lastBase && lastKind && lastSignature && lastFlags && openHandles);
  EXPECT_EQ(std::string(lastName()), Ansi(name));
  EXPECT_EQ(lastBase(), base);
  EXPECT_EQ(lastKind(), 0x50000);
  EXPECT_EQ(lastSignature(), 0x54415656);
  EXPECT_EQ(lastFlags(), 0u);

  EXPECT_EQ(FileWrite(created, "abc", 3), 0);
  EXPECT_EQ(FileSeek(created, 0, 0), TAV_E_MISSING_FUNCTION);
  EXPECT_EQ(FileClose(created), 0);
  EXPECT_EQ(openHandles(), 0);
  EXPECT_EQ(FileClose(created), TAV_E_INVALID_HANDLE);

  const int32_t opened = FileOpen(name.c_str(), 1, 2, 0, 0x22);
  ASSERT_GT(opened, 0);
  EXPECT_EQ(lastFlags(), 0x22u);
  char buffer[8] = {};
  EXPECT_EQ(FileRead(opened, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(FileClose(opened), 0);

  // The library's own failure to open is the driver's "cannot open".
  EXPECT_EQ(FileOpen(u"mem:missing", 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  EXPECT_EQ(FileRemove(name.c_str(), 0), TAV_E_MISSING_FUNCTION);
  EXPECT_EQ(LiveStreamCount(), 0);
  EXPECT_EQ(openHandles(), 0);

  // The prefix is matched with its case: capitals make a plain name even
  // while a library serves "mem:".
  ExpectPlainFileName(u"MEM:probe-capitals.bin");
  EXPECT_EQ(std::string(Export<const char*(TAV_CALL*)(void)>("FakeRamLastName")()), "mem:missing");
}

#else
#error "no RAM probe scenario chosen"
#endif

}  // namespace
}  // namespace tavpcx::test
