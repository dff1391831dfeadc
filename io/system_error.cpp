/*
 * Folds many system error numbers into a few driver codes through one switch, which both entry
 * points share.
 */
#include "io/system_error.h"

#include <tav/tavbase.h>

#include "platform/platform.h"

namespace tavpcx::io {

int32_t MapSystemErrorNumber(uint32_t systemError, int32_t defaultCode) {
  using namespace platform;
  switch (systemError) {
    case kErrInvalidFunction:
    case kErrInvalidParameter: return TAV_E_NO_ROOM;
    // A listed error overrides the caller's default: kErrPathNotFound with default
    // TAV_E_CANNOT_OPEN gives TAV_E_NOT_FOUND.
    case kErrFileNotFound:
    case kErrPathNotFound:
    case kErrNoMoreFiles: return TAV_E_NOT_FOUND;
    case kErrTooManyOpenFiles:
    case kErrNotEnoughMemory:
    case kErrCurrentDirectory:
    case kErrNotDosDisk:
    case kErrBrokenPipe:
    case kErrFilenameTooLong:
    case kErrMoreData: return TAV_E_RESOURCES;
    case kErrAccessDenied:
    case kErrInvalidAccess: return TAV_E_ACCESS_DENIED;
    case kErrInvalidHandle: return TAV_E_INVALID_HANDLE;
    case kErrLockViolation: return TAV_E_LOCK_VIOLATION;
    case kErrSharingBufferExceeded: return TAV_E_SHARING_BUFFER;
    default: return defaultCode;
  }
}

int32_t MapSystemError(int32_t defaultCode) {
  // Call this right after the failure, on the same thread: a later system call, even cleanup, may
  // replace the last error.
  return MapSystemErrorNumber(platform::GetLastError(), defaultCode);
}

}  // namespace tavpcx::io
