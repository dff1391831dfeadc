// What a host calls directly: put a stream's content, fetch it, clear all.
#include <algorithm>
#include <cstring>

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
    const auto* from = static_cast<const unsigned char*>(data);
    std::vector<unsigned char> bytes(from, from + size);
    std::lock_guard lock(r.mutex);
    auto& stream = r.byName[*key];
    if (!stream) stream = std::make_shared<Stream>();
    stream->bytes.swap(bytes);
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
  const auto found = r.byName.find(*key);
  if (found == r.byName.end()) return TAV_E_NOT_FOUND;
  const auto& bytes = found->second->bytes;
  const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(capacity));
  if (buffer && n) std::memcpy(buffer, bytes.data(), n);
  return static_cast<int32_t>(bytes.size());
}

TAV_API void TAV_CALL RamStreamClear(void) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.byName.clear();
}

}  // extern "C"
