#include "driver/library_entry.h"

namespace tavpcx::driver {
namespace {
// Process attachments; the loader serialises its notifications.
int32_t attachCount = 0;
}  // namespace

bool LibraryEntry(void*, uint32_t reason, void*) {
  switch (reason) {
    case kProcessAttach: ++attachCount; return true;
    case kProcessDetach:
      if (attachCount <= 0) return false;
      --attachCount;
      return true;
    default: return true;
  }
}

int32_t AttachCount() { return attachCount; }

}  // namespace tavpcx::driver
