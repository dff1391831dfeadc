#include "files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace tavpcx::tool {
namespace fs = std::filesystem;

namespace {
std::string Reason() { return std::strerror(errno); }

unsigned long ProcessId() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}
}  // namespace

PendingOutputs::~PendingOutputs() {
  for (const auto& [temporary, final] : outputs_) std::remove(temporary.c_str());
}

std::string PendingOutputs::Reserve(const std::string& final) {
  static std::atomic<unsigned> counter{0};
  for (const auto& [temporary, other] : outputs_) {
    if (other == final) throw std::runtime_error(final + ": would be written twice");
  }
  const fs::path target(final);
  std::string name(".");
  name.append(target.filename().string());
  name.append(".tavpcx-");
  name.append(std::to_string(ProcessId()));
  name.append("-");
  name.append(std::to_string(++counter));
  const std::string temporary = (target.parent_path() / name).string();
  outputs_.emplace_back(temporary, final);
  return temporary;
}

void PendingOutputs::Write(const std::string& final, std::span<const uint8_t> bytes) {
  const std::string temporary = Reserve(final);
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error(final + ": cannot create (" + Reason() + ")");
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int err = errno;
  if (std::fclose(f) != 0 || !ok) {
    errno = ok ? errno : err;
    throw std::runtime_error(final + ": cannot write (" + Reason() + ")");
  }
}

void PendingOutputs::CommitAll() {
  for (const auto& [temporary, final] : outputs_) RenameOver(temporary, final);
  outputs_.clear();
}

void RenameOver(const std::string& source, const std::string& target) {
#if defined(_WIN32)
  if (!MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    throw std::runtime_error(target + ": cannot replace (system error " +
                             std::to_string(GetLastError()) + ")");
  }
#else
  if (std::rename(source.c_str(), target.c_str()) != 0) {
    throw std::runtime_error(target + ": cannot replace (" + Reason() + ")");
  }
#endif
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
