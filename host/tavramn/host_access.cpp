// What a host calls directly: put a stream's content, fetch it, clear all.
#include <algorithm>
#include <cstring>
#include <vector>

#include "stream_registry.h"
#include "tav/tavramn.h"

using namespace tavpcx::host::ram;

extern "C" {

TAV_API int32_t TAV_CALL RamStreamPut(const TavWChar* name, const void* data, int32_t size) {
  const auto key = NameOf(name);
  if (!key || size < 0 || (size > 0 && !data)) return TAV_E_NO_ROOM;
  Registry& r = TheRegistry();
  try {
    // Copied before the lock is taken, and swapped in whole: a failure leaves
    // the old content.
    const auto* from = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> bytes(from, from + size);
    std::lock_guard lock(r.mutex);
    r.store.Put(*key, std::move(bytes));
  } catch (...) {
    return TAV_E_NO_MEMORY;
  }
  return 0;
}

TAV_API int32_t TAV_CALL RamStreamGet(const TavWChar* name, void* buffer, int32_t capacity) {
  const auto key = NameOf(name);
  if (!key || capacity < 0) return TAV_E_NO_ROOM;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const auto* bytes = r.store.Find(*key);
  if (bytes == nullptr) return TAV_E_NOT_FOUND;
  const std::size_t n = std::min(bytes->size(), static_cast<std::size_t>(capacity));
  if (buffer && n) std::memcpy(buffer, bytes->data(), n);
  return static_cast<int32_t>(bytes->size());
}

TAV_API void TAV_CALL RamStreamClear(void) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.store.Clear();
}

}  // extern "C"
