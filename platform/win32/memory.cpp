// Local and global memory of the Win32 kernel, with the test hook that makes
// allocations fail.
#include "platform/internal.h"
#include "platform/win32/win32_common.h"

namespace tavpcx::platform {

void* LocalAlloc(uint32_t flags, size_t bytes) {
  if (internal::AllocationShouldFail()) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return ::LocalAlloc(flags, bytes);
}

void LocalFree(void* block) { ::LocalFree(block); }

GlobalHandle GlobalAlloc(uint32_t flags, size_t bytes) {
  if (internal::AllocationShouldFail()) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return ::GlobalAlloc(flags, bytes);
}

void* GlobalLock(GlobalHandle handle) { return ::GlobalLock(handle); }

bool GlobalUnlock(GlobalHandle handle) { return ::GlobalUnlock(handle) != FALSE; }

GlobalHandle GlobalHandleOf(const void* pointer) { return ::GlobalHandle(pointer); }

GlobalHandle GlobalFree(GlobalHandle handle) { return ::GlobalFree(handle); }

}  // namespace tavpcx::platform
