#include "new_file.h"

#include <tav/tavbase.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace tavpcx::doc::newfile {
namespace {

// The built-in table's create flag that refuses an existing name.
constexpr uint32_t kCreateNewOnly = 0x8000;

IoFns g_builtIn;

thread_local Outcome t_outcome = Outcome::None;

std::string Narrow(const char16_t* name) {
  const int size = platform::WideToAnsi(name, -1, nullptr, 0);
  if (size <= 0) return {};
  std::string out(size_t(size), '\0');
  platform::WideToAnsi(name, -1, out.data(), size);
  out.resize(size_t(size - 1));
  return out;
}

bool IsLibraryName(const char16_t* name) {
  return name[0] == u'm' && name[1] == u'e' && name[2] == u'm' && name[3] == u':';
}

int32_t TAV_CALL ExclusiveCreate(const void* name, int32_t kind, int32_t signature, TavBase base,
                                 uint32_t flags);

IoFns g_exclusive;

}  // namespace

namespace {
// The file made by the latest exclusive create on this thread.
thread_local MadeFile t_file;
}  // namespace

// The name is opened once more, and the file behind it must show the random
// bytes just written through the driver's stream: only the file the driver
// made can. The bytes are then cut off again, so the driver finds the empty
// file it made.
MadeFile Prove(const std::string& path, int32_t stream) {
  MadeFile made;
  uint8_t nonce[16];
  try {
    std::random_device device;
    for (size_t i = 0; i < sizeof nonce; i += 4) {
      const uint32_t bits = device();
      std::memcpy(nonce + i, &bits, 4);
    }
  } catch (...) {
    return made;
  }
  uint8_t seen[sizeof nonce] = {};
  bool same = false;
#if defined(_WIN32)
  const int wide = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring widePath(size_t(wide > 0 ? wide : 1), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath.data(), wide);
  // Delete sharing, so that a copy that failed can still be removed.
  HANDLE h =
      ::CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return made;
  made.handle_ = h;
  if (g_builtIn.write(stream, nonce, int32_t(sizeof nonce)) == 0) {
    DWORD got = 0;
    same = ::SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 &&
           ::ReadFile(h, seen, sizeof seen, &got, nullptr) && got == sizeof seen;
  }
#else
  // Non-blocking, so that a FIFO put in its place cannot hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return made;
  made.fd_ = fd;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    made.Close();
    return made;
  }
  if (g_builtIn.write(stream, nonce, int32_t(sizeof nonce)) == 0) {
    same = ::pread(fd, seen, sizeof seen, 0) == ssize_t(sizeof seen);
  }
#endif
  same = same && std::memcmp(seen, nonce, sizeof nonce) == 0;
  if (!same || g_builtIn.seek(stream, 0, 0) != 0 || g_builtIn.write(stream, nonce, 0) != 0) {
    made.Close();
  }
  return made;
}

namespace {

int32_t TAV_CALL ExclusiveCreate(const void* name, int32_t kind, int32_t signature, TavBase base,
                                 uint32_t flags) {
  t_outcome = Outcome::None;
  const int32_t stream = g_builtIn.create(name, kind, signature, base, flags | kCreateNewOnly);
  if (stream <= 0) return stream;
  const auto* wide = static_cast<const char16_t*>(name);
  if (IsLibraryName(wide)) {
    t_outcome = Outcome::Library;
    return stream;
  }
  MadeFile made = Prove(Narrow(wide), stream);
  if (!made.valid()) {
    // Whatever the name leads to now is not ours: it is neither written nor
    // removed.
    g_builtIn.close(stream);
    t_outcome = Outcome::Swapped;
    return TAV_E_CANNOT_CREATE;
  }
  t_outcome = Outcome::Made;
  t_file = std::move(made);
  return stream;
}

}  // namespace

MadeFile::MadeFile(MadeFile&& other) noexcept {
#if defined(_WIN32)
  handle_ = std::exchange(other.handle_, nullptr);
#else
  fd_ = std::exchange(other.fd_, -1);
#endif
}

MadeFile& MadeFile::operator=(MadeFile&& other) noexcept {
  if (this != &other) {
    Close();
#if defined(_WIN32)
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
  }
  return *this;
}

#if defined(_WIN32)
bool MadeFile::valid() const { return handle_ != nullptr; }
void MadeFile::Close() noexcept {
  if (handle_ != nullptr) ::CloseHandle(std::exchange(handle_, nullptr));
}
#else
bool MadeFile::valid() const { return fd_ >= 0; }
void MadeFile::Close() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}
#endif

void MakeCreatesExclusive(const link::Driver& driver, PcxDoc* doc) {
  static std::once_flag once;
  std::call_once(once, [&] {
    // Every fresh document starts with the built-in table.
    driver.GetIOFnsW(doc, &g_builtIn);
    g_exclusive = g_builtIn;
    g_exclusive.create = ExclusiveCreate;
  });
  t_outcome = Outcome::None;
  t_file.Close();
  driver.SetIOFns(doc, &g_exclusive);
}

Outcome TakeMadeFile(MadeFile& file) {
  const Outcome outcome = std::exchange(t_outcome, Outcome::None);
  file = std::move(t_file);
  return outcome;
}

void WidenToDefaultMode(const MadeFile& file) noexcept {
#if !defined(_WIN32)
  if (!file.valid()) return;
  // The umask without changing it: umask(2) would set it for every thread.
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[256];
  long mask = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "Umask:", 6) == 0) {
      char* end = nullptr;
      mask = std::strtol(line + 6, &end, 8);
      if (end == line + 6) mask = -1;
      break;
    }
  }
  std::fclose(status);
  if (mask < 0 || mask > 0777) return;
  [[maybe_unused]] const int ignored = ::fchmod(file.fd(), mode_t(0666 & ~mask));
#else
  (void)file;
#endif
}

}  // namespace tavpcx::doc::newfile
