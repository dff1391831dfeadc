// Files: the Win32 error numbers of the common failures, round trips,
// positioning, cutting, the read-only attribute and sharing between handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "platform/platform.h"
#include "platform_test_util.h"
#include "support/temp_files.h"

namespace tavpcx::platform {
namespace {

using test::FileBytes;
using test::TempDir;
using test::WidePath;
namespace fs = std::filesystem;

// Access bits add up with OR, so this asks for both reading and writing.
constexpr uint32_t kReadWrite = kAccessRead | kAccessWrite;
constexpr uint32_t kShareAll = kShareRead | kShareWrite;
// FILE_SHARE_DELETE in Win32. It stays out of kShareAll, so a file held open with kShareAll still
// refuses deletion.
constexpr uint32_t kShareDelete = 4;
constexpr uint32_t kDelete = 0x00010000;
constexpr uint32_t kOpenAlways = 4;
constexpr uint32_t kTruncateExisting = 5;

// A handle that closes itself.
class File {
 public:
  // Opens the file at construction and never throws for a refused open. Tests look at ok() and
  // error() instead, since many of them expect the refusal.
  File(const fs::path& path, uint32_t access, uint32_t share, uint32_t disposition,
       uint32_t attributes = kAttrNormal)
      : handle_(CreateFileHandle(WidePath(path).c_str(), access, share, disposition, attributes)),
        error_(GetLastError()) {}
  // Handles from refused opens and released ones are kInvalidFile here, so neither is passed to
  // CloseFile.
  ~File() {
    if (handle_ != kInvalidFile) CloseFile(handle_);
  }
  // Two copies would close the same handle twice.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return handle_ != kInvalidFile; }
  FileHandle get() const { return handle_; }
  // GetLastError right after the open.
  uint32_t error() const { return error_; }
  // Hands the handle over and leaves kInvalidFile behind, so the destructor does nothing and the
  // caller has to close it.
  FileHandle release() { return std::exchange(handle_, kInvalidFile); }

 private:
  // Must stay declared before error_: members are initialized in this order, and the error has to
  // be read after the open, not before it.
  FileHandle handle_;
  uint32_t error_;
};

// Test bytes that show where they came from: byte i is i * 7 + 3 modulo 256, so Pattern(4) is 3,
// 10, 17, 24. The sequence repeats only after 256 bytes, so a read that is off by a few bytes does
// not match. A shorter pattern is the beginning of a longer one, which the cutting test relies on.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// Counts a short write as a failure, even when WriteFile itself reports success.
bool Write(FileHandle file, const std::vector<uint8_t>& bytes) {
  uint32_t written = 0;
  return WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) &&
         written == bytes.size();
}

// Returns the new position, or -1 on failure. The two can't be confused, because a seek to a
// negative position fails. An offset of 0 from kOriginCurrent asks for the position without moving
// it.
int64_t Seek(FileHandle file, int64_t offset, uint32_t origin) {
  int64_t position = -1;
  return SetFilePointer(file, offset, origin, &position) ? position : -1;
}

// Takes the read-only attribute off again. An error lands in ec and is dropped rather than thrown.
void MakeWritable(const fs::path& path) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
}

// GoogleTest builds a new fixture for each test, so no test sees the files of another. File
// objects local to a test body are closed before dir is destroyed.
class FilesTest : public ::testing::Test {
 protected:
  TempDir dir;
};

