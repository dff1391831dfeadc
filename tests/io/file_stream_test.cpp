// Plain-file streams of the built-in table, on real files in a temporary folder.
#include "io/file_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/stream_rec.h"
#include "io/system_error.h"
#include "platform/platform.h"
#include "support/temp_files.h"
#include "tests/io/io_test_util.h"

namespace tavpcx::test {
namespace {

using namespace tavpcx::io;
namespace fs = std::filesystem;

class FileStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LiveStreamCount(), 0) << "a stream of an earlier test is still open";
  }
  void TearDown() override { EXPECT_EQ(LiveStreamCount(), 0) << "the test left a stream open"; }

  std::u16string Path(std::string_view name) const { return Wide(dir_.File(name)); }
  std::u16string Write(std::string_view name, const std::vector<uint8_t>& bytes) const {
    return Wide(dir_.Write(name, bytes));
  }
  std::vector<uint8_t> Content(std::string_view name) const {
    return ReadFileBytes(dir_.File(name));
  }
  // Makes a file read-only (and writable again at the end, so that the
  // folder can be removed on Windows).
  void MakeReadOnly(std::string_view name) {
    fs::permissions(dir_.File(name),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    readOnly_.push_back(dir_.File(name));
  }
  ~FileStreams() override {
    for (const auto& path : readOnly_) {
      std::error_code ec;
      fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
    }
  }

  TempDir dir_;
  std::vector<fs::path> readOnly_;
};

