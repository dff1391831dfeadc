// Version information of a module file: the VERSIONINFO resource.
#include "platform/win32/win32_common.h"

namespace tavpcx::platform {

uint32_t FileVersionInfoSize(const char* file) {
  // The system call wants a place for a handle, which it merely sets to zero.
  DWORD unused = 0;
  return ::GetFileVersionInfoSizeA(file, &unused);
}

bool FileVersionInfo(const char* file, uint32_t size, void* block) {
  return ::GetFileVersionInfoA(file, 0, size, block) != FALSE;
}

bool QueryVersionValue(const void* block, const char* subBlock, void** value, uint32_t* length) {
  // A null length is allowed, so the count goes to a local first. What value receives points into
  // block, which must therefore outlive it.
  UINT got = 0;
  const BOOL ok = ::VerQueryValueA(block, subBlock, value, &got);
  if (length) *length = got;
  return ok != FALSE;
}

}  // namespace tavpcx::platform