// Each row is an open that must fail, with the number it must leave. A missing last component and
// a missing folder on the way to it are told apart: file not found against path not found.
TEST_F(FilesTest, CommonFailuresCarryTheirWin32Numbers) {
  dir.Write("there.bin", {1, 2, 3});
  fs::create_directory(dir.File("folder"));
  struct Case {
    const char* what;
    fs::path path;
    uint32_t access, disposition;
    uint32_t error;
  } cases[] = {
      {"missing file", dir.File("absent.bin"), kAccessRead, kOpenExisting, kErrFileNotFound},
      {"missing folder", dir.File("absent") / "file.bin", kAccessRead, kOpenExisting,
       kErrPathNotFound},
      {"create in missing folder", dir.File("absent") / "file.bin", kReadWrite, kCreateAlways,
       kErrPathNotFound},
      {"CREATE_NEW on an existing file", dir.File("there.bin"), kReadWrite, kCreateNew,
       kErrFileExists},
      {"a folder opened as a file", dir.File("folder"), kAccessRead, kOpenExisting,
       kErrAccessDenied},
      {"disposition 0", dir.File("there.bin"), kAccessRead, 0, kErrInvalidParameter},
      {"disposition 6", dir.File("there.bin"), kAccessRead, 6, kErrInvalidParameter},
  };
  for (const Case& c : cases) {
    // Clears the number first, so one left by the previous row can't pass for this one's.
    SetLastError(0);
    File file(c.path, c.access, kShareAll, c.disposition);
    EXPECT_FALSE(file.ok()) << c.what;
    EXPECT_EQ(file.error(), c.error) << c.what;
  }
  // Neither the refused CREATE_NEW nor the invalid dispositions may have touched the file.
  EXPECT_EQ(FileBytes(dir.File("there.bin")), (std::vector<uint8_t>{1, 2, 3}));
}

// Takes one name through being made, kept, emptied and emptied again. An open can succeed and
// still leave a number: kErrAlreadyExists tells that the file was there before.
TEST_F(FilesTest, DispositionsCreateTruncateAndReportExistingFiles) {
  const fs::path path = dir.File("d.bin");
  {
    File file(path, kReadWrite, 0, kOpenAlways);  // made
    ASSERT_TRUE(file.ok());
    // Nothing clears the error before this open, so a successful open that makes the file has to
    // set kErrNone itself.
    EXPECT_EQ(file.error(), kErrNone);
    ASSERT_TRUE(Write(file.get(), Pattern(10)));
  }
  {
    File file(path, kReadWrite, 0, kOpenAlways);  // kept
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.error(), kErrAlreadyExists);
  }
  EXPECT_EQ(FileBytes(path).size(), 10u);
  {
    File file(path, kAccessWrite, 0, kTruncateExisting);
    ASSERT_TRUE(file.ok());
  }
  EXPECT_EQ(FileBytes(path).size(), 0u);
  // Filled again, so that the size of 0 below is the work of CREATE_ALWAYS and not left over from
  // the truncation.
  dir.Write("d.bin", Pattern(10));
  {
    File file(path, kReadWrite, 0, kCreateAlways);  // emptied
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.error(), kErrAlreadyExists);
  }
  EXPECT_EQ(FileBytes(path).size(), 0u);
  // TRUNCATE_EXISTING does not make a file that isn't there.
  File missing(dir.File("none.bin"), kAccessWrite, 0, kTruncateExisting);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), kErrFileNotFound);
}

// Follows one position through a 5000-byte file: each write, read and seek starts where the one
// before it ended.
TEST_F(FilesTest, WriteSeekReadRoundTrip) {
  const fs::path path = dir.File("round.bin");
  const std::vector<uint8_t> data = Pattern(5000);
  {
    File file(path, kReadWrite, 0, kCreateNew);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(Write(file.get(), data));
    // Writing moved the position to the end.
    EXPECT_EQ(Seek(file.get(), 0, kOriginCurrent), 5000);
    EXPECT_EQ(Seek(file.get(), 1000, kOriginBegin), 1000);

    std::vector<uint8_t> back(3000);
    uint32_t read = 0;
    // Reads bytes 1000 to 3999, which leaves 1000 of the 5000 for the next read.
    ASSERT_TRUE(ReadFile(file.get(), back.data(), 3000, &read));
    EXPECT_EQ(read, 3000u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 1000));

    // Past the end: what is left, then 0 with success.
    ASSERT_TRUE(ReadFile(file.get(), back.data(), 3000, &read));
    EXPECT_EQ(read, 1000u);
    ASSERT_TRUE(ReadFile(file.get(), back.data(), 3000, &read));
    EXPECT_EQ(read, 0u);

    // 5000 - 10 = 4990, then 4990 - 90 = 4900. The one-byte read that follows moves on to 4901,
    // the position expected after the cache is forgotten.
    EXPECT_EQ(Seek(file.get(), -10, kOriginEnd), 4990);
    EXPECT_EQ(Seek(file.get(), -90, kOriginCurrent), 4900);
    uint8_t one = 0;
    ASSERT_TRUE(ReadFile(file.get(), &one, 1, &read));
    EXPECT_EQ(one, data[4900]);

    // Forgetting the cache costs a read, never a byte or the position.
    ASSERT_TRUE(ForgetCachedBytes(file.get(), 0, 0));
    EXPECT_EQ(Seek(file.get(), 0, kOriginCurrent), 4901);
    ASSERT_TRUE(ReadFile(file.get(), &one, 1, &read));
    EXPECT_EQ(one, data[4901]);
  }
  EXPECT_EQ(FileBytes(path), data);
}

