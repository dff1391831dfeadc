// Helpers shared by the files of the POSIX back-end.
#pragma once

#ifndef TAV_PLATFORM_INTERNAL
#error "an internal header of the platform layer: hosts include <tav/...> only"
#endif

#include <string>

#include "platform/platform.h"

namespace tavpcx::platform::posix {

// The Win32 number of an errno value: the one table of the back-end.
uint32_t ErrorFromErrno(int error);
// SetLastError(ErrorFromErrno(error)).
void SetLastErrorFromErrno(int error);

// UTF-16 (to the first NUL) as UTF-8; lone surrogates become U+FFFD.
std::string Utf8FromWide(const char16_t* text);
// count UTF-16 units (NULs included) as UTF-8, with the same replacement.
std::string Utf8FromUtf16Units(const char16_t* text, size_t count);

}  // namespace tavpcx::platform::posix
