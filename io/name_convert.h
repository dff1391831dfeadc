// Stream names between UTF-16 and the system's ANSI code page. Names are wide
// everywhere inside the driver; they are narrowed only for a table that is not
// wide (version other than 4) and widened where a host hands in ANSI text.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <string>

namespace tavpcx::io {

// The converted string, zero-terminated, in a locked block of movable,
// shareable global memory; null when the block cannot be had or the system
// cannot convert. Free it with FreeConvertedBuffer.
char* WideToAnsiBuffer(const char16_t* wide);
char16_t* AnsiToWideBuffer(const char* ansi);
// Unlocks and frees the global block that holds pointer; 0 also for null.
int32_t FreeConvertedBuffer(const void* pointer);

// The same as strings, up to the first zero. They throw TavException with
// TAV_E_NO_MEMORY when the buffer cannot be had, so that a failed conversion
// never passes on as an empty or missing name; std::bad_alloc may also escape.
std::string WideToNarrow(const char16_t* wide);
std::string WideToNarrow(const std::u16string& wide);
std::u16string NarrowToWide(const char* ansi);
std::u16string NarrowToWide(const std::string& ansi);

// Length of a zero-terminated wide string.
size_t WideLength(const char16_t* wide);

// Whether text begins with prefix (ASCII letters compared without case;
// prefix lower case).
bool BeginsWithNoCase(const char16_t* text, const char* prefix);

}  // namespace tavpcx::io