// Bytes 0 and 1 are written, then byte 6. The four between were never written and must read as
// zeros, which makes 7 bytes in all.
TEST_F(FilesTest, WritingBeyondTheEndFillsTheGapWithZeros) {
  const fs::path path = dir.File("gap.bin");
  {
    File file(path, kReadWrite, 0, kCreateNew);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(Write(file.get(), {9, 9}));
    EXPECT_EQ(Seek(file.get(), 6, kOriginBegin), 6);
    ASSERT_TRUE(Write(file.get(), {7}));
  }
  EXPECT_EQ(FileBytes(path), (std::vector<uint8_t>{9, 9, 0, 0, 0, 0, 7}));
}

// An origin that doesn't exist and a target before the start fail with different numbers, and
// neither moves the position from 40. The negative offsets are the smallest that fail: 40 - 41 and
// 100 - 101 both come to -1.
TEST_F(FilesTest, FailedSeeksNameTheirCauseAndKeepThePosition) {
  File file(dir.Write("seek.bin", Pattern(100)), kAccessRead, kShareAll, kOpenExisting);
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(Seek(file.get(), 40, kOriginBegin), 40);
  struct Case {
    int64_t offset;
    uint32_t origin, error;
  } cases[] = {{0, 3, kErrInvalidParameter},
               {0, 0xFFFFFFFFu, kErrInvalidParameter},
               {-1, kOriginBegin, kErrNegativeSeek},
               {-41, kOriginCurrent, kErrNegativeSeek},
               {-101, kOriginEnd, kErrNegativeSeek}};
  for (const Case& c : cases) {
    SetLastError(0);
    int64_t position = 77;
    EXPECT_FALSE(SetFilePointer(file.get(), c.offset, c.origin, &position)) << c.origin;
    // Read before the Seek below, whose own call may change the error.
    EXPECT_EQ(GetLastError(), c.error) << c.offset << " from " << c.origin;
    EXPECT_EQ(Seek(file.get(), 0, kOriginCurrent), 40) << c.offset << " from " << c.origin;
  }
  // Beyond the end is a position like any other.
  EXPECT_EQ(Seek(file.get(), 1000, kOriginEnd), 1100);
  // A 64-bit target keeps its high part.
  EXPECT_EQ(Seek(file.get(), int64_t{5} << 32, kOriginBegin), int64_t{5} << 32);
}

// The file ends wherever the position is: 500 bytes are cut to 100, then the 100 are extended to
// 120.
TEST_F(FilesTest, SetEndOfFileCutsAndExtendsAtThePosition) {
  const fs::path path = dir.Write("cut.bin", Pattern(500));
  {
    File file(path, kReadWrite, 0, kOpenExisting);
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(Seek(file.get(), 100, kOriginBegin), 100);
    ASSERT_TRUE(SetEndOfFile(file.get()));
    // 0 from the end gives the new size as the handle sees it, before the file is closed.
    EXPECT_EQ(Seek(file.get(), 0, kOriginEnd), 100);
  }
  std::vector<uint8_t> expected = Pattern(100);
  EXPECT_EQ(FileBytes(path), expected);
  {
    File file(path, kReadWrite, 0, kOpenExisting);
    ASSERT_EQ(Seek(file.get(), 120, kOriginBegin), 120);
    ASSERT_TRUE(SetEndOfFile(file.get()));
  }
  // The 20 bytes gained by extending are zeros, not the old content that stood there before the
  // cut.
  expected.resize(120, 0);
  EXPECT_EQ(FileBytes(path), expected);
}

