// The warning box: MessageBoxA without an owner window.
#include "platform/internal.h"
#include "platform/win32/win32_common.h"

namespace tavpcx::platform {

int ShowMessageBox(const char* text, const char* caption, uint32_t type) {
  if (MessageBoxHook hook = internal::CurrentMessageBoxHook()) return hook(text, caption, type);
  return ::MessageBoxA(nullptr, text, caption, type);
}

}  // namespace tavpcx::platform
