// Locks between handles: shared and exclusive, waited for, taken again on a
// file renamed over the one waited for, seen by other processes, and the
// sharing that keeps others out mapped onto them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "platform_test_util.h"
#include "support/temp_files.h"

namespace tavpcx::platform {
namespace {

using test::TempDir;
using test::WidePath;
namespace fs = std::filesystem;

constexpr uint32_t kReadWrite = kAccessRead | kAccessWrite;

// Owns a handle from OpenLockedFile, which opens the file and takes the lock in one call. The lock
// lives as long as the handle. With the default wait of 0 a lock in the way makes the open fail
// instead of waiting.
class Locked {
 public:
  Locked(const fs::path& path, uint32_t access, uint32_t lock, uint32_t wait = 0)
      : handle_(OpenLockedFile(WidePath(path).c_str(), access, lock, wait)),
        error_(GetLastError()) {}
  ~Locked() { Release(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  bool ok() const { return handle_ != kInvalidFile; }
  uint32_t error() const { return error_; }
  FileHandle get() const { return handle_; }
  // May be called more than once: the handle is marked invalid after the first close, so the
  // destructor finds nothing left to do.
  void Release() {
    if (handle_ != kInvalidFile) CloseFile(handle_);
    handle_ = kInvalidFile;
  }

 private:
  // Declared before error_, so that the open runs before its error is read.
  FileHandle handle_;
  uint32_t error_;
};

// Reads from the start, whatever the position was, and moves it. It returns at most 64 bytes,
// plenty for the files here. A failure gives an empty vector, just as an empty file would.
std::vector<uint8_t> ReadAll(FileHandle file) {
  std::vector<uint8_t> bytes(64);
  uint32_t got = 0;
  int64_t at = 0;
  if (!SetFilePointer(file, 0, kOriginBegin, &at) ||
      !ReadFile(file, bytes.data(), uint32_t(bytes.size()), &got)) {
    return {};
  }
  bytes.resize(got);
  return bytes;
}

// On POSIX the error names what stands in the way, not what was asked for: a shared lock gives
// kErrSharingViolation, an exclusive one kErrLockViolation.
TEST(PlatformLocks, SharedLocksJoinAndAnExclusiveOneStandsAlone) {
  TempDir dir;
  const fs::path path = dir.Write("doc.dcx", {1, 2, 3});
  // What the second lock meets: the error on POSIX, where the kind of the
  // lock in the way is known, and on Windows, where it is not.
  struct Case {
    const char* what;
    uint32_t first, second;
    bool joins;
    uint32_t posixError;
  } cases[] = {
      {"shared, then shared", kLockShared, kLockShared, true, 0},
      {"shared, then exclusive", kLockShared, kLockExclusive, false, kErrSharingViolation},
      {"exclusive, then shared", kLockExclusive, kLockShared, false, kErrLockViolation},
      {"exclusive, then exclusive", kLockExclusive, kLockExclusive, false, kErrLockViolation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Locked first(path, kReadWrite, c.first);
    ASSERT_TRUE(first.ok()) << first.error();
    // Read access is enough to ask for an exclusive lock.
    Locked second(path, kAccessRead, c.second);
    EXPECT_EQ(second.ok(), c.joins);
    if (!c.joins) {
#if defined(_WIN32)
      EXPECT_EQ(second.error(), kErrLockViolation);
#else
      EXPECT_EQ(second.error(), c.posixError);
#endif
    }
    // The lock stops no reading or writing through other handles.
    EXPECT_EQ(ReadAll(first.get()), (std::vector<uint8_t>{1, 2, 3}));
    // Both are closed before the next open, whose exclusive lock would fail if either lock had
    // survived.
    first.Release();
    second.Release();
    Locked after(path, kReadWrite, kLockExclusive);
    EXPECT_TRUE(after.ok()) << "the locks were not given up at close";
  }
}

TEST(PlatformLocks, AMissingFileOrABadKindFailsAsAnOpenWould) {
  TempDir dir;
  EXPECT_EQ(Locked(dir.File("absent.dcx"), kAccessRead, kLockShared).error(), kErrFileNotFound);
  const fs::path path = dir.Write("doc.dcx", {1});
  // The file exists here, so only the kind of lock can be to blame.
  EXPECT_EQ(Locked(path, kAccessRead, 3).error(), kErrInvalidParameter);
  EXPECT_EQ(Locked(path, kAccessRead, 0).error(), kErrInvalidParameter);
}

TEST(PlatformLocks, AWaiterGetsTheLockOnceItIsGivenUp) {
  TempDir dir;
  const fs::path path = dir.Write("doc.dcx", {7});
  auto holder = std::make_unique<Locked>(path, kReadWrite, kLockExclusive);
  // Checked before the thread starts: an early return with the thread still running would end the
  // program.
  ASSERT_TRUE(holder->ok());
  std::atomic<bool> trying{false};
  std::thread release([&] {
    while (!trying) std::this_thread::yield();
    // Gives the waiter time to start waiting. If it comes late, it finds the lock free and the
    // test still passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder.reset();
  });
  trying = true;
  Locked waiter(path, kReadWrite, kLockExclusive, 600000);
  // The thread works on holder and trying, so it must finish before they go out of scope.
  release.join();
  EXPECT_TRUE(waiter.ok()) << waiter.error();
}

#if !defined(_WIN32)
// A lock belongs to the open file, not to its name. After the rename the waiter would get its lock
// on the old file, which no longer has the name, so it has to open the path again and end up with
// the bytes 2, 2.
TEST(PlatformLocks, AWaiterEndsOnTheFileRenamedOverTheOneItWaitedFor) {
  TempDir dir;
  const fs::path path = dir.Write("doc.dcx", {1, 1, 1});
  const fs::path next = dir.Write("next.tmp", {2, 2});
  auto holder = std::make_unique<Locked>(path, kReadWrite, kLockExclusive);
  ASSERT_TRUE(holder->ok());
  std::atomic<bool> trying{false};
  std::thread commit([&] {
    while (!trying) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fs::rename(next, path);  // as an atomic commit does, still holding the lock
    // Given up only after the rename, so the waiter can't get the old file while it still has the
    // name.
    holder.reset();
  });
  trying = true;
  Locked waiter(path, kAccessRead, kLockShared, 600000);
  commit.join();
  ASSERT_TRUE(waiter.ok()) << waiter.error();
  EXPECT_EQ(ReadAll(waiter.get()), (std::vector<uint8_t>{2, 2}));
}

// A child process holds what `hold` opens until the parent lets it go.
class Child {
 public:
  template <typename F>
  explicit Child(F hold) {
    // The child reports on `up` whether it holds the file; the parent ends it by closing `down`.
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      // Runs after the fork, so the handle belongs to the child alone. Nobody closes it; it goes
      // when the child exits.
      const char held = hold() ? 'y' : 'n';
      if (::write(up[1], &held, 1) != 1) ::_exit(3);
      char go;
      // Waits until the parent closes its end, which reads as 0 bytes. That needs the child's own
      // copy of down[1] closed, or the read would never end. _exit skips the destructors of the
      // parent's objects that were copied by the fork.
      if (::read(down[0], &go, 1) < 0) ::_exit(4);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    up_ = up[0];
    down_ = down[1];
    char held = 'n';
    // Blocks until the child has tried its open, so the tests never run ahead of it. A child that
    // died first counts as not holding.
    held_ = ::read(up_, &held, 1) == 1 && held == 'y';
  }
  // Closing down_ ends the child's read. Waiting for its exit makes sure its locks are gone before
  // the next case starts.
  ~Child() {
    if (pid_ <= 0) return;
    ::close(down_);
    ::close(up_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int up_ = -1, down_ = -1;
  bool held_ = false;
};

// Between processes, sharing is carried by locks: sharing nothing acts as an exclusive lock,
// sharing only reading acts as a shared one for a reader but shuts others out for a writer, and
// sharing everything blocks nobody. Plain opens that share everything succeed in every row, unlike
// handles within one process, which are held to the full sharing rules.
TEST(PlatformLocks, OtherProcessesSeeTheLocksAndTheSharingThatKeepsThemOut) {
  TempDir dir;
  const fs::path path = dir.Write("doc.dcx", {5, 6});
  const std::u16string wide = WidePath(path);
  struct Case {
    const char* what;
    uint32_t childShare;  // 0xFF: the child takes an exclusive lock instead
    uint32_t childAccess;
    // The parent then tries these opens.
    bool lockedReadOk, sharedReadOk, plainReadOk;
    uint32_t lockedReadError;
  } cases[] = {
      {"an exclusive lock", 0xFF, kReadWrite, false, false, true, kErrLockViolation},
      {"sharing nothing", 0, kAccessRead, false, false, true, kErrLockViolation},
      {"sharing reading, reading", kShareRead, kAccessRead, true, true, true, 0},
      {"sharing reading, writing", kShareRead, kReadWrite, false, false, true, kErrLockViolation},
      {"sharing everything", kShareRead | kShareWrite, kReadWrite, true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Child child([&] {
      if (c.childShare == 0xFF) {
        return OpenLockedFile(wide.c_str(), c.childAccess, kLockExclusive, 0) != kInvalidFile;
      }
      return CreateFileHandle(wide.c_str(), c.childAccess, c.childShare, kOpenExisting,
                              kAttrNormal) != kInvalidFile;
    });
    ASSERT_TRUE(child.held());
    Locked locked(path, kAccessRead, kLockShared);
    EXPECT_EQ(locked.ok(), c.lockedReadOk);
    if (!c.lockedReadOk) {
      EXPECT_EQ(locked.error(), c.lockedReadError);
    }
    // Let go first, so that only the child's hold can stand in the way of the next opens.
    locked.Release();
    // An open that lets others only read takes a shared lock itself.
    const FileHandle shared =
        CreateFileHandle(wide.c_str(), kAccessRead, kShareRead, kOpenExisting, kAttrNormal);
    EXPECT_EQ(shared != kInvalidFile, c.sharedReadOk);
    if (shared == kInvalidFile) {
      // The same conflict that gave OpenLockedFile a lock violation is a sharing violation for an
      // ordinary open.
      EXPECT_EQ(GetLastError(), kErrSharingViolation);
    } else {
      CloseFile(shared);
    }
    const FileHandle plain = CreateFileHandle(wide.c_str(), kAccessRead, kShareRead | kShareWrite,
                                              kOpenExisting, kAttrNormal);
    EXPECT_EQ(plain != kInvalidFile, c.plainReadOk);
    if (plain != kInvalidFile) CloseFile(plain);
  }
}

TEST(PlatformLocks, CreateNewMakesAnOwnerOnlyFileAndNeverFollowsALink) {
  TempDir dir;
  const fs::path made = dir.File("made.tmp");
  const FileHandle file =
      CreateFileHandle(WidePath(made).c_str(), kReadWrite, 0, kCreateNew, kAttrNormal);
  ASSERT_NE(file, kInvalidFile);
  CloseFile(file);
  struct stat info;
  ASSERT_EQ(::stat(made.c_str(), &info), 0);
  // The mask leaves only the permission bits: read and write for the owner, nothing for anyone
  // else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const fs::path link = dir.File("link.tmp");
  // The link's target does not exist, so an open that followed the link would create it.
  fs::create_symlink(dir.File("target.tmp"), link);
  EXPECT_EQ(CreateFileHandle(WidePath(link).c_str(), kReadWrite, 0, kCreateNew, kAttrNormal),
            kInvalidFile);
  EXPECT_EQ(GetLastError(), kErrFileExists);
  EXPECT_FALSE(fs::exists(dir.File("target.tmp")));
}
#endif

}  // namespace
}  // namespace tavpcx::platform
