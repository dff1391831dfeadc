// The lock a document holds while it is open: shared for reading, exclusive
// for editing, from the open to the end of the commit. Files are locked
// through the platform layer (other processes see it); "mem:" streams, which
// live in this process, through a table of this library.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace tavpcx::doc::lock {

// The process-wide wait for a lock in the way (SetLockWait).
void SetWait(std::chrono::milliseconds wait);
std::chrono::milliseconds Wait();

class DocLock {
 public:
  DocLock() = default;
  ~DocLock() { Release(); }
  DocLock(DocLock&& other) noexcept;
  DocLock& operator=(DocLock&& other) noexcept;
  DocLock(const DocLock&) = delete;
  DocLock& operator=(const DocLock&) = delete;

  enum class Result { Locked, Missing, Unlockable };
  // Locks the stream `name` (as the driver opens it): for a file through a
  // handle of its own, with write access when exclusive, so that a document
  // that may not be written is refused here. URLs and standard input are
  // not locked (Unlockable); a missing file gives Missing. Throws Error
  // naming `shown` when another holds the document past the wait
  // (TAV_E_LOCK_VIOLATION), for a file this user may not write
  // (TAV_E_ACCESS_DENIED), and when the file cannot be opened or locked.
  Result Take(const std::string& name, const std::string& shown, bool exclusive);
  void Release() noexcept;
  bool held() const { return file_ != platform::kInvalidFile || !memName_.empty(); }
  // The locked file (read access, and write access when exclusive); invalid
  // for "mem:" streams.
  platform::FileHandle file() const { return file_; }
  // Whether `name` still stands for the file that was locked: false once a
  // program that does not lock (or, on Windows, one that got in while a
  // commit renamed) has put another file there, so that an edit made on the
  // old one is not taken for saved. True when nothing was locked.
  bool StillNamed(const std::string& name) const;

 private:
  platform::FileHandle file_ = platform::kInvalidFile;
  std::string heldName_;  // the file's canonical name, while locked
  struct Identity {
    uint64_t device = 0, file = 0;
    bool known = false;
  } identity_;
  std::string memName_;
  bool memExclusive_ = false;
};

}  // namespace tavpcx::doc::lock