// Writing, cutting and flushing need write access, and reading needs read access. Sharing plays no
// part, as only one handle is open at a time.
TEST_F(FilesTest, AHandleDoesOnlyWhatItsAccessAllows) {
  const fs::path path = dir.Write("access.bin", Pattern(10));
  uint8_t byte = 0;
  // Starts at 99 so that the 0 expected after the refused write must have been stored by the call.
  uint32_t count = 99;
  {
    File reader(path, kAccessRead, kShareAll, kOpenExisting);
    ASSERT_TRUE(reader.ok());
    SetLastError(0);
    EXPECT_FALSE(WriteFile(reader.get(), &byte, 1, &count));
    EXPECT_EQ(GetLastError(), kErrAccessDenied);
    EXPECT_EQ(count, 0u);
    SetLastError(0);
    // The position is still 0, so a cut that went through would empty the file, and the comparison
    // at the end would show it.
    EXPECT_FALSE(SetEndOfFile(reader.get()));
#ifdef _WIN32
    EXPECT_NE(GetLastError(), kErrNone);  // Wine says 87 where Windows says 5
#else
    EXPECT_EQ(GetLastError(), kErrAccessDenied);
#endif
    SetLastError(0);
    EXPECT_FALSE(FlushFile(reader.get()));
#ifdef _WIN32
    EXPECT_NE(GetLastError(), kErrNone);
#else
    EXPECT_EQ(GetLastError(), kErrAccessDenied);
#endif
  }
  {
    File writer(path, kAccessWrite, kShareAll, kOpenExisting);
    ASSERT_TRUE(writer.ok());
    SetLastError(0);
    EXPECT_FALSE(ReadFile(writer.get(), &byte, 1, &count));
    EXPECT_EQ(GetLastError(), kErrAccessDenied);
    EXPECT_TRUE(FlushFile(writer.get()));
  }
  // The refused write and cut, and the flush that was allowed, left the content as it was.
  EXPECT_EQ(FileBytes(path), Pattern(10));
}

// Also when the tests run as root: the attribute binds administrators too.
TEST_F(FilesTest, ReadOnlyAttributeRefusesWriteAccessToEveryone) {
  const fs::path path = dir.File("ro.bin");
  {
    File made(path, kReadWrite, 0, kCreateNew, kAttrReadOnly);
    ASSERT_TRUE(made.ok());
    // The handle that made the file may still fill it.
    ASSERT_TRUE(Write(made.get(), {1, 2, 3}));
  }
  // Asked only now, because the check needs a file that already carries the attribute.
  if (test::WineIgnoresReadOnly(path))
    GTEST_SKIP() << "Wine run as root does not enforce the attribute";
  // Every way of asking for write access is refused, whether the disposition would keep the
  // content or empty it.
  struct Case {
    const char* what;
    uint32_t access, disposition;
  } refused[] = {{"write access", kAccessWrite, kOpenExisting},
                 {"read-write access", kReadWrite, kOpenExisting},
                 {"CREATE_ALWAYS", kReadWrite, kCreateAlways},
                 {"TRUNCATE_EXISTING", kAccessWrite, kTruncateExisting}};
  for (const Case& c : refused) {
    File file(path, c.access, kShareAll, c.disposition);
    EXPECT_FALSE(file.ok()) << c.what;
    EXPECT_EQ(file.error(), kErrAccessDenied) << c.what;
  }
  {
    // Reading is still allowed, as the attribute only concerns changes.
    File reader(path, kAccessRead, kShareAll, kOpenExisting);
    EXPECT_TRUE(reader.ok());
  }
  // CREATE_ALWAYS and TRUNCATE_EXISTING must be refused before they empty the file.
  EXPECT_EQ(FileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
  // A read-only file refuses to be deleted, so the attribute goes before the folder does.
  MakeWritable(path);
}

// POSIX lets a file be unlinked by the permissions of its folder, whatever the file's own mode, so
// there the refusal has to come from DeleteFileByName itself.
TEST_F(FilesTest, ReadOnlyFileCannotBeDeleted) {
  const fs::path path = dir.File("ro.bin");
  {
    File made(path, kReadWrite, 0, kCreateNew, kAttrReadOnly);
    ASSERT_TRUE(made.ok());
  }
  SetLastError(0);
  EXPECT_FALSE(DeleteFileByName(WidePath(path).c_str()));
  EXPECT_EQ(GetLastError(), kErrAccessDenied);
  EXPECT_TRUE(fs::exists(path));
  // With the attribute gone the same call succeeds, which shows that it alone was in the way.
  MakeWritable(path);
  EXPECT_TRUE(DeleteFileByName(WidePath(path).c_str()));
  EXPECT_FALSE(fs::exists(path));
}

// CREATE_ALWAYS applies the attributes it is given to a file that already exists, too. The handle
// that set them can still write; the next open for writing is refused.
TEST_F(FilesTest, CreateAlwaysGivesAnExistingFileTheReadOnlyAttribute) {
  const fs::path path = dir.Write("becomes-ro.bin", Pattern(4));
  {
    File file(path, kReadWrite, 0, kCreateAlways, kAttrReadOnly);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(Write(file.get(), {5}));
  }
  if (test::WineIgnoresReadOnly(path))
    GTEST_SKIP() << "Wine run as root does not enforce the attribute";
  File again(path, kAccessWrite, kShareAll, kOpenExisting);
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kErrAccessDenied);
  // One byte instead of the four of the pattern: the file was emptied first, then written through
  // the first handle.
  EXPECT_EQ(FileBytes(path), (std::vector<uint8_t>{5}));
  MakeWritable(path);
}

