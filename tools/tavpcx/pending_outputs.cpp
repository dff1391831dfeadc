// The outputs of a command, each in a temporary beside its final name until
// the whole command has succeeded; and the leftovers of processes that are
// gone.

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>

#include "files.h"
#include "temporaries.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavpcx::tool {

using detail::Reason;
using detail::Registry;
using detail::TheRegistry;
using detail::Unregister;

namespace {

// ---- Names ------------------------------------------------------------------

uint64_t RandomBits() {
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  try {
    // One device a thread, opened once: every name still takes fresh bits
    // from it.
    thread_local std::random_device device;
    bits = (uint64_t(device()) << 32) ^ device();
  } catch (...) {
  }
  // Some random devices repeat themselves: the clock and a counter make the
  // name differ anyway (it is made exclusively, so a repeat only costs a try).
  bits ^=
      uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
  bits ^= ++counter * 0xD6E8FEB86659FD93ull;
  return bits;
}

constexpr std::string_view kMark = ".tavpcx-";

// The pid in a temporary's name ".<name>.tavpcx-<pid>-<hex>.tmp" (also the
// older form without ".tmp"); 0 for any other name.
unsigned long LeftoverPid(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return 0;
  const size_t mark = name.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  std::string_view rest = name.substr(mark + kMark.size());
  if (rest.size() > 4 && rest.substr(rest.size() - 4) == ".tmp") rest.remove_suffix(4);
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 10 || dash + 1 == rest.size()) return 0;
  uint64_t pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    pid = pid * 10 + uint64_t(rest[i] - '0');
  }
  for (size_t i = dash + 1; i < rest.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(rest[i]))) return 0;
  }
  return pid > 0xFFFFFFFFu ? 0 : static_cast<unsigned long>(pid);
}

// Whether the process may still be working on its files; when unsure, it is.
bool ProcessAlive(unsigned long pid) {
#if defined(_WIN32)
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
#else
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
#endif
}

struct Parts {
  std::string folder;  // with its separator; empty for the current folder
  std::string base;
};

