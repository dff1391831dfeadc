// ANSI/wide conversion. The ANSI code page of this back-end is UTF-8. As the
// Win32 functions do with no flags, malformed input is not refused: a lone
// surrogate, and each maximal ill-formed UTF-8 subsequence, becomes U+FFFD.
#include <cstring>

#include "platform/posix/posix_internal.h"
#include "platform/utf8.h"

namespace tavpcx::platform {
namespace {

using utf8::kReplacement;

// Calls emit(code point) for each character of count UTF-16 units.
template <typename Emit>
void DecodeUtf16(const char16_t* text, size_t count, Emit emit) {
  for (size_t i = 0; i < count; ++i) {
    const char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      emit(0x10000 + ((unit - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      emit(kReplacement);
    } else {
      emit(unit);
    }
  }
}

size_t Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

char* PutUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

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
  std::string result;
  if (text == nullptr) return result;
  size_t length = 0;
  while (text[length] != 0) ++length;
  DecodeUtf16(text, length, [&](char32_t c) {
    char bytes[4];
    result.append(bytes, PutUtf8(c, bytes));
  });
  return result;
}

std::string Utf8FromUtf16Units(const char16_t* text, size_t count) {
  std::string result;
  DecodeUtf16(text, count, [&](char32_t c) {
    char bytes[4];
    result.append(bytes, PutUtf8(c, bytes));
  });
  return result;
}

}  // namespace posix
}  // namespace tavpcx::platform