// Whether the system refuses write access to a read-only file (Wine run as
// root lets it through; the POSIX back-end refuses it also to root).
bool ReadOnlyIsEnforced(const std::u16string& name) {
  const platform::FileHandle probe = platform::CreateFileHandle(
      name.c_str(), platform::kAccessWrite, 3, platform::kOpenExisting, platform::kAttrNormal);
  if (probe == platform::kInvalidFile) return true;
  platform::CloseFile(probe);
  return false;
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(FileStreams, CreateWriteSeekReadAndClose) {
  const std::u16string name = Path("a.pcx");
  OpenStream s(FileCreate(name.c_str(), 0x10000, 0x54415656, 0, 0));
  ASSERT_GT(s.get(), 0);
  EXPECT_EQ(FileWrite(s.get(), "hello world", 11), 0);
  EXPECT_EQ(FileSeek(s.get(), 0, 2), 11);
  EXPECT_EQ(FileSeek(s.get(), 6, 0), 6);
  char buffer[16] = {};
  EXPECT_EQ(FileRead(s.get(), buffer, 10), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(FileRead(s.get(), buffer, 10), 0);  // the end is not an error
  EXPECT_EQ(FileSeek(s.get(), -5, 1), 6);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(Text(Content("a.pcx")), "hello world");
}

TEST_F(FileStreams, CreateEmptiesAnExistingFileUnlessNewOnlyIsAsked) {
  struct Case {
    uint32_t flags;
    bool exists;
    int32_t expected;  // 1: a handle
    size_t sizeAfter;
  } cases[] = {
      {0, true, 1, 0},
      {0x8000, true, TAV_E_CANNOT_CREATE, 500},  // file exists (80) is not in the mapping
      {0x8000, false, 1, 0},
      {0, false, 1, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    const std::string file = "c" + std::to_string(n++) + ".pcx";
    if (c.exists) Write(file, Counting(500));
    OpenStream s(FileCreate(Path(file).c_str(), 0, 0, 0, c.flags));
    if (c.expected == 1) {
      EXPECT_GT(s.get(), 0);
    } else {
      EXPECT_EQ(s.get(), c.expected);
    }
    s.Close();
    EXPECT_EQ(Content(file).size(), c.sizeAfter);
  }
}

TEST_F(FileStreams, CreateWithTheReadOnlyFlagGivesAReadOnlyFile) {
  const std::u16string name = Path("ro.pcx");
  OpenStream s(FileCreate(name.c_str(), 0, 0, 0, kCreateReadOnly));
  ASSERT_GT(s.get(), 0);
  readOnly_.push_back(dir_.File("ro.pcx"));
  EXPECT_EQ(FileWrite(s.get(), "x", 1), TAV_E_ACCESS_DENIED);  // read access only
  EXPECT_EQ(s.Close(), 0);
  if (!ReadOnlyIsEnforced(name))
    GTEST_SKIP() << "this system lets writes through to read-only files";
  // The attribute stays with the file: asked for write access later, it can
  // be reopened for reading only.
  s.reset(FileOpen(name.c_str(), 0, 0, 0, 2));
  ASSERT_GT(s.get(), 0);
  EXPECT_EQ(FileWrite(s.get(), "x", 1), TAV_E_WRITE_FAILED);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_TRUE(Content("ro.pcx").empty());
}

TEST_F(FileStreams, ZeroByteWriteCutsTheFileAtThePosition) {
  const auto original = Counting(500);
  const std::u16string name = Write("cut.dcx", original);
  OpenStream s(FileOpen(name.c_str(), 0, 0, 0, 2));
  ASSERT_GT(s.get(), 0);
  EXPECT_EQ(FileSeek(s.get(), 100, 0), 100);
  EXPECT_EQ(FileWrite(s.get(), nullptr, 0), 0);  // performs the pending reopen, then cuts
  EXPECT_EQ(FileSeek(s.get(), 0, 2), 100);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(Content("cut.dcx"), std::vector<uint8_t>(original.begin(), original.begin() + 100));
}

TEST_F(FileStreams, ZeroByteWriteOnAStreamOpenedForReadingFails) {
  const std::u16string name = Write("keep.dcx", Counting(50));
  OpenStream s(FileOpen(name.c_str(), 0, 0, 0, 0));
  ASSERT_GT(s.get(), 0);
  EXPECT_EQ(FileSeek(s.get(), 10, 0), 10);
  const int32_t result = FileWrite(s.get(), nullptr, 0);
#if defined(_WIN32)
  // Windows refuses with access denied; Wine calls it an invalid parameter.
  EXPECT_TRUE(result == TAV_E_ACCESS_DENIED || result == TAV_E_NO_ROOM) << result;
#else
  EXPECT_EQ(result, TAV_E_ACCESS_DENIED);
#endif
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(Content("keep.dcx"), Counting(50));
}

// A read-only file asked for with write access opens (for reading); the first
// write finds that it can only be reopened for reading, and every later write
// is refused by the system.
TEST_F(FileStreams, ReadOnlyFileWantedForWritingOpensAndRefusesWrites) {
  const auto original = Counting(64);
  const std::u16string name = Write("ro.pcx", original);
  MakeReadOnly("ro.pcx");
  if (!ReadOnlyIsEnforced(name))
    GTEST_SKIP() << "this system lets writes through to read-only files";
  OpenStream s(FileOpen(name.c_str(), 0, 0, 0, 2));
  ASSERT_GT(s.get(), 0);
  uint8_t buffer[8] = {};
  EXPECT_EQ(FileRead(s.get(), buffer, 8), 8);
  EXPECT_EQ(buffer[3], original[3]);
  EXPECT_EQ(FileWrite(s.get(), "ab", 2), TAV_E_WRITE_FAILED);
  // The reopen kept the position.
  EXPECT_EQ(FileSeek(s.get(), 0, 1), 8);
  EXPECT_EQ(FileWrite(s.get(), "ab", 2), TAV_E_ACCESS_DENIED);
  EXPECT_EQ(FileWrite(s.get(), "ab", 2), TAV_E_ACCESS_DENIED);
  EXPECT_EQ(FileRead(s.get(), buffer, 8), 8);
  EXPECT_EQ(buffer[0], original[8]);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(Content("ro.pcx"), original);
}

TEST_F(FileStreams, FirstWriteReopensAtTheSamePosition) {
  for (uint32_t access : {1u, 2u, 3u}) {
    SCOPED_TRACE("access " + std::to_string(access));
    auto expected = Counting(20);
    const std::u16string name = Write("w.pcx", expected);
    OpenStream s(FileOpen(name.c_str(), 0, 0, 0, access));
    ASSERT_GT(s.get(), 0);
    EXPECT_EQ(FileSeek(s.get(), 5, 0), 5);
    EXPECT_EQ(FileWrite(s.get(), "AB", 2), 0);
    EXPECT_EQ(FileWrite(s.get(), "C", 1), 0);
    EXPECT_EQ(FileSeek(s.get(), 0, 1), 8);
    EXPECT_EQ(s.Close(), 0);
    expected[5] = 'A';
    expected[6] = 'B';
    expected[7] = 'C';
    EXPECT_EQ(Content("w.pcx"), expected);
  }
}

// The file disappears from under a stream that still has to be reopened for
// writing: the reopen fails, no closed handle is left to be used again, and
// the stream can still be closed.
TEST_F(FileStreams, StreamWhoseReopenFailedStaysSafeAndCloses) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows does not let an open file be renamed without delete sharing";
#else
  const std::u16string name = Write("gone.pcx", Counting(16));
  OpenStream s(FileOpen(name.c_str(), 0, 0, 0, 2));
  ASSERT_GT(s.get(), 0);
  fs::rename(dir_.File("gone.pcx"), dir_.File("moved.pcx"));
  EXPECT_EQ(FileWrite(s.get(), "x", 1), TAV_E_NOT_FOUND);  // cannot open (mapped): file not found
  uint8_t byte = 0;
  EXPECT_EQ(FileWrite(s.get(), "x", 1), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(FileRead(s.get(), &byte, 1), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(FileSeek(s.get(), 0, 0), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(Content("moved.pcx"), Counting(16));
  EXPECT_FALSE(fs::exists(dir_.File("gone.pcx")));
#endif
}

// Another stream that does not share writing keeps the file from being
// reopened for writing: the first write can only reopen it for reading.
TEST_F(FileStreams, ReopenBlockedBySharingFallsBackToReading) {
  const auto original = Counting(30);
  const std::u16string name = Write("s.pcx", original);
  OpenStream writer(FileOpen(name.c_str(), 0, 0, 0, 2));
  ASSERT_GT(writer.get(), 0);
  OpenStream reader(FileOpen(name.c_str(), 0, 0, 0, kOpenShareRead));  // read, shares reading only
  ASSERT_GT(reader.get(), 0);
  EXPECT_EQ(FileWrite(writer.get(), "x", 1), TAV_E_WRITE_FAILED);
  reader.Close();
  // The fallback is for good: the stream stays read-only.
  EXPECT_EQ(FileWrite(writer.get(), "x", 1), TAV_E_ACCESS_DENIED);
  EXPECT_EQ(writer.Close(), 0);
  EXPECT_EQ(Content("s.pcx"), original);
}

TEST_F(FileStreams, SharingViolationsAreCannotOpenAndCannotCreate) {
  struct Case {
    const char* what;
    uint32_t firstFlags;  // open flags of the stream already open
    bool secondIsCreate;
    uint32_t secondFlags;  // open flags of the second open
    int32_t expected;      // 1: a handle
  } cases[] = {
      {"no sharing, then reading", kOpenShareNone, false, 0, TAV_E_CANNOT_OPEN},
      {"no sharing, then create", kOpenShareNone, true, 0, TAV_E_CANNOT_CREATE},
      {"shares reading, then reading", kOpenShareRead, false, 0, 1},
      {"shares reading, then create", kOpenShareRead, true, 0, TAV_E_CANNOT_CREATE},
      {"shares writing only, then reading", kOpenShareWrite, false, 0, TAV_E_CANNOT_OPEN},
      {"shares all, then one that shares nothing", 0, false, kOpenShareNone, TAV_E_CANNOT_OPEN},
      {"shares all, then reading and writing", 0, false, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string name = Write("share.pcx", Counting(10));
    OpenStream first(FileOpen(name.c_str(), 0, 0, 0, c.firstFlags));
    ASSERT_GT(first.get(), 0);
    OpenStream second(c.secondIsCreate ? FileCreate(name.c_str(), 0, 0, 0, c.secondFlags)
                                       : FileOpen(name.c_str(), 0, 0, 0, c.secondFlags));
    if (c.expected == 1) {
      EXPECT_GT(second.get(), 0);
    } else {
      EXPECT_EQ(second.get(), c.expected);
    }
    second.Close();
    first.Close();
    EXPECT_EQ(Content("share.pcx"), Counting(10)) << "a refused open must not touch the file";
  }
}

TEST_F(FileStreams, FilePrefixInAnyCaseOpensTheRest) {
  const std::u16string path = Write("u.pcx", Bytes("url"));
  for (const char16_t* prefix : {u"file://", u"FILE://", u"File://", u"fIlE://"}) {
    SCOPED_TRACE(Printable(prefix));
    const std::u16string name = std::u16string(prefix) + path;
    OpenStream s(FileOpen(name.c_str(), 0, 0, 0, 0));
    ASSERT_GT(s.get(), 0);
    char buffer[4] = {};
    EXPECT_EQ(FileRead(s.get(), buffer, 4), 3);
    EXPECT_EQ(std::string(buffer, 3), "url");
  }
  // Only the whole prefix is dropped.
  const std::u16string partial = u"file:/" + path;
  EXPECT_EQ(FileOpen(partial.c_str(), 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
}

TEST_F(FileStreams, SeekOriginsAndTargets) {
  const std::u16string name = Write("seek.pcx", Counting(40));
  OpenStream s(FileOpen(name.c_str(), 0, 0, 0, 0));
  ASSERT_GT(s.get(), 0);
  EXPECT_EQ(FileSeek(s.get(), -10, 2), 30);
  EXPECT_EQ(FileSeek(s.get(), 5, 1), 35);
  EXPECT_EQ(FileSeek(s.get(), 100, 0), 100);          // past the end is allowed
  EXPECT_EQ(FileSeek(s.get(), 0, 3), TAV_E_NO_ROOM);  // invalid parameter
  EXPECT_EQ(FileSeek(s.get(), 0, -1), TAV_E_NO_ROOM);
  EXPECT_EQ(FileSeek(s.get(), -1, 0), TAV_E_SEEK_FAILED);  // before the start: not in the mapping
  EXPECT_EQ(FileSeek(s.get(), 0, 1), 100);
}

TEST_F(FileStreams, ReadAndWriteRefuseNegativeCountsAndNullBuffers) {
  const std::u16string name = Write("n.pcx", Counting(10));
  OpenStream s(FileOpen(name.c_str(), 0, 0, 0, 2));
  ASSERT_GT(s.get(), 0);
  uint8_t buffer[4];
  EXPECT_EQ(FileRead(s.get(), buffer, -1), TAV_E_NO_ROOM);
  EXPECT_EQ(FileRead(s.get(), nullptr, 4), TAV_E_NO_ROOM);
  EXPECT_EQ(FileWrite(s.get(), buffer, -4), TAV_E_NO_ROOM);
  EXPECT_EQ(FileWrite(s.get(), nullptr, 4), TAV_E_NO_ROOM);
  EXPECT_EQ(FileRead(s.get(), nullptr, 0), 0);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(Content("n.pcx"), Counting(10));
}

TEST_F(FileStreams, ClosedAndMadeUpHandlesAreInvalid) {
  EXPECT_EQ(FileClose(0), 0);
  uint8_t byte = 0;
  for (int32_t forged : {-5, 1, 2, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x12345678}) {
    SCOPED_TRACE(forged);
    EXPECT_EQ(FileClose(forged), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(FileRead(forged, &byte, 1), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(FileWrite(forged, &byte, 1), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(FileSeek(forged, 0, 0), TAV_E_INVALID_HANDLE);
  }

  const std::u16string first = Write("1.pcx", Bytes("first"));
  const std::u16string second = Write("2.pcx", Bytes("second"));
  const int32_t stale = FileOpen(first.c_str(), 0, 0, 0, 0);
  ASSERT_GT(stale, 0);
  EXPECT_EQ(FileClose(stale), 0);
  EXPECT_EQ(FileClose(stale), TAV_E_INVALID_HANDLE);
  // The next stream takes the same slot; the old handle still reaches nothing.
  OpenStream s(FileOpen(second.c_str(), 0, 0, 0, 0));
  ASSERT_GT(s.get(), 0);
  EXPECT_NE(s.get(), stale);
  EXPECT_EQ(FileRead(stale, &byte, 1), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(FileSeek(stale, 0, 2), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(FileWrite(stale, &byte, 1), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(FileClose(stale), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(FileSeek(s.get(), 0, 2), 6);
  EXPECT_EQ(Content("2.pcx"), Bytes("second"));
}

TEST_F(FileStreams, ManyStreamsAtOnceGetDistinctHandles) {
  const std::u16string name = Write("many.pcx", Counting(300));
  std::vector<int32_t> handles;
  for (int i = 0; i < 100; ++i) {
    const int32_t h = FileOpen(name.c_str(), 0, 0, 0, 0);
    ASSERT_GT(h, 0) << "stream " << i;
    ASSERT_EQ(FileSeek(h, i, 0), i);
    handles.push_back(h);
  }
  for (int i = 0; i < 100; ++i) {
    uint8_t byte = 0;
    EXPECT_EQ(FileRead(handles[static_cast<size_t>(i)], &byte, 1), 1);
    EXPECT_EQ(byte, Counting(300)[static_cast<size_t>(i)]) << "stream " << i;
  }
  for (int32_t h : handles) EXPECT_EQ(FileClose(h), 0);
}

// The registry of stream records grows now and then; a growth that cannot
// be had fails the open with no memory and loses no stream already open.
TEST_F(FileStreams, RegistryGrowthThatFailsIsNoMemory) {
  AllocFailureGuard guard;
  const std::u16string name = Write("grow.pcx", Counting(8));
  std::vector<int32_t> handles;
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    platform::SetAllocFailure(2);  // the record is the first allocation, a growth the second
    int32_t h = FileOpen(name.c_str(), 0, 0, 0, 0);
    platform::SetAllocFailure(0);
    if (h == TAV_E_NO_MEMORY) {
      ++refused;
      EXPECT_EQ(LiveStreamCount(), static_cast<int32_t>(handles.size()));
      h = FileOpen(name.c_str(), 0, 0, 0, 0);
    }
    ASSERT_GT(h, 0) << "stream " << i;
    handles.push_back(h);
  }
  EXPECT_GE(refused, 1);
  for (size_t i = 0; i < handles.size(); ++i) {
    EXPECT_EQ(FileSeek(handles[i], static_cast<int32_t>(i % 8), 0), static_cast<int32_t>(i % 8));
  }
  for (int32_t h : handles) EXPECT_EQ(FileClose(h), 0);
}

// Names that the record could not keep are refused before anything is
// allocated; one character less is an ordinary (here missing) file.
TEST_F(FileStreams, NamesOf260CharactersOrMoreAreRefusedUpFront) {
  const std::u16string base = Path("");
  ASSERT_LT(base.size(), 200u);
  auto named = [&](size_t kept) { return base + std::u16string(kept - base.size(), u'n'); };
  struct Case {
    std::u16string name;
    bool refused;
  } cases[] = {
      {named(259), false},
      {named(260), true},
      {named(400), true},
      {u"file://" + named(259), false},
      {u"FILE://" + named(260), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.name.size()) + " characters");
    const int64_t before = platform::AllocCount();
    EXPECT_EQ(FileOpen(c.name.c_str(), 0, 0, 0, 2), TAV_E_CANNOT_OPEN);
    EXPECT_EQ(platform::AllocCount() == before, c.refused);
  }
  const int64_t before = platform::AllocCount();
  EXPECT_EQ(FileCreate(named(260).c_str(), 0, 0, 0, 0), TAV_E_CANNOT_CREATE);
  EXPECT_EQ(platform::AllocCount(), before);
  EXPECT_FALSE(fs::exists(dir_.File(std::string(260 - base.size(), 'n'))));
}

TEST_F(FileStreams, NullNamesAreRefused) {
  EXPECT_EQ(FileOpen(nullptr, 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  EXPECT_EQ(FileCreate(nullptr, 0, 0, 0, 0), TAV_E_CANNOT_CREATE);
  EXPECT_EQ(FileRemove(nullptr, 0), TAV_E_CANNOT_DELETE);
  EXPECT_EQ(FileOpenA(nullptr, 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  EXPECT_EQ(FileCreateA(nullptr, 0, 0, 0, 0), TAV_E_CANNOT_CREATE);
  EXPECT_EQ(FileRemoveA(nullptr, 0), TAV_E_CANNOT_DELETE);
}

TEST_F(FileStreams, RecordThatCannotBeAllocatedIsNoMemoryAndLeavesNoFile) {
  AllocFailureGuard guard;
  const std::u16string existing = Write("e.pcx", Counting(10));
  platform::SetAllocFailure(1, true);
  EXPECT_EQ(FileOpen(existing.c_str(), 0, 0, 0, 2), TAV_E_NO_MEMORY);
  EXPECT_EQ(FileCreate(Path("new.pcx").c_str(), 0, 0, 0, 0), TAV_E_NO_MEMORY);
  platform::SetAllocFailure(0);
  EXPECT_FALSE(fs::exists(dir_.File("new.pcx")));
  EXPECT_EQ(Content("e.pcx"), Counting(10));
}

// Every allocation of the ANSI entries (converted name, converted base,
// record) fails cleanly with no memory, until none fails.
TEST_F(FileStreams, AnsiEntriesFailEveryAllocationWithNoMemory) {
  AllocFailureGuard guard;
  const std::string path = dir_.Write("ansi.pcx", Bytes("ansi")).string();
  // A base that combines with the path into no http, https or ftp URL: the
  // open goes on as a file without going online.
  const std::string base = "file:///base/";
  for (int entry = 0; entry < 3; ++entry) {
    SCOPED_TRACE("entry " + std::to_string(entry));
    if (entry == 2) dir_.Write("ansi.pcx", Bytes("ansi"));
    int32_t result = TAV_E_NO_MEMORY;
    int failures = 0;
    for (int nth = 1; nth < 20 && result == TAV_E_NO_MEMORY; ++nth) {
      platform::SetAllocFailure(nth);
      switch (entry) {
        case 0:
          result = FileOpenA(path.c_str(), 0, 0, reinterpret_cast<TavBase>(base.c_str()), 0);
          break;
        case 1: result = FileCreateA((path + ".new").c_str(), 0, 0, 0, 0); break;
        default: result = FileRemoveA(path.c_str(), 0); break;
      }
      platform::SetAllocFailure(0);
      if (result == TAV_E_NO_MEMORY) {
        ++failures;
        EXPECT_EQ(LiveStreamCount(), 0);
      }
    }
    EXPECT_GE(failures, 1);
    if (entry < 2) {
      EXPECT_GT(result, 0);
      EXPECT_EQ(FileClose(result), 0);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

TEST_F(FileStreams, AnsiEntriesReachTheSameFiles) {
  const std::string path = dir_.File("a.pcx").string();
  OpenStream s(FileCreateA(path.c_str(), 0, 0, 0, 0));
  ASSERT_GT(s.get(), 0);
  EXPECT_EQ(FileWrite(s.get(), "ansi", 4), 0);
  s.Close();
  s.reset(FileOpenA(path.c_str(), 0, 0, 0, 0));
  ASSERT_GT(s.get(), 0);
  char buffer[8] = {};
  EXPECT_EQ(FileRead(s.get(), buffer, 8), 4);
  s.Close();
  EXPECT_EQ(FileRemoveA(path.c_str(), 0), 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileStreams, RemoveDeletesOrMapsTheSystemError) {
  const std::u16string name = Write("r.pcx", Counting(3));
  EXPECT_EQ(FileRemove(name.c_str(), 0), 0);
  EXPECT_FALSE(fs::exists(dir_.File("r.pcx")));
  EXPECT_EQ(FileRemove(name.c_str(), 0), TAV_E_NOT_FOUND);
  EXPECT_EQ(FileRemove(Path("no-such-folder/r.pcx").c_str(), 0), TAV_E_NOT_FOUND);
  // A file held open without delete sharing cannot be deleted.
  const std::u16string held = Write("held.pcx", Counting(3));
  OpenStream s(FileOpen(held.c_str(), 0, 0, 0, 0));
  ASSERT_GT(s.get(), 0);
  EXPECT_EQ(FileRemove(held.c_str(), 0), TAV_E_CANNOT_DELETE);
  s.Close();
  EXPECT_TRUE(fs::exists(dir_.File("held.pcx")));
  // The name is used as given: no "file://" handling.
  const std::u16string url = u"file://" + held;
  EXPECT_LT(FileRemove(url.c_str(), 0), 0);
  EXPECT_TRUE(fs::exists(dir_.File("held.pcx")));
}

TEST(MapSystemError, FixedCodesAndTheCallersDefault) {
  struct Row {
    uint32_t system;
    int32_t code;
  } rows[] = {
      {1, TAV_E_NO_ROOM},         {87, TAV_E_NO_ROOM},        {2, TAV_E_NOT_FOUND},
      {3, TAV_E_NOT_FOUND},       {18, TAV_E_NOT_FOUND},      {4, TAV_E_RESOURCES},
      {8, TAV_E_RESOURCES},       {16, TAV_E_RESOURCES},      {26, TAV_E_RESOURCES},
      {109, TAV_E_RESOURCES},     {206, TAV_E_RESOURCES},     {234, TAV_E_RESOURCES},
      {5, TAV_E_ACCESS_DENIED},   {12, TAV_E_ACCESS_DENIED},  {6, TAV_E_INVALID_HANDLE},
      {33, TAV_E_LOCK_VIOLATION}, {36, TAV_E_SHARING_BUFFER}, {0, TAV_E_CLOSE_FAILED},
      {32, TAV_E_CLOSE_FAILED},   {80, TAV_E_CLOSE_FAILED},   {112, TAV_E_CLOSE_FAILED},
      {131, TAV_E_CLOSE_FAILED},  {7, TAV_E_CLOSE_FAILED},    {183, TAV_E_CLOSE_FAILED},
  };
  for (const Row& row : rows) {
    platform::SetLastError(row.system);
    EXPECT_EQ(MapSystemError(TAV_E_CLOSE_FAILED), row.code) << "system error " << row.system;
  }
}

}  // namespace
}  // namespace tavpcx::test
