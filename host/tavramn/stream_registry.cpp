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
    char16_t unit;
    std::memcpy(&unit, p, sizeof unit);
    if (unit == 0) break;
    result.push_back(unit);
  }
  return result;
}

}  // namespace tavpcx::host::ram
