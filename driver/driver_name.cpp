// The driver's name: the file-type filter list that hosts show, localised.
#include <tav/tavlocn.h>
#include <tav/tavpcxn.h>

#include <cstring>

#include "driver/format_table.h"
#include "platform/owned.h"
#include "platform/platform.h"

using namespace tavpcx;

extern "C" TAV_API int32_t TAV_CALL TavPcxGetName(char* buffer) {
  if (buffer == nullptr) return TAV_E_INVALID_HANDLE;
  const int32_t n = LocStringLength(driver::kDriverName);
  const platform::LocalOwned<char> work(
      static_cast<char*>(platform::LocalAlloc(platform::kMemZeroInit, size_t(n) + 1)));
  if (!work) {
    // An empty filter list rather than a partial one.
    buffer[0] = buffer[1] = '\0';
    return TAV_E_NO_MEMORY;
  }
  const char* localised = LocStringCopy(work.get(), driver::kDriverName, n + 1);
  std::memcpy(buffer, localised, size_t(n) + 1);
  return 0;
}
