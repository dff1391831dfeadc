// Identity of files, whole files read, standard output, names and progress.

#include "files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#include "temporaries.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavpcx::tool {
namespace fs = std::filesystem;
using detail::Reason;

#if defined(_WIN32)
namespace detail {

// On success the two fields together identify an open file; on failure id is left untouched, so
// callers must look at the result first.
bool IdOfHandle(void* handle, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(static_cast<HANDLE>(handle), &info)) return false;
  id.device = info.dwVolumeSerialNumber;
  // The index comes in two 32-bit halves: high 1 and low 2 give 0x100000002. Widening before the
  // shift keeps the high half.
  id.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool IdOfName(const std::string& path, bool followLinks, FileId& id) {
  // Access 0 asks for attributes only, and full sharing avoids conflicts with handles others hold.
  // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened; FILE_FLAG_OPEN_REPARSE_POINT opens
  // a link itself instead of its target.
  HANDLE h = CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
      nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = IdOfHandle(h, id);
  CloseHandle(h);
  return ok;
}

}  // namespace detail
#endif

bool IdentityOf(const std::string& path, FileId& id) {
#if defined(_WIN32)
  return detail::IdOfName(path, true, id);
#else
  struct stat s;
  if (::stat(path.c_str(), &s) != 0) return false;
  id = {uint64_t(s.st_dev), uint64_t(s.st_ino)};
  return true;
#endif
}

// Compares identities, not spellings, so "a.pcx" and "./a.pcx" match. An output that does not
// exist yet has no identity and passes. Nothing is opened for writing here, so a refusal leaves
// the files as they were.
void RefuseOutputsAmongInputs(const std::vector<std::string>& outputs,
                              const std::vector<std::string>& inputs) {
  auto isFile = [](const std::string& name) {
    // "://" counts anywhere in the name, "mem:" only at its start: rfind from position 0 can match
    // nowhere else.
    return name != "-" && name.find("://") == std::string::npos && name.rfind("mem:", 0) != 0;
  };
  // Points into inputs, which outlives this list, so that the message can show the input as it was
  // typed.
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
    // Each round makes room for another 1 MiB after the bytes so far. A file of 2.5 MiB is read as
    // 1, 1 and 0.5 MiB, then a read of 0 ends the loop.
    bytes.resize(used + (1 << 20));
    const size_t n = std::fread(bytes.data() + used, 1, 1 << 20, f);
    used += n;
    if (n == 0) break;
  }
  // Asked before the close, since the stream cannot be used afterwards. A read of 0 bytes alone
  // does not tell the end of the file from an error.
  const bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (failed) throw std::runtime_error(path + ": cannot read (" + Reason() + ")");
  // Cuts off the unused room of the last round; empty input gives an empty vector.
  bytes.resize(used);
  return bytes;
}

void WriteStandardOutput(std::span<const uint8_t> bytes) {
#if defined(_WIN32)
  // In text mode every "\n" byte would go out as "\r\n" and damage binary data.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // The flush brings out errors that buffering would hide until exit. An empty span passes the
  // first test, as 0 bytes are asked for and 0 written.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    throw std::runtime_error("standard output: cannot write (" + Reason() + ")");
  }
}

namespace {
// Copies the file from where it stands to its end; name is for errors.
void CopyOut(std::FILE* file, const std::string& name) {
  std::vector<uint8_t> piece(size_t(1) << 20);
  for (;;) {
    const size_t n = std::fread(piece.data(), 1, piece.size(), file);
    if (n != 0) WriteStandardOutput({piece.data(), n});
    // fread falls short only at the end or on an error, and ferror below tells which. A file of
    // exactly 1 MiB takes a second round that reads 0 and writes nothing.
    if (n < piece.size()) break;
  }
  if (std::ferror(file)) throw std::runtime_error(name + ": cannot read (" + Reason() + ")");
}
}  // namespace

