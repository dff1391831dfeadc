#include "files.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavpcx::tool {
namespace fs = std::filesystem;

namespace {
// The system's reason, with a full disk said as users say it.
std::string Reason() {
  if (errno == ENOSPC) return "disk full";
#if defined(EDQUOT)
  if (errno == EDQUOT) return "disk quota exceeded";
#endif
  return std::strerror(errno);
}

unsigned long ProcessId() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// ---- The temporaries that exist now, and the signals ------------------------

// Made once and never destroyed: the thread that takes the signals may use it
// while the process exits.
struct Registry {
  std::mutex mutex;
  std::vector<std::string> names;
  int deferred = 0;
  int pending = 0;  // the signal that came while deferred
#if !defined(_WIN32)
  mode_t umask = 022;
#endif
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

void Unregister(Registry& r, const std::string& name) {
  for (size_t i = 0; i < r.names.size(); ++i) {
    if (r.names[i] == name) {
      r.names.erase(r.names.begin() + std::ptrdiff_t(i));
      return;
    }
  }
}

// The caller holds the registry's lock, so no temporary is made or renamed
// meanwhile.
[[noreturn]] void EndBySignal(Registry& r, int signal) {
  for (const std::string& name : r.names) {
#if defined(_WIN32)
    DeleteFileA(name.c_str());
#else
    ::unlink(name.c_str());
#endif
  }
  std::fflush(nullptr);
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), UINT(128 + signal));
#endif
  _exit(128 + signal);
}

// A signal: deferred, or the end of the process.
void OnSignal(int signal) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (r.deferred > 0) {
    if (r.pending == 0) r.pending = signal;
    return;
  }
  EndBySignal(r, signal);
}

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT: signal = 2; break;
    case CTRL_BREAK_EVENT: signal = 21; break;
    case CTRL_CLOSE_EVENT: signal = 1; break;
    default: return FALSE;
  }
  OnSignal(signal);
  // Deferred: the process ends when the document is whole; returning would
  // let the system end it at once after a console close.
  Sleep(INFINITE);
  return TRUE;
}
#endif

// ---- Names ------------------------------------------------------------------

uint64_t RandomBits() {
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  try {
    std::random_device device;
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

#if defined(_WIN32)
bool IdOfHandle(HANDLE h, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// followLinks false: the link itself.
bool IdOfName(const std::string& path, bool followLinks, FileId& id) {
  HANDLE h = CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
      nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = IdOfHandle(h, id);
  CloseHandle(h);
  return ok;
}
#else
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

}  // namespace

// ---- Signals ----------------------------------------------------------------

void InstallSignalHandling() {
  Registry& r = TheRegistry();
#if defined(_WIN32)
  (void)r;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  r.umask = ::umask(0);
  ::umask(r.umask);
  // Blocked in every thread (threads inherit the mask): one thread takes them
  // with sigwait and does its work with ordinary locks, never inside a
  // handler.
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) OnSignal(signal);
    }
  }).detach();
#endif
}

DeferSignals::DeferSignals() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  ++r.deferred;
}

DeferSignals::~DeferSignals() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (--r.deferred == 0 && r.pending != 0) EndBySignal(r, r.pending);
}

// ---- Identity -----------------------------------------------------------------

bool IdentityOf(const std::string& path, FileId& id) {
#if defined(_WIN32)
  return IdOfName(path, true, id);
#else
  struct stat s;
  if (::stat(path.c_str(), &s) != 0) return false;
  id = IdOfStat(s);
  return true;
#endif
}

void RefuseOutputsAmongInputs(const std::vector<std::string>& outputs,
                              const std::vector<std::string>& inputs) {
  auto isFile = [](const std::string& name) {
    return name != "-" && name.find("://") == std::string::npos && name.rfind("mem:", 0) != 0;
  };
  std::vector<std::pair<FileId, const std::string*>> ids;
  for (const std::string& in : inputs) {
    FileId id;
    if (isFile(in) && IdentityOf(in, id)) ids.emplace_back(id, &in);
  }
  if (ids.empty()) return;
  for (const std::string& out : outputs) {
    FileId id;
    if (!isFile(out) || !IdentityOf(out, id)) continue;
    for (const auto& [inId, in] : ids) {
      if (inId != id) continue;
      throw std::runtime_error(out + ": this output is the input " +
                               (*in == out ? std::string("itself") : *in + " (the same file)") +
                               "; an output never replaces an input: name another one");
    }
  }
}

// ---- Leftovers ----------------------------------------------------------------

