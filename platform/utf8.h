// UTF-8 and UTF-16, in one place: the POSIX back-end's ANSI code page, the
// tag library's format names on POSIX, the internet library's URLs and the
// version block builder all convert with it. It needs nothing else of the platform layer, so that
// the companion libraries can include it on its own.
#pragma once

#ifndef TAV_PLATFORM_INTERNAL
#error "an internal header of the platform layer: hosts include <tav/...> only"
#endif

#include <cstddef>
#include <string>
#include <string_view>

namespace tavpcx::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Calls emit(code point) for each character of count UTF-8 bytes and
// malformed() for each maximal ill-formed subsequence (the unit of
// replacement that Unicode recommends, and that Win32 uses).
template <typename Emit, typename Malformed>
void Decode(const unsigned char* text, size_t count, Emit emit, Malformed malformed) {
  size_t i = 0;
  while (i < count) {
    const unsigned char lead = text[i];
    if (lead < 0x80) {
      emit(char32_t(lead));
      ++i;
      continue;
    }
    size_t needed;
    char32_t value;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2, value = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3, value = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      malformed();
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool complete = true;
    for (size_t k = 0; k < needed; ++k, ++j) {
      const unsigned char lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
      if (j >= count || text[j] < lo || text[j] > hi) {
        complete = false;
        break;
      }
      value = (value << 6) | (text[j] & 0x3F);
    }
    if (complete) {
      emit(value);
    } else {
      malformed();
    }
    i = j;
  }
}

// The same, with U+FFFD for each malformed subsequence.
template <typename Emit>
void Decode(const unsigned char* text, size_t count, Emit emit) {
  Decode(text, count, emit, [&] { emit(kReplacement); });
}

// The UTF-16 units of a code point: 1, or 2 for a surrogate pair.
inline size_t Utf16Units(char32_t c) { return c >= 0x10000 ? 2 : 1; }

// Writes the code point's UTF-16 units at out; returns the end.
inline char16_t* PutUtf16(char32_t c, char16_t* out) {
  if (c >= 0x10000) {
    *out++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    *out++ = static_cast<char16_t>(c);
  }
  return out;
}

// The text as UTF-16, with U+FFFD for each malformed subsequence, where
// malformed() is called first (a strict caller throws from it).
template <typename Malformed>
std::u16string ToUtf16(std::string_view text, Malformed malformed) {
  std::u16string out;
  auto put = [&](char32_t c) {
    char16_t units[2];
    out.append(units, PutUtf16(c, units));
  };
  Decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), put, [&] {
    malformed();
    put(kReplacement);
  });
  return out;
}

inline std::u16string ToUtf16(std::string_view text) {
  return ToUtf16(text, [] {});
}

// Calls emit(code point) for each character of count UTF-16 units (char16_t,
// or the 16-bit units of the public headers); a lone surrogate gives U+FFFD.
template <typename Unit, typename Emit>
void DecodeUtf16(const Unit* text, size_t count, Emit emit) {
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

// The UTF-8 bytes of a code point: 1 to 4.
inline size_t Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Writes the code point's UTF-8 bytes at out; returns the end.
inline char* PutUtf8(char32_t c, char* out) {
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

// count UTF-16 units as UTF-8, with U+FFFD for a lone surrogate.
template <typename Unit>
std::string ToUtf8(const Unit* text, size_t count) {
  std::string out;
  DecodeUtf16(text, count, [&](char32_t c) {
    char bytes[4];
    out.append(bytes, PutUtf8(c, bytes));
  });
  return out;
}

}  // namespace tavpcx::utf8