// An open that Windows refuses when a handle is already open on the file.
TEST_F(FilesTest, SharingModesDecideWhoMayOpenTooAsOnWindows) {
  const fs::path path = dir.Write("shared.bin", Pattern(8));
  constexpr uint32_t R = kAccessRead, W = kAccessWrite, RW = kReadWrite;
  constexpr uint32_t none = 0, sr = kShareRead, sw = kShareWrite, srw = kShareAll;
  // Sharing is checked both ways: the first handle must share what the second asks for, and the
  // second must share what the first already has. In {RW, sr, R, sr} the first shares the reading
  // asked for, but the second does not share the first's writing, so it is refused.
  struct Case {
    uint32_t firstAccess, firstShare, secondAccess, secondShare;
    bool allowed;
  } cases[] = {
      {R, none, R, srw, false},  // the first shares nothing
      {R, sr, R, sr, true},      // readers that share reading
      {R, sr, W, srw, false},    // writing was not shared
      {R, sr, R, none, false},   // the second must share the first's reading
      {R, srw, W, sw, false},    // ... and may not refuse it
      {R, srw, W, srw, true},
      {W, sw, W, sw, true},    // writers that share writing
      {W, sw, R, sw, false},   // reading was not shared
      {W, srw, R, sr, false},  // the second refuses the first's writing
      {RW, srw, RW, srw, true},
      {RW, sr, R, sr, false},  // the first writes, the second does not share writing
      {RW, sr, R, srw, true},
      {RW, sr | sw, R, sr | sw, true},
      {0, none, RW, none, true},          // a handle without access conflicts with nothing
      {R | kDelete, srw, R, srw, false},  // delete access needs delete sharing
      {R | kDelete, srw, R, srw | kShareDelete, true},
      {R, srw | kShareDelete, kDelete, srw, true},
      {R, srw, kDelete, srw, false},
  };
  // Both handles close at the end of each round, so every row begins with a file nobody has open.
  for (const Case& c : cases) {
    File first(path, c.firstAccess, c.firstShare, kOpenExisting);
    ASSERT_TRUE(first.ok());
    File second(path, c.secondAccess, c.secondShare, kOpenExisting);
    EXPECT_EQ(second.ok(), c.allowed) << std::hex << c.firstAccess << "/" << c.firstShare
                                      << " then " << c.secondAccess << "/" << c.secondShare;
    // An allowed second open has no set number to compare; a refused one must name the sharing,
    // not the access.
    if (!c.allowed) {
      EXPECT_EQ(second.error(), kErrSharingViolation);
    }
  }
  // The last handle gone, the file is free again.
  File alone(path, RW, none, kOpenExisting);
  EXPECT_TRUE(alone.ok());
}

