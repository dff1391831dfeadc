// The thread's last error in Win32 numbering, and the translation of errno.
#include <cerrno>
#include <cstring>

#include "platform/posix/posix_internal.h"

namespace tavpcx::platform {
namespace {
// Kept per thread, so one thread's failure never replaces the error another is about to read.
thread_local uint32_t t_lastError = kErrNone;
// The errno behind t_lastError, 0 when it was set without one.
thread_local int t_lastErrno = 0;
}  // namespace

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t error) {
  t_lastError = error;
  // Without this, LastErrorText would describe an earlier errno beside the new number.
  t_lastErrno = 0;
}

std::string LastErrorText() {
  if (t_lastErrno == 0) return {};
  char buffer[256] = {};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // The GNU variant returns the text's address, which may be a static string and not buffer, so
  // the result is what counts.
  return ::strerror_r(t_lastErrno, buffer, sizeof buffer);
#else
  // The POSIX variant returns 0 on success and puts the text in buffer.
  return ::strerror_r(t_lastErrno, buffer, sizeof buffer) == 0 ? buffer : "";
#endif
}

namespace posix {

uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case 0: return kErrNone;
    // A missing folder also ends up here as 2; SetLastErrorForPath in files.cpp checks the parent
    // folder first and sets 3 itself.
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case EROFS: return kErrWriteProtect;
    case ETXTBSY: return kErrSharingViolation;
    case EEXIST: return kErrFileExists;
    case EINVAL: return kErrInvalidParameter;
    case EPIPE: return kErrBrokenPipe;
    case ENOSPC:
    case EDQUOT: return kErrDiskFull;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    case ESPIPE: return kErrSeekOnDevice;
    case EXDEV: return kErrNotSameDevice;
    case ENOTEMPTY: return kErrDirNotEmpty;
    case EBUSY: return kErrBusy;
    case EFBIG: return kErrFileTooLarge;
    case ENOSYS:
    case EOPNOTSUPP: return kErrNotSupported;
    case EFAULT: return kErrNoAccess;
    case EIO: return kErrIoDevice;
    case ELOOP: return kErrCantResolveFilename;
    default: return kErrGenFailure;
  }
}

void SetLastErrorFromErrno(int error) {
  SetLastError(ErrorFromErrno(error));
  // Must follow SetLastError, which zeroes t_lastErrno. After EPERM, GetLastError gives 5 while
  // LastErrorText still words EPERM, not EACCES.
  t_lastErrno = error;
}

}  // namespace posix
}  // namespace tavpcx::platform
