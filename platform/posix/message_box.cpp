// The warning box: there is no desktop to ask, so caption and text go to
// standard error.
#include <cstdio>

#include "platform/internal.h"

namespace tavpcx::platform {

int ShowMessageBox(const char* text, const char* caption, uint32_t type) {
  if (MessageBoxHook hook = internal::CurrentMessageBoxHook()) return hook(text, caption, type);
  // MessageBoxA's defaults for missing texts.
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
  std::fflush(stderr);
  return 1;  // IDOK: the only button there is
}

}  // namespace tavpcx::platform