// CREATE_ALWAYS would empty the file. The holder does not share writing, so the conflict must be
// found before any byte is cut; emptying while opening and checking afterwards would fail here.
TEST_F(FilesTest, RefusedCreateAlwaysLeavesTheFileAlone) {
  const fs::path path = dir.Write("keep.bin", Pattern(64));
  File holder(path, kAccessRead, kShareRead, kOpenExisting);
  ASSERT_TRUE(holder.ok());
  File replacer(path, kReadWrite, kShareAll, kCreateAlways);
  EXPECT_FALSE(replacer.ok());
  EXPECT_EQ(replacer.error(), kErrSharingViolation);
  EXPECT_EQ(FileBytes(path), Pattern(64));
}

// Deleting a name counts as delete access to the file, so a holder that shares reading and writing
// still blocks it.
TEST_F(FilesTest, DeletingAFileThatIsOpenNeedsDeleteSharing) {
  const fs::path path = dir.Write("open.bin", Pattern(3));
  {
    File holder(path, kAccessRead, kShareAll, kOpenExisting);
    ASSERT_TRUE(holder.ok());
    SetLastError(0);
    EXPECT_FALSE(DeleteFileByName(WidePath(path).c_str()));
    EXPECT_EQ(GetLastError(), kErrSharingViolation);
  }
  EXPECT_TRUE(fs::exists(path));
  {
    File holder(path, kAccessRead, kShareAll | kShareDelete, kOpenExisting);
    ASSERT_TRUE(holder.ok());
    EXPECT_TRUE(DeleteFileByName(WidePath(path).c_str()));
  }
  // Checked after the holder is closed, since Windows may keep the name until the last handle is
  // gone.
  EXPECT_FALSE(fs::exists(path));
}

// A folder is refused with access denied rather than treated as a missing file, and a missing
// folder on the way is told apart from a missing name.
TEST_F(FilesTest, DeleteFailuresCarryTheirWin32Numbers) {
  fs::create_directory(dir.File("folder"));
  struct Case {
    fs::path path;
    uint32_t error;
  } cases[] = {{dir.File("absent.bin"), kErrFileNotFound},
               {dir.File("absent") / "x.bin", kErrPathNotFound},
               {dir.File("folder"), kErrAccessDenied}};
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(DeleteFileByName(WidePath(c.path).c_str())) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  const fs::path path = dir.Write("gone.bin", {1});
  EXPECT_TRUE(DeleteFileByName(WidePath(path).c_str()));
  EXPECT_FALSE(fs::exists(path));
}

// A handle that was closed must be refused by every call here, with the error cleared before each.
// Nothing is opened in between, because a new file might be given the old number.
TEST_F(FilesTest, ClosedAndForgedHandlesFailWithInvalidHandle) {
  File file(dir.File("h.bin"), kReadWrite, 0, kCreateNew);
  ASSERT_TRUE(file.ok());
  // Taken out of the File, whose destructor would otherwise close it a second time.
  const FileHandle handle = file.release();
  EXPECT_NE(handle, kInvalidFile);
  ASSERT_TRUE(CloseFile(handle));
  uint8_t byte = 0;
  uint32_t count = 0;
  SetLastError(0);
  EXPECT_FALSE(CloseFile(handle));
  EXPECT_EQ(GetLastError(), kErrInvalidHandle);
  SetLastError(0);
  EXPECT_FALSE(ReadFile(handle, &byte, 1, &count));
  EXPECT_EQ(GetLastError(), kErrInvalidHandle);
  SetLastError(0);
  EXPECT_FALSE(WriteFile(handle, &byte, 1, &count));
  EXPECT_EQ(GetLastError(), kErrInvalidHandle);
  SetLastError(0);
  EXPECT_FALSE(SetEndOfFile(handle));
  EXPECT_EQ(GetLastError(), kErrInvalidHandle);
  SetLastError(0);
  EXPECT_FALSE(SetFilePointer(handle, 0, kOriginBegin, nullptr));
  EXPECT_EQ(GetLastError(), kErrInvalidHandle);
  SetLastError(0);
  EXPECT_FALSE(ForgetCachedBytes(handle, 0, 0));
  EXPECT_EQ(GetLastError(), kErrInvalidHandle);
  // A number that no open in this test returned.
  const FileHandle forged = 0x7654320;
  SetLastError(0);
  EXPECT_FALSE(ReadFile(forged, &byte, 1, &count));
  EXPECT_EQ(GetLastError(), kErrInvalidHandle);
}

