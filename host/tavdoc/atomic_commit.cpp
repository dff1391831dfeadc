#include "atomic_commit.h"

#include <tav/tavbase.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <tav/tavdoc.hpp>

#include "platform/platform.h"
#include "system_names.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#endif

namespace tavpcx::doc::atomic {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr const char* kSeparators = "/\\:";
#else
constexpr const char* kSeparators = "/";
#endif

struct Parts {
  std::string folder;  // with its trailing separator; empty for the current folder
  std::string base;
};

Parts Split(const std::string& path) {
  const size_t cut = path.find_last_of(kSeparators);
  if (cut == std::string::npos) return {{}, path};
  return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

std::string Prefix(const std::string& base) { return "." + base + ".tavpcx-"; }

using names::Wide;

using names::FsPath;

uint32_t ProcessId() {
#if defined(_WIN32)
  return uint32_t(::GetCurrentProcessId());
#else
  return uint32_t(::getpid());
#endif
}

// Whether the process that made a leftover may still be working on it; when
// unsure, it is.
bool ProcessAlive(uint32_t pid) {
  if (pid == 0) return true;
#if defined(_WIN32)
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
#else
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
#endif
}

// The pid of a leftover's name "<prefix><pid>-<hex>.tmp", 0 when the name is
// not one of ours.
uint32_t LeftoverPid(const std::string& name, const std::string& prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= prefix.size() + kSuffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return 0;
  }
  const std::string middle =
      name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  const size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 10 || dash + 1 == middle.size()) return 0;
  uint64_t pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (middle[i] < '0' || middle[i] > '9') return 0;
    pid = pid * 10 + uint64_t(middle[i] - '0');
  }
  for (size_t i = dash + 1; i < middle.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(middle[i]))) return 0;
  }
  return pid > 0xFFFFFFFFu ? 0 : uint32_t(pid);
}

uint64_t RandomBits() {
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  try {
    std::random_device device;
    bits = (uint64_t(device()) << 32) ^ device();
  } catch (...) {
  }
  // Some random devices repeat themselves: the clock and a counter make the
  // name differ anyway.
  bits ^=
      uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
  bits ^= ++counter * 0xD6E8FEB86659FD93ull;
  return bits;
}

[[noreturn]] void Refuse(int32_t code, const std::string& document, const std::string& what,
                         const std::string& temporary, const newfile::MadeFile& made) {
  Discard(temporary, made);
  throw Error(code, document, 0, what + " (" + TavErrorText(code) + "); the document is unchanged");
}