void CopyToStandardOutput(const std::string& path) {
#if defined(_WIN32)
  // The path is UTF-8; going through u8string converts it to the wide form, whereas a narrow open
  // would take it in the process's code page.
  std::FILE* file = _wfopen(fs::path(std::u8string(path.begin(), path.end())).c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (file == nullptr) throw std::runtime_error(path + ": cannot open (" + Reason() + ")");
  try {
    CopyOut(file, path);
  } catch (...) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
}

std::FILE* PrivateTempFile() {
#if defined(_WIN32)
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small. Windows
  // calls do not set errno, so it is set by hand for the caller's message.
  if (length == 0 || length > MAX_PATH) {
    errno = ENOENT;
    return nullptr;
  }
  std::random_device device;
  // A taken name costs one attempt and a new draw; any other failure ends the search at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const unsigned long long bits =
        (static_cast<unsigned long long>(device()) << 32) ^ device() ^ GetTickCount64();
    wchar_t name[64];
    swprintf(name, 64, L"tavpcx-%lu-%016llx.tmp", GetCurrentProcessId(), bits);
    const std::wstring path = std::wstring(folder) + name;
    // No sharing, and deleted when the last handle goes.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      errno = EACCES;
      return nullptr;
    }
    // From here the descriptor owns the handle, and later the stream owns the descriptor. Each
    // failure therefore closes only the outermost owner: the handle if this call fails, the
    // descriptor if _fdopen does.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr) _close(fd);
    return file;
  }
  errno = EEXIST;
  return nullptr;
#else
  return std::tmpfile();
#endif
}

// A constructor that throws runs no destructor, so file_ is never null when the destructor closes
// it.
StandardOutputFile::StandardOutputFile() : file_(PrivateTempFile()) {
  if (file_ == nullptr) {
    throw std::runtime_error("standard output: no temporary file (" + Reason() + ")");
  }
}

StandardOutputFile::~StandardOutputFile() { std::fclose(file_); }

std::FILE* StandardOutputFile::Stream() {
#if defined(_WIN32)
  const int fd = _dup(_fileno(file_));
  std::FILE* f = fd < 0 ? nullptr : _fdopen(fd, "w+b");
  if (f == nullptr && fd >= 0) _close(fd);
#else
  // The duplicate lets the writer close its stream while file_ keeps the temporary alive. Both
  // share one file position, and the writer must flush or close before CopyOut, or its buffered
  // bytes are missing from the copy.
  const int fd = ::fcntl(fileno(file_), F_DUPFD_CLOEXEC, 0);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
  if (f == nullptr && fd >= 0) ::close(fd);
#endif
  if (f == nullptr) {
    throw std::runtime_error("standard output: no temporary file (" + Reason() + ")");
  }
  return f;
}

void StandardOutputFile::CopyOut() {
  // The writer's stream shares the position: back to the start.
  if (std::fseek(file_, 0, SEEK_SET) != 0) {
    throw std::runtime_error("standard output: cannot read the temporary file (" + Reason() + ")");
  }
  // The qualifier is needed: inside the class, plain CopyOut names this member and hides the free
  // function.
  tool::CopyOut(file_, "standard output: the temporary file");
}

std::string Stem(const std::string& path) {
  if (path == "-") return "page";
  // Only the last extension goes: "in/scan.tar.gz" gives "scan.tar".
  return fs::path(path).stem().string();
}

std::string Extension(const std::string& path) {
  std::string e = fs::path(path).extension().string();
  if (!e.empty()) e.erase(0, 1);
  // The cast matters because tolower is undefined for negative values, which bytes above 127 have
  // where char is signed.
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Keeps only the pointer what, so the text must outlive this object. A total of 0 or 1 shows
// nothing.
Progress::Progress(const char* what, size_t total, bool quiet)
    : what_(what), total_(total), on_(!quiet && total > 1 && isatty(fileno(stderr))) {}

Progress::~Progress() {
  // Steps redraw one line without ending it; this ends it, unless none was drawn.
  if (on_ && done_ > 0) std::fputc('\n', stderr);
}

void Progress::Step() {
  ++done_;
  // "\r" returns to the start of the line. The count only grows, so the new text covers the old
  // one completely.
  if (on_) std::fprintf(stderr, "\r%s: %zu/%zu", what_, done_, total_);
}

}  // namespace tavpcx::tool
