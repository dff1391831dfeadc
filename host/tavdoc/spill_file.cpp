/*
 * Appends blocks of bytes to one temporary file and reads them back by offset. Put and PutPieces
 * make the file on first use, write at end_ and move end_ only once all the bytes are written, so
 * a failed append leaves the earlier blocks and the next block's place as they were. The offset
 * they return is the only key to a block: its length is not stored, so ReadAt and Get must be told
 * it. The platform halves share their signatures, and their WriteAt and ReadAt leave a failure in
 * the system's last error for LastCause to turn into text.
 */
#include "spill_file.h"

#include <tav/tavbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <tav/tavdoc.hpp>

#include "data_reads.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#endif

namespace tavpcx::doc::spill {
namespace {

// 16 MiB, the most given to one system call, which keeps a size_t count within a DWORD; it also
// bounds the buffer of PutPieces.
constexpr size_t kPiece = size_t(1) << 24;

// Each draw adds eight zero-padded digits and the surplus is cut off: 16 digits take two draws, 10
// would take two and drop six.
std::string RandomHex(int digits) {
  std::random_device device;
  std::string out;
  while (int(out.size()) < digits) {
    char piece[9];
    std::snprintf(piece, sizeof piece, "%08x", unsigned(device()));
    out += piece;
  }
  out.resize(size_t(digits));
  return out;
}

// The reason of a failed call, and whether it was a full disk.
struct Cause {
  std::string text;
  bool full = false;
};

// Must run straight after the failed call, since any later system call, a CutAt included, may
// overwrite the error it reads.
Cause LastCause() {
#if defined(_WIN32)
  const DWORD e = ::GetLastError();
  char buffer[256] = {0};
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e,
                             0, buffer, sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r' || buffer[n - 1] == '.')) --n;
  std::string text = n > 0 ? std::string(buffer, n) : "error " + std::to_string(e);
  return {text, e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL};
#else
  const int e = errno;
  // A user's used-up quota counts as a full disk too.
  return {std::strerror(e), e == ENOSPC || e == EDQUOT};
#endif
}

[[noreturn]] void FailPut(const Cause& cause, const std::string& document, int32_t page) {
  if (cause.full) {
    throw Error(ErrorKind::NoSpace, TAV_E_DISK_FULL, document, page,
                "the disk is full: the new page cannot be kept in a temporary file until the "
                "document is closed (" +
                    cause.text + "); the page was not added");
  }
  throw Error(ErrorKind::Other, TAV_E_WRITE_FAILED, document, page,
              "the new page cannot be kept in a temporary file until the document is closed (" +
                  cause.text + "); the page was not added");
}

#if defined(_WIN32)
intptr_t MakeFile(Cause& cause) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
  // A result above MAX_PATH is the length the folder's name would need, not one that was written.
  if (n == 0 || n > MAX_PATH) {
    cause = LastCause();
    return -1;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string hex = RandomHex(16);
    const std::wstring name =
        std::wstring(folder) + L"tavdoc-" + std::wstring(hex.begin(), hex.end()) + L".tmp";
    // Shared with no one, made new (never an existing name or link), and
    // deleted by the system when the handle closes, also when the process
    // dies.
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<intptr_t>(h);
    // Only a name already taken is worth another random one; other errors end the attempts.
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  cause = LastCause();
  return -1;
}

// The handle has a single file position, set here and moved on by each WriteFile, so calls on one
// handle must not overlap.
bool WriteAt(intptr_t file, int64_t at, const uint8_t* data, size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER to;
  to.QuadPart = at;
  if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return false;
  while (size > 0) {
    const DWORD n = DWORD(std::min(size, kPiece));
    DWORD written = 0;
    if (!::WriteFile(h, data, n, &written, nullptr)) return false;
    // A write that succeeds with no bytes would loop forever; as a full disk it reaches FailPut as
    // NoSpace.
    if (written == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool ReadAt(intptr_t file, int64_t at, uint8_t* data, size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER to;
  to.QuadPart = at;
  if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return false;
  while (size > 0) {
    const DWORD n = DWORD(std::min(size, kPiece));
    DWORD got = 0;
    if (!::ReadFile(h, data, n, &got, nullptr)) return false;
    // At the end of the file ReadFile succeeds with 0 bytes and sets no error, so one is set for
    // LastCause.
    if (got == 0) {
      ::SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    data += got;
    size -= got;
  }
  return true;
}

void CloseFile(intptr_t file) { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }
bool CutAt(intptr_t file, int64_t at) {
  HANDLE h = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER to;
  to.QuadPart = at;
  // SetEndOfFile cuts at the current position, hence the move first.
  return ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
}
#else
intptr_t MakeFile(Cause& cause) {
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over, as it would depend on the working directory.
  const std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  int fd = -1;
#if defined(O_TMPFILE)
  // With O_TMPFILE, O_EXCL means that the file cannot be given a name later.
  fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    // A file system without unnamed files: a name of our own, gone at once.
    const std::string name = folder + "/.tavdoc-" + RandomHex(16);
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The open descriptor keeps the data alive without the name; closing it frees them.
      unlink(name.c_str());
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) cause = LastCause();
  if (fd < 0) cause.text = folder + ": " + cause.text;
  return fd;
}

bool WriteAt(intptr_t file, int64_t at, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = pwrite(int(file), data, std::min(size, kPiece), off_t(at));
    // A signal came before any byte was written, so the same piece is tried again from the same
    // place.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    at += n;
    size -= size_t(n);
  }
  return true;
}

bool ReadAt(intptr_t file, int64_t at, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = pread(int(file), data, std::min(size, kPiece), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // pread returns 0 at the end of the file without setting errno; a range that is not wholly
      // there counts as a failure.
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    at += n;
    size -= size_t(n);
  }
  return true;
}

void CloseFile(intptr_t file) { close(int(file)); }
bool CutAt(intptr_t file, int64_t at) { return ftruncate(int(file), off_t(at)) == 0; }
#endif

}  // namespace

SpillFile::~SpillFile() {
  if (file_ != -1) CloseFile(file_);
}

int64_t SpillFile::Put(const std::vector<uint8_t>& bytes, const std::string& document,
                       int32_t page) {
  if (file_ == -1) {
    Cause cause;
    file_ = MakeFile(cause);
    // file_ is still -1 here, so the next Put tries to make the file again.
    if (file_ == -1) FailPut(cause, document, page);
  }
  const int64_t at = end_;
  if (!WriteAt(file_, at, bytes.data(), bytes.size())) {
    // Taken before CutAt, which may replace the error.
    const Cause cause = LastCause();
    // What was written of it is given back to the disk.
    CutAt(file_, at);
    FailPut(cause, document, page);
  }
  // Blocks of 100 and then 50 bytes begin at 0 and 100 and leave end_ at 150; an empty block
  // shares its offset with the next one.
  end_ = at + int64_t(bytes.size());
  return at;
}

int64_t SpillFile::PutPieces(const PageData& data, const std::string& document, int32_t page) {
  if (file_ == -1) {
    Cause cause;
    file_ = MakeFile(cause);
    if (file_ == -1) FailPut(cause, document, page);
  }
  const int64_t at = end_;
  const int64_t size = data.Size();
  // No larger than the data need: 20 MiB go through a 16 MiB buffer as 16 and then 4 MiB.
  std::vector<uint8_t> piece(size_t(std::min<int64_t>(size, int64_t(kPiece))));
  for (int64_t done = 0; done < size;) {
    const size_t n = size_t(std::min<int64_t>(size - done, int64_t(kPiece)));
    try {
      internal::ReadIn(data, done, piece.data(), n);
    } catch (...) {
      // Pieces written before the source failed are cut off, and its exception goes on unchanged.
      CutAt(file_, at);
      throw;
    }
    if (!WriteAt(file_, at + done, piece.data(), n)) {
      const Cause cause = LastCause();
      CutAt(file_, at);
      FailPut(cause, document, page);
    }
    done += int64_t(n);
  }
  end_ = at + size;
  return at;
}

void SpillFile::ReadAt(int64_t at, uint8_t* out, size_t size, const std::string& document,
                       int32_t page) const {
  // An empty block needs no file, so this comes before the check of file_.
  if (size == 0) return;
  // The qualifier is needed because the member ReadAt hides the free function.
  if (file_ == -1 || !spill::ReadAt(file_, at, out, size)) {
    const Cause cause = file_ == -1 ? Cause{"no such file"} : LastCause();
    throw Error(ErrorKind::Other, TAV_E_READ_FAILED, document, page,
                "a new page cannot be read back from its temporary file (" + cause.text + ")");
  }
}

void SpillFile::Get(int64_t at, size_t size, std::vector<uint8_t>& out, const std::string& document,
                    int32_t page) const {
  out.resize(size);
  try {
    ReadAt(at, out.data(), size, document, page);
  } catch (...) {
    // The caller gets an empty vector, not a partly filled one.
    out.clear();
    throw;
  }
}

}  // namespace tavpcx::doc::spill