#if defined(_WIN32)
// Whether the name stands for the file made, without following a link.
bool NamesMadeFile(const std::string& name, const newfile::MadeFile& made) {
  if (!made.valid()) return false;
  const std::u16string wide = Wide(name);
  HANDLE named = ::CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = ::GetFileInformationByHandle(named, &a) &&
                    ::GetFileInformationByHandle(made.handle(), &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(named);
  return same;
}
#endif

#if !defined(_WIN32)
// Whether the name stands for the file made, without following a link.
bool NamesMadeFile(const std::string& name, const newfile::MadeFile& made) {
  struct stat named, held;
  return made.valid() && ::lstat(name.c_str(), &named) == 0 && ::fstat(made.fd(), &held) == 0 &&
         S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

#if defined(__linux__)
// The names of a file's extended attributes (by path, or by fd when path is
// null); false with errno on failure. A file system without them has none.
bool AttributeNames(const char* path, int fd, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> list;
  for (;;) {
    const ssize_t size = path ? ::listxattr(path, nullptr, 0) : ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    list.resize(size_t(size) + 1);
    const ssize_t got = path ? ::listxattr(path, list.data(), list.size())
                             : ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      for (ssize_t at = 0; at < got;) {
        const std::string name(list.data() + at);
        at += ssize_t(name.size()) + 1;
        if (!name.empty()) names.push_back(name);
      }
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

bool AttributeValue(const char* path, int fd, const std::string& name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = path ? ::getxattr(path, name.c_str(), nullptr, 0)
                              : ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(size_t(size));
    const ssize_t got = path ? ::getxattr(path, name.c_str(), value.data(), value.size())
                             : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(size_t(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Gives fd the extended attributes of the file at path, POSIX ACLs included
// (system.posix_acl_access), and takes from it an access ACL that path's file
// lacks (one inherited from the folder). Empty, or what could not be done.
std::string CopyAttributes(const std::string& path, int fd) {
  std::vector<std::string> theirs, ours;
  if (!AttributeNames(path.c_str(), -1, theirs)) {
    return std::string("the document's extended attributes could not be read (") +
           std::strerror(errno) + ")";
  }
  std::vector<char> value, current;
  for (const std::string& name : theirs) {
    // Gone since it was listed: nothing to copy.
    if (!AttributeValue(path.c_str(), -1, name, value)) continue;
    // Equal already (a security label given at creation): nothing to ask for.
    if (AttributeValue(nullptr, fd, name, current) && current == value) continue;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
      return "the extended attribute " + name + " could not be given to the edited copy (" +
             std::strerror(errno) + ")";
    }
  }
  if (!AttributeNames(nullptr, fd, ours)) return {};
  for (const std::string& name : ours) {
    if (std::find(theirs.begin(), theirs.end(), name) != theirs.end()) continue;
    if (::fremovexattr(fd, name.c_str()) != 0 && name == "system.posix_acl_access") {
      return std::string(
                 "the edited copy has an ACL the document lacks, and it could not be "
                 "removed (") +
             std::strerror(errno) + ")";
    }
  }
  return {};
}
#endif

int32_t CodeOfErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return TAV_E_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return TAV_E_DISK_FULL;
    default: return TAV_E_WRITE_FAILED;
  }
}
#endif

}  // namespace

std::string Target(const std::string& path) {
  std::error_code ec;
  const fs::path name = FsPath(path);
  if (!fs::is_symlink(name, ec)) return path;
  const fs::path real = fs::canonical(name, ec);
  return ec ? path : real.string();
}

void RemoveLeftovers(const std::string& path) {
  const Parts parts = Split(path);
  const std::string prefix = Prefix(parts.base);
  std::error_code ec;
  const fs::path folder = parts.folder.empty() ? fs::path(".") : FsPath(parts.folder);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const uint32_t pid = LeftoverPid(name, prefix);
    if (pid == 0 || ProcessAlive(pid)) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

bool CommitPending(const std::string& path) {
#if defined(_WIN32)
  const Parts parts = Split(path);
  const std::string prefix = Prefix(parts.base);
  std::error_code ec;
  const fs::path folder = parts.folder.empty() ? fs::path(".") : FsPath(parts.folder);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const uint32_t pid = LeftoverPid(it->path().filename().string(), prefix);
    if (pid == 0 || !ProcessAlive(pid)) continue;
    // A copy under way is held open by its maker; one nobody holds is only
    // a name.
    HANDLE copy = ::CreateFileW(it->path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (copy != INVALID_HANDLE_VALUE) {
      ::CloseHandle(copy);
      continue;
    }
    if (::GetLastError() == ERROR_SHARING_VIOLATION) return true;
  }
#else
  (void)path;
#endif
  return false;
}

std::string TemporaryBeside(const std::string& path) {
  RemoveLeftovers(path);
  const Parts parts = Split(path);
  for (;;) {
    char tail[48];
    std::snprintf(tail, sizeof tail, "%u-%016llx.tmp", unsigned(ProcessId()),
                  static_cast<unsigned long long>(RandomBits()));
    std::string name = parts.folder + Prefix(parts.base) + tail;
    std::error_code ec;
    if (!fs::exists(FsPath(name), ec)) return name;
  }
}

void Install(const std::string& temporary, newfile::MadeFile& made, const std::string& path,
             const std::string& document, [[maybe_unused]] const std::function<void()>& letGo) {
  const std::u16string wideTemporary = Wide(temporary);
  const std::u16string widePath = Wide(path);
  if (!made.valid()) {
    Refuse(TAV_E_CANNOT_OPEN, document, "the edited copy is not held open", temporary, made);
  }
#if defined(_WIN32)
  // The data on disk before the name points at them.
  if (!::FlushFileBuffers(made.handle())) {
    Refuse(TAV_E_WRITE_FAILED, document, "the edited copy could not be flushed", temporary, made);
  }
  // Attributes follow the old file; the security descriptor is the folder's,
  // as for any file made there.
  const DWORD attributes = ::GetFileAttributesW(reinterpret_cast<LPCWSTR>(widePath.c_str()));
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    ::SetFileAttributesW(reinterpret_cast<LPCWSTR>(wideTemporary.c_str()),
                         attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                       FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
  }
  // Only the file this process made is renamed: the name must still lead
  // to the file of the handle.
  if (!NamesMadeFile(temporary, made)) {
    throw Error(TAV_E_WRITE_FAILED, document, 0,
                "the edited copy was replaced by another file, which was left alone; the document "
                "is unchanged");
  }
  // Windows renames over no open file: not over the locked document (then
  // the lock goes first), and not while a reader holds it for a moment. The
  // copy stays open meanwhile (it shares deletion, so it can be renamed):
  // that tells others that a commit is under way (CommitPending).
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (::MoveFileExW(reinterpret_cast<LPCWSTR>(wideTemporary.c_str()),
                      reinterpret_cast<LPCWSTR>(widePath.c_str()),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      made.Close();
      return;
    }
    error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
    if (attempt == 0) {
      letGo();
      continue;
    }
    ::Sleep(10);
  }
  made.Close();
  Discard(temporary, made);
  throw Error(error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? TAV_E_ACCESS_DENIED
                                                                               : TAV_E_WRITE_FAILED,
              document, 0,
              "the edited copy could not be renamed over the document; the document is unchanged");
#else
  const int fd = made.fd();
  // The data on disk before the name points at them.
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    Refuse(CodeOfErrno(errno), document, "the edited copy could not be flushed", temporary, made);
  }
  // Owner and group of the old file (a group or owner this process may not
  // give is left as made: the copy is then no more open than the old file),
  // its extended attributes and ACLs, and last its mode, which a change of
  // owner may have cut.
  struct stat old;
  if (::stat(path.c_str(), &old) != 0) {
    Refuse(CodeOfErrno(errno), document, "the document could not be examined", temporary, made);
  }
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd, uid_t(-1), old.st_gid);
  }
#if defined(__linux__)
  if (const std::string failed = CopyAttributes(path, fd); !failed.empty()) {
    Refuse(TAV_E_ACCESS_DENIED, document, failed, temporary, made);
  }
#endif
  if (::fchmod(fd, old.st_mode & 07777) != 0) {
    Refuse(CodeOfErrno(errno), document,
           "the edited copy could not be given the document's permissions", temporary, made);
  }
  // Only the file this process made is renamed: a name that stands for
  // anything else now is left alone.
  if (!NamesMadeFile(temporary, made)) {
    throw Error(TAV_E_WRITE_FAILED, document, 0,
                "the edited copy was replaced by another file, which was left alone; the document "
                "is unchanged");
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    Refuse(CodeOfErrno(errno), document, "the edited copy could not be renamed over the document",
           temporary, made);
  }
  // The rename itself on disk. It has happened either way; a folder that
  // cannot be flushed (some file systems refuse) leaves it to the system.
  const std::string folder = Split(path).folder;
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    while (::fsync(dir) != 0 && errno == EINTR) {
    }
    ::close(dir);
  }
#endif
}

