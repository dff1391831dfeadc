// Local and global memory. Local blocks are plain fixed blocks. Global
// blocks follow the Win32 rules that callers rely on: a movable block is
// reached through a handle distinct from its address, and has a lock count;
// a fixed block's handle is its address. Every global block is registered,
// so that a stale or forged handle fails with "invalid handle" instead of
// touching memory.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/internal.h"

namespace tavpcx::platform {
namespace {

struct GlobalBlock {
  void* data = nullptr;
  size_t bytes = 0;
  uint32_t locks = 0;
  bool moveable = false;
};

struct GlobalRegistry {
  std::mutex mutex;
  std::unordered_map<const void*, GlobalBlock*> byHandle;
  std::unordered_map<const void*, GlobalBlock*> byAddress;
};

GlobalRegistry& Registry() {
  // Lives to the end of the process, in static storage: made on first use,
  // which may come while memory is short, it must not need the heap (an
  // empty map allocates nothing), or GlobalAlloc would throw and lose its block.
  alignas(GlobalRegistry) static unsigned char storage[sizeof(GlobalRegistry)];
  static GlobalRegistry* registry = new (storage) GlobalRegistry;
  return *registry;
}

void* RawAlloc(uint32_t flags, size_t bytes) {
  // Win32 hands out a valid block for zero bytes too.
  const size_t size = bytes == 0 ? 1 : bytes;
  void* block = (flags & kMemZeroInit) ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr) SetLastError(kErrNotEnoughMemory);
  return block;
}

}  // namespace

// The LMEM_MOVEABLE flag is not honoured: every local block is fixed, which
// is what the driver asks for.
void* LocalAlloc(uint32_t flags, size_t bytes) {
  if (internal::AllocationShouldFail()) {
    SetLastError(kErrNotEnoughMemory);
    return nullptr;
  }
  return RawAlloc(flags, bytes);
}

void LocalFree(void* block) { std::free(block); }

GlobalHandle GlobalAlloc(uint32_t flags, size_t bytes) {
  if (internal::AllocationShouldFail()) {
    SetLastError(kErrNotEnoughMemory);
    return nullptr;
  }
  auto* block = new (std::nothrow) GlobalBlock;
  if (block == nullptr) {
    SetLastError(kErrNotEnoughMemory);
    return nullptr;
  }
  block->data = RawAlloc(flags, bytes);
  if (block->data == nullptr) {
    delete block;
    return nullptr;
  }
  block->bytes = bytes;
  block->moveable = (flags & kMemMoveable) != 0;
  const void* handle = block->moveable ? static_cast<const void*>(block) : block->data;
  GlobalRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  try {
    registry.byHandle.emplace(handle, block);
    registry.byAddress.emplace(block->data, block);
  } catch (const std::bad_alloc&) {
    registry.byHandle.erase(handle);
    std::free(block->data);
    delete block;
    SetLastError(kErrNotEnoughMemory);
    return nullptr;
  }
  return const_cast<void*>(handle);
}

void* GlobalLock(GlobalHandle handle) {
  GlobalRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.byHandle.find(handle);
  if (found == registry.byHandle.end()) {
    SetLastError(kErrInvalidHandle);
    return nullptr;
  }
  GlobalBlock* block = found->second;
  if (block->moveable && block->locks < 0xFF) ++block->locks;
  return block->data;
}

// As in Win32: true while the block stays locked; false with "no error" once
// the count reaches 0, with "not locked" when it was not locked.
bool GlobalUnlock(GlobalHandle handle) {
  GlobalRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.byHandle.find(handle);
  if (found == registry.byHandle.end()) {
    SetLastError(kErrInvalidHandle);
    return false;
  }
  GlobalBlock* block = found->second;
  if (block->locks == 0) {
    SetLastError(block->moveable ? kErrNotLocked : kErrNone);
    return false;
  }
  if (--block->locks == 0) {
    SetLastError(kErrNone);
    return false;
  }
  return true;
}

GlobalHandle GlobalHandleOf(const void* pointer) {
  GlobalRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.byAddress.find(pointer);
  if (found == registry.byAddress.end()) {
    SetLastError(kErrInvalidHandle);
    return nullptr;
  }
  GlobalBlock* block = found->second;
  return block->moveable ? static_cast<void*>(block) : block->data;
}

// A locked block is freed too, as Win32 does.
GlobalHandle GlobalFree(GlobalHandle handle) {
  if (handle == nullptr) return nullptr;
  GlobalBlock* block = nullptr;
  {
    GlobalRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.byHandle.find(handle);
    if (found == registry.byHandle.end()) {
      SetLastError(kErrInvalidHandle);
      return handle;
    }
    block = found->second;
    registry.byHandle.erase(found);
    registry.byAddress.erase(block->data);
  }
  std::free(block->data);
  delete block;
  return nullptr;
}

}  // namespace tavpcx::platform