Parts SplitPath(const std::string& path) {
#if defined(_WIN32)
  const size_t cut = path.find_last_of("/\\:");
#else
  const size_t cut = path.find_last_of('/');
#endif
  if (cut == std::string::npos) return {{}, path};
  return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

// The start of a long name, cut at a character boundary, so that the
// temporary's name stays within the file system's limit.
std::string ShortBase(const std::string& base) {
  constexpr size_t kKeep = 96;
  if (base.size() <= kKeep) return base;
  size_t cut = kKeep;
  while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
  return base.substr(0, cut);
}

#if !defined(_WIN32)
FileId IdOfStat(const struct stat& s) { return {uint64_t(s.st_dev), uint64_t(s.st_ino)}; }
#endif

void CloseFd(int& fd) {
  if (fd < 0) return;
#if defined(_WIN32)
  _close(fd);
#else
  ::close(fd);
#endif
  fd = -1;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t chunk = std::min<size_t>(bytes.size() - done, size_t(1) << 30);
#if defined(_WIN32)
    const int n = _write(fd, bytes.data() + done, unsigned(chunk));
#else
    const ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Once a folder: the first output into it clears what others left there.
void ClearOnce(const std::string& final) {
  static std::mutex mutex;
  static std::set<std::string> cleared;
  const std::string folder = SplitPath(final).folder;
  std::lock_guard lock(mutex);
  if (cleared.insert(folder).second) RemoveLeftovers(folder);
}

}  // namespace

// ---- Leftovers ----------------------------------------------------------------

void RemoveLeftovers(const std::string& folder) {
  const unsigned long self = detail::ProcessId();
#if defined(_WIN32)
  WIN32_FIND_DATAA found;
  std::string dir = folder.empty() ? std::string(".") : folder;
  if (dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
  HANDLE h = FindFirstFileA((dir + "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const unsigned long pid = LeftoverPid(found.cFileName);
    if (pid == 0 || pid == self) continue;
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    if (ProcessAlive(pid)) continue;
    DeleteFileA((dir + found.cFileName).c_str());
  } while (FindNextFileA(h, &found));
  FindClose(h);
#else
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const int dfd = ::dirfd(dir);
  const uid_t user = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    const unsigned long pid = LeftoverPid(entry->d_name);
    if (pid == 0 || pid == self || ProcessAlive(pid)) continue;
    struct stat s;
    if (::fstatat(dfd, entry->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(s.st_mode) || s.st_uid != user) continue;
    ::unlinkat(dfd, entry->d_name, 0);
  }
  ::closedir(dir);
#endif
}

// ---- Outputs ------------------------------------------------------------------

PendingOutputs::~PendingOutputs() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  for (Output& o : outputs_) {
    CloseFd(o.fd);
    if (o.made) std::remove(o.temporary.c_str());
    Unregister(r, o.temporary);
  }
}

PendingOutputs::Output& PendingOutputs::Find(const std::string& final) {
  for (Output& o : outputs_) {
    if (o.final == final) return o;
  }
  throw std::logic_error(final + ": no temporary");
}

// A new entry with a free name, registered so that a signal removes the file
// as soon as it exists. The caller holds both locks.
PendingOutputs::Output& PendingOutputs::Name(const std::string& final) {
  if (!finals_.insert(final).second) throw std::runtime_error(final + ": would be written twice");
  const Parts parts = SplitPath(final);
  Output o;
  o.final = final;
  char tail[48];
  std::snprintf(tail, sizeof tail, "%lu-%016llx.tmp", detail::ProcessId(),
                static_cast<unsigned long long>(RandomBits()));
  o.temporary = parts.folder + "." + ShortBase(parts.base) + std::string(kMark) + tail;
  TheRegistry().names.push_back(o.temporary);
  outputs_.push_back(std::move(o));
  return outputs_.back();
}

// Forgets the last entry, which Name made. The caller holds both locks.
void PendingOutputs::Forget(Output& o) {
  Unregister(TheRegistry(), o.temporary);
  finals_.erase(o.final);
  for (auto it = outputs_.begin(); it != outputs_.end(); ++it) {
    if (&*it == &o) {
      outputs_.erase(it);
      return;
    }
  }
}

std::string PendingOutputs::NameFor(const std::string& final) {
  ClearOnce(final);
  std::lock_guard own(mutex_);
  std::lock_guard lock(TheRegistry().mutex);
  return Name(final).temporary;
}

void PendingOutputs::Adopt(const std::string& final) {
  std::lock_guard own(mutex_);
  Output& o = Find(final);
  bool mine = false;
#if defined(_WIN32)
  mine = detail::IdOfName(o.temporary, false, o.id);
#else
  o.fd = ::open(o.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat s;
  // Only the maker's create gives a file of this user, mode 0600: nobody
  // else can have put it under the name.
  mine = o.fd >= 0 && ::fstat(o.fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_uid == ::geteuid() &&
         (s.st_mode & 07777) == 0600;
  if (mine) o.id = IdOfStat(s);
  // Held no longer than the check (see Write).
  CloseFd(o.fd);
#endif
  o.made = true;
  if (!mine) {
    CloseFd(o.fd);
    o.made = false;
    throw std::runtime_error(final + ": the temporary file " + o.temporary +
                             " is not the one made; the output is not written");
  }
}

void PendingOutputs::Drop(const std::string& final) noexcept {
  std::lock_guard own(mutex_);
  std::lock_guard lock(TheRegistry().mutex);
  for (Output& o : outputs_) {
    if (o.final != final) continue;
    CloseFd(o.fd);
    Forget(o);
    return;
  }
}

PendingOutputs::Output& PendingOutputs::Make(const std::string& final) {
  ClearOnce(final);
  std::lock_guard own(mutex_);
  std::lock_guard lock(TheRegistry().mutex);
  for (int attempt = 0;; ++attempt) {
    Output& o = Name(final);
#if defined(_WIN32)
    o.fd = _open(o.temporary.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
#else
    o.fd = ::open(o.temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
#endif
    const int error = errno;
    if (o.fd >= 0) {
#if defined(_WIN32)
      o.made = detail::IdOfHandle(reinterpret_cast<void*>(_get_osfhandle(o.fd)), o.id);
#else
      struct stat s;
      o.made = ::fstat(o.fd, &s) == 0;
      if (o.made) o.id = IdOfStat(s);
#endif
      if (o.made) return o;
      CloseFd(o.fd);
      std::remove(o.temporary.c_str());
    }
    Forget(o);
    errno = error;
    // Another file has the name: a new name, never that file.
    if (error != EEXIST || attempt == 100) {
      throw std::runtime_error(final + ": cannot create (" + Reason() + ")");
    }
  }
}

void PendingOutputs::Write(const std::string& final, std::span<const uint8_t> bytes) {
  // The entry stays where it is and is this thread's until the commit: the
  // bytes go out without the lock, while other threads make their outputs.
  Output& o = Make(final);
  if (!WriteAll(o.fd, bytes)) throw std::runtime_error(final + ": cannot write (" + Reason() + ")");
#if !defined(_WIN32)
  // Closed once written, so that the files held open do not grow with the
  // outputs: past the descriptor limit every further output would fail, and
  // each time a process of many threads outgrows its table of descriptors
  // the kernel waits for a grace period (milliseconds) inside the open,
  // here under the lock that every other output's open waits for. The
  // commit opens the file again.
  CloseFd(o.fd);
#endif
}

std::FILE* PendingOutputs::OpenStream(const std::string& final) {
  Output& o = Make(final);
#if defined(_WIN32)
  const int fd = _dup(o.fd);
  std::FILE* f = fd < 0 ? nullptr : _fdopen(fd, "w+b");
#else
  // The stream takes the descriptor: once the caller closes it nothing is
  // held for the output (see Write).
  const int fd = o.fd;
  o.fd = -1;
  std::FILE* f = ::fdopen(fd, "w+b");
#endif
  if (f == nullptr) {
    int dup = fd;
    CloseFd(dup);
    throw std::runtime_error(final + ": cannot create (" + Reason() + ")");
  }
  return f;
}

void PendingOutputs::CommitAll() {
  DeferSignals defer;
  std::lock_guard own(mutex_);
  Registry& r = TheRegistry();
  while (!outputs_.empty()) {
    Output& o = outputs_.front();
    std::lock_guard lock(r.mutex);
    // Only the file made here goes into place: a name that now leads
    // elsewhere is refused.
    FileId now;
#if defined(_WIN32)
    CloseFd(o.fd);
    const bool same = detail::IdOfName(o.temporary, false, now) && now == o.id;
#else
    // Nothing is held open for an output (see Write): the file the name
    // leads to now, never through a link, so that the mode is set on
    // exactly the file checked.
    CloseFd(o.fd);
    o.fd = ::open(o.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat s;
    const bool same =
        o.fd >= 0 && ::fstat(o.fd, &s) == 0 && S_ISREG(s.st_mode) && (now = IdOfStat(s)) == o.id;
#endif
    if (!same) {
      throw std::runtime_error(o.final + ": the temporary file " + o.temporary +
                               " was replaced by another file; the output is not written");
    }
#if defined(_WIN32)
    if (!MoveFileExA(o.temporary.c_str(), o.final.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      throw std::runtime_error(o.final + ": cannot replace (system error " +
                               std::to_string(GetLastError()) + ")");
    }
#else
    // The mode of any new file, now that it is complete.
    if (::fchmod(o.fd, 0666 & ~r.umask) != 0 ||
        ::rename(o.temporary.c_str(), o.final.c_str()) != 0) {
      throw std::runtime_error(o.final + ": cannot replace (" + Reason() + ")");
    }
    CloseFd(o.fd);
#endif
    Unregister(r, o.temporary);
    outputs_.pop_front();
  }
  finals_.clear();
}

}  // namespace tavpcx::tool