#if defined(__linux__)
struct Writeback::Worker {
  int fd = -1;
  platform::FileHandle source = platform::kInvalidFile;
  std::mutex mutex;
  std::condition_variable wake;
  int64_t forgetTo = 0;  // the document's bytes to forget, up to here
  bool due = false;
  bool stop = false;
  std::thread thread;

  void Run() {
    int64_t forgotten = 0;
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
      wake.wait(hold, [&] { return due || stop; });
      if (!due) return;
      due = false;
      const int64_t to = forgetTo;
      hold.unlock();
      // Whatever is dirty goes to the disk now, without waiting for it.
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      if (source != platform::kInvalidFile && to > forgotten) {
        platform::ForgetCachedBytes(source, forgotten, to - forgotten);
        forgotten = to;
      }
      hold.lock();
    }
  }
};

Writeback::Writeback(const newfile::MadeFile& made, platform::FileHandle source) {
  if (!made.valid()) return;
  worker_ = std::make_unique<Worker>();
  worker_->fd = made.fd();
  worker_->source = source;
}

Writeback::~Writeback() {
  if (!worker_ || !worker_->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(worker_->mutex);
    worker_->stop = true;
  }
  worker_->wake.notify_one();
  worker_->thread.join();
}

void Writeback::Wrote(int64_t bytes, int64_t readTo) {
  constexpr int64_t kEvery = 8 << 20;
  pending_ += bytes;
  readTo_ = std::max(readTo_, readTo);
  if (!worker_ || pending_ < kEvery) return;
  pending_ = 0;
  if (!worker_->thread.joinable()) {
    try {
      worker_->thread = std::thread([w = worker_.get()] { w->Run(); });
    } catch (const std::system_error&) {
      // Without a thread the flush before the rename does it all.
      worker_.reset();
      return;
    }
  }
  {
    std::lock_guard<std::mutex> hold(worker_->mutex);
    worker_->due = true;
    worker_->forgetTo = readTo_;
  }
  worker_->wake.notify_one();
}
#else
struct Writeback::Worker {};
Writeback::Writeback(const newfile::MadeFile&, platform::FileHandle) {}
Writeback::~Writeback() = default;
void Writeback::Wrote(int64_t, int64_t) {}
#endif

void Discard(const std::string& temporary, const newfile::MadeFile& made) noexcept {
  if (temporary.empty()) return;
#if !defined(_WIN32)
  if (!NamesMadeFile(temporary, made)) return;
#else
  // After the handle was closed for the rename, the name was checked then.
  if (made.valid() && !NamesMadeFile(temporary, made)) return;
#endif
  std::error_code ec;
  fs::remove(FsPath(temporary), ec);
}

}  // namespace tavpcx::doc::atomic
