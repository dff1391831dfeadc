#include "io/tav_mem.h"

#include "platform/platform.h"

namespace tavpcx::io {

void* LockedGlobalBlock(uint32_t systemFlags, size_t bytes) {
  platform::GlobalHandle block = platform::GlobalAlloc(systemFlags, bytes);
  if (block == nullptr) return nullptr;
  // A fixed block's handle is its address on Windows; locking says so on
  // every back-end without assuming it.
  void* pointer = platform::GlobalLock(block);
  if (pointer == nullptr) platform::GlobalFree(block);
  return pointer;
}

int32_t FreeLockedBlock(const void* pointer) {
  if (pointer == nullptr) return 0;
  platform::GlobalHandle handle = platform::GlobalHandleOf(pointer);
  if (handle == nullptr) return 0;
  platform::GlobalUnlock(handle);
  platform::GlobalFree(handle);
  return 0;
}

void* MemAlloc(size_t bytes, uint32_t flags) {
  return LockedGlobalBlock((flags & kMemZeroFill) ? platform::kMemZeroInit : 0u, bytes);
}

int32_t MemFree(void* block) { return FreeLockedBlock(block); }

}  // namespace tavpcx::io