void RemoveLeftovers(const std::string& folder) {
  const unsigned long self = ProcessId();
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
// as soon as it exists. The caller holds the registry's lock.
PendingOutputs::Output& PendingOutputs::Name(const std::string& final) {
  for (const Output& o : outputs_) {
    if (o.final == final) throw std::runtime_error(final + ": would be written twice");
  }
  const Parts parts = SplitPath(final);
  Output o;
  o.final = final;
  char tail[48];
  std::snprintf(tail, sizeof tail, "%lu-%016llx.tmp", ProcessId(),
                static_cast<unsigned long long>(RandomBits()));
  o.temporary = parts.folder + "." + ShortBase(parts.base) + std::string(kMark) + tail;
  outputs_.reserve(outputs_.size() + 1);
  TheRegistry().names.push_back(o.temporary);
  outputs_.push_back(std::move(o));
  return outputs_.back();
}

namespace {
// Once a folder: the first output into it clears what others left there.
void ClearOnce(const std::string& final) {
  static std::set<std::string> cleared;
  const std::string folder = SplitPath(final).folder;
  if (cleared.insert(folder).second) RemoveLeftovers(folder);
}
}  // namespace

std::string PendingOutputs::NameFor(const std::string& final) {
  ClearOnce(final);
  std::lock_guard lock(TheRegistry().mutex);
  return Name(final).temporary;
}

void PendingOutputs::Adopt(const std::string& final) {
  Output& o = Find(final);
  bool mine = false;
#if defined(_WIN32)
  mine = IdOfName(o.temporary, false, o.id);
#else
  o.fd = ::open(o.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat s;
  // Only the maker's create gives a file of this user, mode 0600: nobody
  // else can have put it under the name.
  mine = o.fd >= 0 && ::fstat(o.fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_uid == ::geteuid() &&
         (s.st_mode & 07777) == 0600;
  if (mine) o.id = IdOfStat(s);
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
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].final != final) continue;
    CloseFd(outputs_[i].fd);
    Unregister(r, outputs_[i].temporary);
    outputs_.erase(outputs_.begin() + std::ptrdiff_t(i));
    return;
  }
}

PendingOutputs::Output& PendingOutputs::Make(const std::string& final) {
  ClearOnce(final);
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
      o.made = IdOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(o.fd)), o.id);
#else
      struct stat s;
      o.made = ::fstat(o.fd, &s) == 0;
      if (o.made) o.id = IdOfStat(s);
#endif
      if (o.made) return o;
      CloseFd(o.fd);
      std::remove(o.temporary.c_str());
    }
    Unregister(TheRegistry(), o.temporary);
    outputs_.pop_back();
    errno = error;
    // Another file has the name: a new name, never that file.
    if (error != EEXIST || attempt == 100) {
      throw std::runtime_error(final + ": cannot create (" + Reason() + ")");
    }
  }
}

void PendingOutputs::Write(const std::string& final, std::span<const uint8_t> bytes) {
  Output& o = Make(final);
  if (!WriteAll(o.fd, bytes)) throw std::runtime_error(final + ": cannot write (" + Reason() + ")");
}

std::FILE* PendingOutputs::OpenStream(const std::string& final) {
  Output& o = Make(final);
#if defined(_WIN32)
  const int fd = _dup(o.fd);
  std::FILE* f = fd < 0 ? nullptr : _fdopen(fd, "w+b");
#else
  const int fd = ::fcntl(o.fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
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
  Registry& r = TheRegistry();
  for (size_t i = 0; i < outputs_.size(); ++i) {
    Output& o = outputs_[i];
    std::lock_guard lock(r.mutex);
    // Only the file made here goes into place: a name that now leads
    // elsewhere is refused.
    FileId now;
#if defined(_WIN32)
    CloseFd(o.fd);
    const bool same = IdOfName(o.temporary, false, now) && now == o.id;
#else
    struct stat s;
    const bool same =
        ::lstat(o.temporary.c_str(), &s) == 0 && S_ISREG(s.st_mode) && (now = IdOfStat(s)) == o.id;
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
    o.temporary.clear();
  }
  outputs_.clear();
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::FILE* f = stdin;
  if (path == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
  } else {
    f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error(path + ": cannot open (" + Reason() + ")");
  }
  std::vector<uint8_t> bytes;
  size_t used = 0;
  for (;;) {
    bytes.resize(used + (1 << 20));
    const size_t n = std::fread(bytes.data() + used, 1, 1 << 20, f);
    used += n;
    if (n == 0) break;
  }
  const bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (failed) throw std::runtime_error(path + ": cannot read (" + Reason() + ")");
  bytes.resize(used);
  return bytes;
}

void WriteStandardOutput(std::span<const uint8_t> bytes) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    throw std::runtime_error("standard output: cannot write (" + Reason() + ")");
  }
}

std::string Stem(const std::string& path) {
  if (path == "-") return "page";
  return fs::path(path).stem().string();
}

std::string Extension(const std::string& path) {
  std::string e = fs::path(path).extension().string();
  if (!e.empty()) e.erase(0, 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

Progress::Progress(const char* what, size_t total, bool quiet)
    : what_(what), total_(total), on_(!quiet && total > 1 && isatty(fileno(stderr))) {}

Progress::~Progress() {
  if (on_ && done_ > 0) std::fputc('\n', stderr);
}

void Progress::Step() {
  ++done_;
  if (on_) std::fprintf(stderr, "\r%s: %zu/%zu", what_, done_, total_);
}

}  // namespace tavpcx::tool
