// ANSI/wide conversion on the system's ANSI code page.
#include "platform/win32/win32_common.h"

namespace tavpcx::platform {

// Passing null for the last two arguments means a character the code page lacks is replaced by the
// system's default one, and the caller isn't told.
int WideToAnsi(const char16_t* source, int count, char* destination, int size) {
  return ::WideCharToMultiByte(CP_ACP, 0, win32::Wide(source), count, destination, size, nullptr,
                               nullptr);
}

int AnsiToWide(const char* source, int count, char16_t* destination, int size) {
  return ::MultiByteToWideChar(CP_ACP, 0, source, count, reinterpret_cast<wchar_t*>(destination),
                               size);
}

}  // namespace tavpcx::platform
