#include "stream_registry.h"

#include <cstring>

namespace tavpcx::host::ram {

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::optional<Name> NameOf(const void* name) {
  if (!name) return std::nullopt;
  // The name is UTF-16 whatever the width of wchar_t, and need not be aligned.
  const auto* p = static_cast<const unsigned char*>(name);
  Name result;
  for (;; p += 2) {
    TavWChar unit;
    std::memcpy(&unit, p, sizeof unit);
    if (unit == 0) break;
    result.push_back(unit);
  }
  return result;
}

int32_t OpenHandle(Registry& r, std::shared_ptr<Stream> stream, bool canRead, bool canWrite) {
  if (r.handles.size() >= static_cast<std::size_t>(INT32_MAX)) return TAV_E_RESOURCES;
  // Counting on rather than reusing the lowest free number keeps a stale handle
  // from reaching a stream opened later.
  int32_t handle = r.lastHandle;
  do {
    handle = handle == INT32_MAX ? 1 : handle + 1;
  } while (r.handles.count(handle));
  OpenStream open;
  open.stream = std::move(stream);
  open.canRead = canRead;
  open.canWrite = canWrite;
  r.handles.emplace(handle, std::move(open));
  r.lastHandle = handle;
  return handle;
}

}  // namespace tavpcx::host::ram
