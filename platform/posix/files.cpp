// Files on open(2), with the Win32 rules that POSIX lacks emulated:
//
// - Sharing modes are honoured between the handles of this process (other
//   processes are not seen: POSIX has no mandatory share locks). A table
//   keyed by (device, inode) holds the access and sharing of every open
//   handle, and an open that Windows would refuse fails with 32.
// - A file without any write permission bit stands for a file with the
//   read-only attribute: write access to it is refused with 5, also when
//   running as root, as Windows refuses it to administrators.
// - Handles are numbers of a registry, never reused, so that a closed or
//   forged handle fails with 6 instead of reaching another file.
// - Sharing that keeps others out is also kept across processes, by the
//   locks of OpenLockedFile (flock: bound to the open file, whatever its
//   access): sharing nothing takes an exclusive lock, sharing reading only a
//   shared one (exclusive for a writer), and an open that a lock of another
//   open file refuses fails with 32, as Windows would. Only handles that lock
//   see each other this way; other sharing stays within the process.
// - CREATE_NEW never follows a symbolic link, and the file it makes is the
//   owner's alone (0600, 0400 read-only) until its maker widens it: it is how
//   temporaries are made that no one else may read while they are filled.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/posix/posix_internal.h"

namespace tavpcx::platform {
namespace {

using posix::SetLastErrorFromErrno;

// Win32 values not in the interface.
constexpr uint32_t kOpenAlways = 4;
constexpr uint32_t kTruncateExisting = 5;
constexpr uint32_t kShareDelete = 4;
constexpr uint32_t kGenericAll = 0x10000000u;
constexpr uint32_t kDelete = 0x00010000u;
constexpr uint32_t kFileReadData = 0x0001;
constexpr uint32_t kFileWriteData = 0x0002;
constexpr uint32_t kFileAppendData = 0x0004;

bool WantsRead(uint32_t access) {
  return (access & (kAccessRead | kGenericAll | kFileReadData)) != 0;
}
bool WantsWrite(uint32_t access) {
  return (access & (kAccessWrite | kGenericAll | kFileWriteData | kFileAppendData)) != 0;
}
bool WantsDelete(uint32_t access) { return (access & (kDelete | kGenericAll)) != 0; }

using FileId = std::pair<dev_t, ino_t>;

struct OpenFile {
  int fd = -1;
  FileId id{};
  bool read = false;
  bool write = false;
  bool remove = false;
  uint32_t share = 0;
};

struct FileTable {
  std::mutex mutex;
  FileHandle next = 1;
  std::unordered_map<FileHandle, OpenFile> handles;
  // The handles open on each file.
  std::map<FileId, std::vector<FileHandle>> byFile;
};

FileTable& Table() {
  static FileTable* table = new FileTable;  // lives to the end of the process
  return *table;
}

// Would Windows let a handle with this access and sharing join the handles
// already open on the file? Caller holds the table's lock.
bool SharingAllows(FileTable& table, const FileId& id, bool read, bool write, bool remove,
                   uint32_t share) {
  // A handle without data or delete access takes no part, either way.
  if (!read && !write && !remove) return true;
  auto found = table.byFile.find(id);
  if (found == table.byFile.end()) return true;
  for (FileHandle other : found->second) {
    const OpenFile& open = table.handles.at(other);
    if (!open.read && !open.write && !open.remove) continue;
    if (read && !(open.share & kShareRead)) return false;
    if (write && !(open.share & kShareWrite)) return false;
    if (remove && !(open.share & kShareDelete)) return false;
    if (open.read && !(share & kShareRead)) return false;
    if (open.write && !(share & kShareWrite)) return false;
    if (open.remove && !(share & kShareDelete)) return false;
  }
  return true;
}

// A lock of OpenLockedFile on fd, without waiting: 0, EWOULDBLOCK when a lock
// of another open file is in the way, else the error.
int TryLock(int fd, uint32_t kind) {
  for (;;) {
    if (::flock(fd, (kind == kLockExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
}

// Whether a lock that refused `kind` is an exclusive one (else only shared
// locks are in the way).
bool HeldExclusively(int fd, uint32_t kind) {
  if (kind == kLockShared) return true;
  if (TryLock(fd, kLockShared) != 0) return true;
  ::flock(fd, LOCK_UN);
  return false;
}

// The lock that Windows' sharing asks for across processes; 0 for none.
uint32_t LockForSharing(bool read, bool write, uint32_t share) {
  if (!read && !write) return 0;
  if ((share & (kShareRead | kShareWrite)) == 0) return kLockExclusive;
  if ((share & kShareWrite) == 0) return write ? kLockExclusive : kLockShared;
  return 0;
}

bool ReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// Windows says "path not found" (3) when a folder of the path is missing and
// "file not found" (2) only when the last part is; ENOENT covers both.
void SetLastErrorForPath(const std::string& path, int error) {
  if (error == ENOENT) {
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash != 0) {
      struct stat folder;
      if (::stat(path.substr(0, slash).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        SetLastError(kErrPathNotFound);
        return;
      }
    }
  }
  SetLastErrorFromErrno(error);
}

// The record of a handle, or null with error 6. Caller holds the lock.
OpenFile* Find(FileTable& table, FileHandle file) {
  auto found = table.handles.find(file);
  if (found == table.handles.end()) {
    SetLastError(kErrInvalidHandle);
    return nullptr;
  }
  return &found->second;
}

// Opens path, creating it when the disposition says so; tells whether it was
// made. Creation and opening of an existing file are kept apart so that an
// existing file is checked (sharing, read-only) before it is truncated.
int OpenOrCreate(const std::string& path, int accessFlags, uint32_t disposition, mode_t mode,
                 bool& created) {
  created = false;
  const int flags = accessFlags | O_CLOEXEC;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (disposition == kCreateNew) {
      // O_EXCL alone already refuses a link; O_NOFOLLOW says so twice.
      int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode & 0600);
      if (fd >= 0) created = true;
      return fd;
    }
    if (disposition == kCreateAlways || disposition == kOpenAlways) {
      int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd >= 0) {
        created = true;
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    int fd = ::open(path.c_str(), flags);
    // Removed between the two calls: try creating again.
    if (fd < 0 && errno == ENOENT && disposition != kOpenExisting &&
        disposition != kTruncateExisting) {
      continue;
    }
    return fd;
  }
  return -1;
}

}  // namespace

FileHandle CreateFileHandle(const char16_t* name, uint32_t access, uint32_t share,
                            uint32_t disposition, uint32_t attributes) {
  if (name == nullptr || disposition < kCreateNew || disposition > kTruncateExisting ||
      (share & ~(kShareRead | kShareWrite | kShareDelete)) != 0) {
    SetLastError(kErrInvalidParameter);
    return kInvalidFile;
  }
  const bool read = WantsRead(access);
  const bool write = WantsWrite(access);
  const bool remove = WantsDelete(access);
  const bool truncates = disposition == kCreateAlways || disposition == kTruncateExisting;
  if (disposition == kTruncateExisting && !write) {
    SetLastError(kErrInvalidParameter);
    return kInvalidFile;
  }
  const std::string path = posix::Utf8FromWide(name);
  if (path.empty()) {
    SetLastError(kErrPathNotFound);
    return kInvalidFile;
  }

  // A read-only new file gets no write bits at all; the umask trims the rest.
  const mode_t mode = (attributes & kAttrReadOnly) ? 0444 : 0666;
  const int accessFlags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  bool created = false;
  int fd = OpenOrCreate(path, accessFlags, disposition, mode, created);
  if (fd < 0) {
    SetLastErrorForPath(path, errno);
    return kInvalidFile;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    SetLastErrorFromErrno(error);
    return kInvalidFile;
  }
  auto fail = [&](uint32_t error) {
    ::close(fd);
    SetLastError(error);
    return kInvalidFile;
  };
  if (S_ISDIR(info.st_mode)) return fail(kErrAccessDenied);
  // Root may write to a file without write bits; Windows lets nobody write
  // to a read-only file, administrators included.
  if (!created && (write || truncates) && ReadOnlyMode(info.st_mode)) return fail(kErrAccessDenied);

  FileTable& table = Table();
  std::lock_guard lock(table.mutex);
  const FileId id{info.st_dev, info.st_ino};
  if (!SharingAllows(table, id, read, write, remove, share)) return fail(kErrSharingViolation);
  // Before any truncation: a file another process keeps to itself is not
  // touched. A file system without locks keeps the sharing within the
  // process, as before.
  if (const uint32_t kind = LockForSharing(read, write, share); kind != 0) {
    if (TryLock(fd, kind) == EWOULDBLOCK) return fail(kErrSharingViolation);
  }
  if (!created && truncates && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    SetLastErrorFromErrno(error);
    return kInvalidFile;
  }
  // CREATE_ALWAYS replaces the attributes of a file it reuses.
  if (!created && disposition == kCreateAlways && (attributes & kAttrReadOnly) &&
      S_ISREG(info.st_mode)) {
    if (::fchmod(fd, info.st_mode & 07555) != 0) {
      // The attribute is a hint for later opens; the handle itself is fine.
    }
  }
  const FileHandle handle = table.next++;
  try {
    table.handles.emplace(handle, OpenFile{fd, id, read, write, remove, share});
    table.byFile[id].push_back(handle);
  } catch (const std::bad_alloc&) {
    table.handles.erase(handle);
    return fail(kErrNotEnoughMemory);
  }
  // As Windows: success, and "already exists" when an existing file was
  // opened by a disposition that could also have created it.
  SetLastError(!created && (disposition == kCreateAlways || disposition == kOpenAlways)
                   ? kErrAlreadyExists
                   : kErrNone);
  return handle;
}

namespace {

enum class Access { kAny, kRead, kWrite };

// The descriptor behind a handle, when the handle was opened with the access
// the call needs (error 6 for an unknown handle, 5 for missing access).
bool DescriptorOf(FileHandle file, Access need, int* fd) {
  FileTable& table = Table();
  std::lock_guard lock(table.mutex);
  OpenFile* open = Find(table, file);
  if (open == nullptr) return false;
  if ((need == Access::kRead && !open->read) || (need == Access::kWrite && !open->write)) {
    SetLastError(kErrAccessDenied);
    return false;
  }
  *fd = open->fd;
  return true;
}

}  // namespace

FileHandle OpenLockedFile(const char16_t* name, uint32_t access, uint32_t lock,
                          uint32_t waitMilliseconds) {
  if (name == nullptr || (lock != kLockShared && lock != kLockExclusive)) {
    SetLastError(kErrInvalidParameter);
    return kInvalidFile;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
  std::chrono::milliseconds pause(2);
  const std::string path = posix::Utf8FromWide(name);
  for (;;) {
    uint32_t busy = kErrSharingViolation;
    const FileHandle file =
        CreateFileHandle(name, access, kShareRead | kShareWrite, kOpenExisting, kAttrNormal);
    if (file == kInvalidFile) {
      if (GetLastError() != kErrSharingViolation) return kInvalidFile;
    } else {
      int fd = -1;
      DescriptorOf(file, Access::kAny, &fd);
      const int error = TryLock(fd, lock);
      if (error == 0) {
        // A commit may have renamed a new file over the one we waited for.
        struct stat held, named;
        const bool same = ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
                          held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (same) {
          SetLastError(kErrNone);
          return file;
        }
        CloseFile(file);
        continue;
      }
      if (error != EWOULDBLOCK) {
        CloseFile(file);
        SetLastErrorFromErrno(error);
        return kInvalidFile;
      }
      if (HeldExclusively(fd, lock)) busy = kErrLockViolation;
      CloseFile(file);
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      SetLastError(busy);
      return kInvalidFile;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* read) {
  if (read) *read = 0;
  int fd;
  if (!DescriptorOf(file, Access::kRead, &fd)) return false;
  // Windows fills the whole request unless the end of the file comes first.
  uint32_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t got = ::read(fd, bytes + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      if (read) *read = done;
      return false;
    }
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  if (read) *read = done;
  return true;
}

bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* written) {
  if (written) *written = 0;
  int fd;
  if (!DescriptorOf(file, Access::kWrite, &fd)) return false;
  uint32_t done = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t put = ::write(fd, bytes + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      if (written) *written = done;
      return false;
    }
    done += static_cast<uint32_t>(put);
  }
  if (written) *written = done;
  return true;
}

bool SetFilePointer(FileHandle file, int64_t offset, uint32_t origin, int64_t* newPosition) {
  int fd;
  if (!DescriptorOf(file, Access::kAny, &fd)) return false;
  off_t base = 0;
  if (origin == kOriginCurrent) {
    base = ::lseek(fd, 0, SEEK_CUR);
  } else if (origin == kOriginEnd) {
    struct stat info;
    base = ::fstat(fd, &info) == 0 ? info.st_size : -1;
  } else if (origin != kOriginBegin) {
    SetLastError(kErrInvalidParameter);
    return false;
  }
  if (base < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  int64_t target;
  if (__builtin_add_overflow(static_cast<int64_t>(base), offset, &target)) {
    SetLastError(kErrInvalidParameter);
    return false;
  }
  if (target < 0) {
    SetLastError(kErrNegativeSeek);
    return false;
  }
  if (::lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (newPosition) *newPosition = target;
  return true;
}

bool SetEndOfFile(FileHandle file) {
  int fd;
  if (!DescriptorOf(file, Access::kWrite, &fd)) return false;
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(fd, position) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool FlushFile(FileHandle file) {
  int fd;
  if (!DescriptorOf(file, Access::kWrite, &fd)) return false;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool ForgetCachedBytes(FileHandle file, int64_t offset, int64_t length) {
  int fd;
  if (!DescriptorOf(file, Access::kAny, &fd)) return false;
  if (const int error = ::posix_fadvise(fd, off_t(offset), off_t(length), POSIX_FADV_DONTNEED);
      error != 0) {
    SetLastErrorFromErrno(error);
    return false;
  }
  return true;
}

bool CloseFile(FileHandle file) {
  int fd;
  {
    FileTable& table = Table();
    std::lock_guard lock(table.mutex);
    OpenFile* open = Find(table, file);
    if (open == nullptr) return false;
    fd = open->fd;
    auto list = table.byFile.find(open->id);
    if (list != table.byFile.end()) {
      std::erase(list->second, file);
      if (list->second.empty()) table.byFile.erase(list);
    }
    table.handles.erase(file);
  }
  // The handle is gone whatever close says, as on Windows.
  if (::close(fd) != 0 && errno != EINTR) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// Windows refuses to delete a read-only file (5), a folder (5) and a file
// that a handle holds open without delete sharing (32).
bool DeleteFileByName(const char16_t* name) {
  if (name == nullptr) {
    SetLastError(kErrInvalidParameter);
    return false;
  }
  const std::string path = posix::Utf8FromWide(name);
  if (path.empty()) {
    SetLastError(kErrPathNotFound);
    return false;
  }
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    SetLastErrorForPath(path, errno);
    return false;
  }
  if (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && ReadOnlyMode(info.st_mode))) {
    SetLastError(kErrAccessDenied);
    return false;
  }
  FileTable& table = Table();
  std::lock_guard lock(table.mutex);
  if (!SharingAllows(table, FileId{info.st_dev, info.st_ino}, false, false, true,
                     kShareRead | kShareWrite | kShareDelete)) {
    SetLastError(kErrSharingViolation);
    return false;
  }
  if (::unlink(path.c_str()) != 0) {
    SetLastErrorForPath(path, errno);
    return false;
  }
  return true;
}

}  // namespace tavpcx::platform