TEST_F(FilesTest, NonAsciiNamesReachTheFileSystem) {
  // The characters need two, three and four bytes in UTF-8, and the last one takes a surrogate
  // pair in UTF-16. A conversion that handles only single 16-bit units would break on it.
  const fs::path path = dir.path() / fs::path(u8"gr\u00fc\u00dfe \u20ac \U0001F600.bin");
  {
    File file(path, kReadWrite, 0, kCreateNew);
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE(Write(file.get(), {4, 2}));
  }
  // Looks the file up by its path, not through WidePath, so a name garbled on the way to the open
  // would not be found.
  EXPECT_EQ(FileBytes(path), (std::vector<uint8_t>{4, 2}));
  EXPECT_TRUE(DeleteFileByName(WidePath(path).c_str()));
  EXPECT_FALSE(fs::exists(path));
}

// The main thread sets its error, the other sets a different one, then each reads its own back.
// With one error shared by both, the main thread would see kErrDiskFull.
TEST(LastErrorTest, IsKeptPerThread) {
  // The threads meet through atomics only: any system call in between could
  // change the error being watched.
  std::atomic<int> step{0};
  uint32_t seenByThread = 0;
  std::thread other([&] {
    while (step.load() != 1) {
    }
    SetLastError(kErrDiskFull);
    step.store(2);
    while (step.load() != 3) {
    }
    seenByThread = GetLastError();
  });
  SetLastError(kErrSharingViolation);
  step.store(1);
  while (step.load() != 2) {
  }
  // Read between steps 2 and 3, after the other thread has set its error and while it is still
  // waiting.
  const uint32_t seenByMain = GetLastError();
  step.store(3);
  // The join also makes seenByThread readable here, as it is a plain variable.
  other.join();
  EXPECT_EQ(seenByMain, kErrSharingViolation);
  EXPECT_EQ(seenByThread, kErrDiskFull);
}

// ---- Failures that only the POSIX back-end can be brought to ----------------

TEST_F(FilesTest, FullDiskIsErrorDiskFull) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full";
#else
  // This Linux device opens like a file, but every write to it fails for lack of space.
  File file("/dev/full", kAccessWrite, kShareAll, kOpenExisting);
  ASSERT_TRUE(file.ok()) << file.error();
  const std::vector<uint8_t> data = Pattern(16);
  // Starts at 99, so the 0 below shows that the failed write reported its count.
  uint32_t written = 99;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(file.get(), data.data(), 16, &written));
  EXPECT_EQ(GetLastError(), kErrDiskFull);
  EXPECT_EQ(written, 0u);
#endif
}

TEST_F(FilesTest, TooLongANameIsErrorFilenameTooLong) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows reports over-long names by other numbers, depending on the path's form";
#else
  // Common file systems on POSIX allow 255 bytes in one name, so 300 is too many.
  File file(dir.File(std::string(300, 'n')), kReadWrite, 0, kCreateNew);
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(file.error(), kErrFilenameTooLong);
#endif
}

TEST_F(FilesTest, RunningOutOfDescriptorsIsErrorTooManyOpenFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a descriptor limit";
#else
  const fs::path path = dir.Write("many.bin", {1});
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<FileHandle> open;
  rlimit low = saved;
  // Only the soft limit goes down. The hard one stays, so the process may raise the soft limit
  // again without privileges.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  uint32_t error = kErrNone;
  // The limit of 64 is reached well before 100 opens. If it never took effect, the loop would
  // still end, and error would stay kErrNone and fail the check.
  for (int i = 0; i < 100; ++i) {
    const FileHandle h =
        CreateFileHandle(WidePath(path).c_str(), kAccessRead, kShareAll, kOpenExisting, 0);
    if (h == kInvalidFile) {
      // Saved at once, since closing the handles below may change the error.
      error = GetLastError();
      break;
    }
    open.push_back(h);
  }
  // The descriptors and the old limit are given back before the result is checked.
  for (FileHandle h : open) CloseFile(h);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(error, kErrTooManyOpenFiles);
#endif
}

}  // namespace
}  // namespace tavpcx::platform
