#include "doc_lock.h"

#include <tav/tavbase.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <tav/tavdoc.hpp>
#include <utility>

#include "atomic_commit.h"
#include "system_names.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tavpcx::doc::lock {
namespace {

// Long enough for any other edit of a tool run to end, short enough that a
// document left locked by a hung program is reported soon.
std::atomic<int64_t> g_waitMs{10000};

using names::Wide;

std::string Waited() {
  const int64_t ms = g_waitMs.load();
  if (ms == 0) return {};
  char text[48];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, " (waited %lld s)", static_cast<long long>(ms / 1000));
  } else {
    std::snprintf(text, sizeof text, " (waited %.1f s)", double(ms) / 1000);
  }
  return text;
}

// "mem:" streams of this process: -1 while one edits, else the readers.
struct MemLocks {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int> held;
};

MemLocks& TheMemLocks() {
  static MemLocks* locks = new MemLocks;  // lives to the end of the process
  return *locks;
}

// The files this program holds locks on, by their canonical names: only to
// say who holds a document that cannot be had.
struct HeldFiles {
  std::mutex mutex;
  std::multiset<std::string> names;
};

HeldFiles& TheHeldFiles() {
  static HeldFiles* held = new HeldFiles;  // lives to the end of the process
  return *held;
}

std::string Canonical(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::weakly_canonical(name, ec);
  return ec ? name : path.string();
}

// The file a name stands for now, as the system tells files apart.
bool IdentityOf(const std::string& name, uint64_t& device, uint64_t& file) {
#if defined(_WIN32)
  const std::u16string wide = Wide(name);
  HANDLE h = ::CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(h, &info) != FALSE;
  ::CloseHandle(h);
  device = info.dwVolumeSerialNumber;
  file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return ok;
#else
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return false;
  device = uint64_t(info.st_dev);
  file = uint64_t(info.st_ino);
  return true;
#endif
}

bool HeldHere(const std::string& canonical) {
  HeldFiles& held = TheHeldFiles();
  std::lock_guard guard(held.mutex);
  return held.names.count(canonical) != 0;
}

// Takes the lock of a "mem:" stream of this process, waiting while an edit,
// or for an edit any reader, is in the way.
void TakeMemLock(const std::string& name, const std::string& shown, bool exclusive) {
  MemLocks& locks = TheMemLocks();
  std::unique_lock guard(locks.mutex);
  const auto free = [&] {
    auto found = locks.held.find(name);
    return found == locks.held.end() || (!exclusive && found->second > 0);
  };
  if (!locks.changed.wait_for(guard, Wait(), free)) {
    throw Error(TAV_E_LOCK_VIOLATION, shown, 0,
                "the document is being edited elsewhere in this program" + Waited());
  }
  int& count = locks.held[name];
  count = exclusive ? -1 : count + 1;
}

// Opens and locks the file; when that fails, error is the system's reason.
platform::FileHandle OpenLocked(const std::string& name, bool exclusive, uint32_t& error) {
  const std::u16string wide = Wide(name);
  const uint32_t access =
      exclusive ? platform::kAccessRead | platform::kAccessWrite : platform::kAccessRead;
  const uint32_t kind = exclusive ? platform::kLockExclusive : platform::kLockShared;
  platform::FileHandle file =
      platform::OpenLockedFile(wide.c_str(), access, kind, uint32_t(g_waitMs.load()));
  error = platform::GetLastError();
#if defined(_WIN32)
  // Had between a commit's unlock and its rename, the old file is given up
  // until the new one is in place.
  const auto deadline = std::chrono::steady_clock::now() + Wait();
  while (file != platform::kInvalidFile && atomic::CommitPending(atomic::Target(name))) {
    platform::CloseFile(file);
    file = platform::kInvalidFile;
    error = platform::kErrLockViolation;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    ::Sleep(20);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    file = platform::OpenLockedFile(wide.c_str(), access, kind, uint32_t(left.count()));
    error = platform::GetLastError();
  }
#endif
  return file;
}

// Counts the file among those this program holds; heldName is set once it
// is counted.
void NoteHeld(const std::string& canonical, std::string& heldName) {
  HeldFiles& held = TheHeldFiles();
  std::lock_guard guard(held.mutex);
  try {
    held.names.insert(canonical);
    heldName = canonical;
  } catch (...) {
  }
}

