// Helpers of the win32 back-end: wide strings of the interface are UTF-16,
// which is what wchar_t is on Windows.
#pragma once

#ifndef TAV_PLATFORM_INTERNAL
#error "an internal header of the platform layer: hosts include <tav/...> only"
#endif

#include <windows.h>

#include "platform/platform.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide strings are UTF-16 on Windows");

namespace tavpcx::platform::win32 {

inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace tavpcx::platform::win32
