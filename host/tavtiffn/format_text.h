// Names of the format enumeration handed out to a host's buffer.
#pragma once

#include <string>

#include "tav/tavtiffn.h"

namespace tavpcx::host::tiff {

// Copies the name as far as the buffer allows, cut and terminated, and sets
// the whole length; with a null buffer or a size below 1 only the length.
// 0, or TAV_TAG_E_NO_MEMORY.
int32_t CopyNarrow(const std::string& name, TavFormatText& out);
// The same in UTF-16, converted from the ANSI code page (UTF-8 outside
// Windows); a cut never splits a surrogate pair.
int32_t CopyWide(const std::string& name, TavFormatText& out);

// The ANSI text as UTF-16; bytes that are no character become U+FFFD.
std::u16string WideFromAnsi(const std::string& text);

}  // namespace tavpcx::host::tiff