// A file that could not be locked: Missing or Unlockable, else the error
// thrown in the user's words.
DocLock::Result NotLocked(uint32_t error, const std::string& name, const std::string& canonical,
                          const std::string& shown, bool exclusive) {
  if ((error == platform::kErrLockViolation || error == platform::kErrSharingViolation) &&
      HeldHere(canonical)) {
    throw Error(TAV_E_LOCK_VIOLATION, shown, 0,
                std::string("the document is open ") + (exclusive ? "" : "for editing ") +
                    "elsewhere in this program" + Waited());
  }
  switch (error) {
    case platform::kErrFileNotFound:
    case platform::kErrPathNotFound: return DocLock::Result::Missing;
    case platform::kErrLockViolation:
      throw Error(TAV_E_LOCK_VIOLATION, shown, 0,
                  "the document is being edited by another process" + Waited());
    case platform::kErrSharingViolation:
      throw Error(TAV_E_LOCK_VIOLATION, shown, 0,
                  std::string("the document is ") +
                      (exclusive ? "open in another process" : "being edited by another process") +
                      Waited());
    case platform::kErrAccessDenied:
    case platform::kErrWriteProtect: {
      std::error_code ec;
      if (exclusive && error == platform::kErrAccessDenied &&
          std::filesystem::is_regular_file(std::filesystem::u8path(name), ec)) {
        throw Error(TAV_E_ACCESS_DENIED, shown, 0, "permission denied (read-only)");
      }
      // The open's caller says why in the system's words (a folder, one that
      // cannot be entered, a read-only file system).
      throw Error(TAV_E_ACCESS_DENIED, shown, 0);
    }
    case platform::kErrNotSupported:
    case platform::kErrSharingBufferExceeded:
      // A file system without locks: reading goes on as before; an edit
      // that nothing could guard is refused.
      if (!exclusive) return DocLock::Result::Unlockable;
      throw Error(TAV_E_LOCK_VIOLATION, shown, 0,
                  "its file system cannot lock it, so it cannot be edited safely");
    default: throw Error(TAV_E_CANNOT_OPEN, shown, 0);
  }
}

}  // namespace

void SetWait(std::chrono::milliseconds wait) {
  g_waitMs = wait.count() < 0 ? 0 : std::min<int64_t>(wait.count(), 0x7FFFFFFF);
}

std::chrono::milliseconds Wait() { return std::chrono::milliseconds(g_waitMs.load()); }

DocLock::DocLock(DocLock&& other) noexcept
    : file_(std::exchange(other.file_, platform::kInvalidFile)),
      heldName_(std::move(other.heldName_)),
      identity_(other.identity_),
      memName_(std::move(other.memName_)),
      memExclusive_(other.memExclusive_) {
  other.heldName_.clear();
  other.memName_.clear();
}

DocLock& DocLock::operator=(DocLock&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = std::exchange(other.file_, platform::kInvalidFile);
    heldName_ = std::move(other.heldName_);
    other.heldName_.clear();
    identity_ = other.identity_;
    memName_ = std::move(other.memName_);
    other.memName_.clear();
    memExclusive_ = other.memExclusive_;
  }
  return *this;
}

DocLock::Result DocLock::Take(const std::string& name, const std::string& shown, bool exclusive) {
  Release();
  if (name == "-" || name.find("://") != std::string::npos) return Result::Unlockable;
  if (name.rfind("mem:", 0) == 0) {
    TakeMemLock(name, shown, exclusive);
    memName_ = name;
    memExclusive_ = exclusive;
    return Result::Locked;
  }
  uint32_t error = 0;
  file_ = OpenLocked(name, exclusive, error);
  const std::string canonical = Canonical(name);
  if (file_ == platform::kInvalidFile) return NotLocked(error, name, canonical, shown, exclusive);
  // On POSIX the name is known to stand for the locked file here; on
  // Windows a name cannot be renamed over while the file is open.
  identity_.known = IdentityOf(name, identity_.device, identity_.file);
  NoteHeld(canonical, heldName_);
  return Result::Locked;
}

bool DocLock::StillNamed(const std::string& name) const {
  if (file_ == platform::kInvalidFile || !identity_.known) return true;
  uint64_t device = 0, file = 0;
  return IdentityOf(name, device, file) && device == identity_.device && file == identity_.file;
}

void DocLock::Release() noexcept {
  if (file_ != platform::kInvalidFile) {
    platform::CloseFile(file_);
    file_ = platform::kInvalidFile;
    if (!heldName_.empty()) {
      HeldFiles& held = TheHeldFiles();
      std::lock_guard guard(held.mutex);
      if (auto found = held.names.find(heldName_); found != held.names.end()) {
        held.names.erase(found);
      }
      heldName_.clear();
    }
    identity_ = {};
  }
  if (!memName_.empty()) {
    MemLocks& locks = TheMemLocks();
    {
      std::lock_guard guard(locks.mutex);
      auto found = locks.held.find(memName_);
      if (found != locks.held.end() && (memExclusive_ || --found->second <= 0)) {
        locks.held.erase(found);
      }
    }
    locks.changed.notify_all();
    memName_.clear();
  }
}

}  // namespace tavpcx::doc::lock
