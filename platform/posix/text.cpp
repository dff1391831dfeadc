// ANSI/wide conversion. The ANSI code page of this back-end is UTF-8. As the
// Win32 functions do with no flags, malformed input is not refused: a lone
// surrogate, and each maximal ill-formed UTF-8 subsequence, becomes U+FFFD.
#include <cstring>

#include "platform/posix/posix_internal.h"
#include "platform/utf8.h"

namespace tavpcx::platform {
namespace {

using utf8::DecodeUtf16;
using utf8::PutUtf8;
using utf8::Utf8Length;

// Win32 argument rules shared by both directions; on success count holds the
// number of source units to convert.
template <typename Char>
bool CheckArguments(const Char* source, int& count, const void* destination, int size) {
  if (source == nullptr || count == 0 || size < 0 || (destination == nullptr && size > 0)) {
    SetLastError(kErrInvalidParameter);
    return false;
  }
  // Any negative count means "up to the terminator", as in Win32.
  if (count < 0) {
    size_t length = 0;
    while (source[length] != 0) ++length;
    if (length + 1 > static_cast<size_t>(INT32_MAX)) {
      SetLastError(kErrInvalidParameter);
      return false;
    }
    count = static_cast<int>(length + 1);
  }
  return true;
}

}  // namespace

int WideToAnsi(const char16_t* source, int count, char* destination, int size) {
  if (!CheckArguments(source, count, destination, size)) return 0;
  size_t needed = 0;
  DecodeUtf16(source, static_cast<size_t>(count), [&](char32_t c) { needed += Utf8Length(c); });
  if (needed > static_cast<size_t>(INT32_MAX)) {
    SetLastError(kErrInvalidParameter);
    return 0;
  }
  if (size == 0) return static_cast<int>(needed);
  if (needed > static_cast<size_t>(size)) {
    SetLastError(kErrInsufficientBuffer);
    return 0;
  }
  char* out = destination;
  DecodeUtf16(source, static_cast<size_t>(count), [&](char32_t c) { out = PutUtf8(c, out); });
  return static_cast<int>(needed);
}

int AnsiToWide(const char* source, int count, char16_t* destination, int size) {
  if (!CheckArguments(source, count, destination, size)) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  size_t needed = 0;
  utf8::Decode(bytes, static_cast<size_t>(count),
               [&](char32_t c) { needed += utf8::Utf16Units(c); });
  if (size == 0) return static_cast<int>(needed);
  if (needed > static_cast<size_t>(size)) {
    SetLastError(kErrInsufficientBuffer);
    return 0;
  }
  char16_t* out = destination;
  utf8::Decode(bytes, static_cast<size_t>(count),
               [&](char32_t c) { out = utf8::PutUtf16(c, out); });
  return static_cast<int>(needed);
}

namespace posix {

std::string Utf8FromWide(const char16_t* text) {
  if (text == nullptr) return std::string();
  size_t length = 0;
  while (text[length] != 0) ++length;
  return utf8::ToUtf8(text, length);
}

std::string Utf8FromUtf16Units(const char16_t* text, size_t count) {
  return utf8::ToUtf8(text, count);
}

}  // namespace posix
}  // namespace tavpcx::platform
