#include "format_text.h"

#include <cstring>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavpcx::host::tiff {

#ifdef _WIN32
std::u16string WideFromAnsi(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string wide(static_cast<size_t>(needed), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, reinterpret_cast<wchar_t*>(wide.data()),
                        needed);
  return wide;
}
#else
std::u16string WideFromAnsi(const std::string& text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char lead = p[i];
    size_t extra = 0;
    char32_t c = lead;
    char32_t least = 0;
    if (lead >= 0xF0 && lead < 0xF5) {
      extra = 3, c = lead & 0x07, least = 0x10000;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      extra = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      extra = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0x80) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k <= extra && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k)
      c = (c << 6) | (p[i + k] & 0x3F);
    if (k <= extra || c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      // A broken sequence: one replacement for the bytes taken so far.
      out += u'\uFFFD';
      i += k;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}
#endif

namespace {

// Characters that fit a buffer of size with its NUL.
size_t Room(const TavFormatText& out, size_t length) {
  const size_t room = static_cast<size_t>(out.size) - 1;
  return length < room ? length : room;
}

bool Measure(size_t length, TavFormatText& out, int32_t& status) {
  if (length > static_cast<size_t>(INT32_MAX - 1)) {
    status = TAV_TAG_E_NO_MEMORY;
    return false;
  }
  out.length = static_cast<int32_t>(length);
  status = 0;
  return out.text != nullptr && out.size >= 1;
}

}  // namespace

int32_t CopyNarrow(const std::string& name, TavFormatText& out) {
  int32_t status = 0;
  if (!Measure(name.size(), out, status)) return status;
  auto* text = static_cast<char*>(out.text);
  const size_t n = Room(out, name.size());
  std::memcpy(text, name.data(), n);
  text[n] = '\0';
  return 0;
}

int32_t CopyWide(const std::string& name, TavFormatText& out) {
  std::u16string wide;
  try {
    wide = WideFromAnsi(name);
  } catch (const std::bad_alloc&) {
    return TAV_TAG_E_NO_MEMORY;
  }
  int32_t status = 0;
  if (!Measure(wide.size(), out, status)) return status;
  auto* text = static_cast<TavWChar*>(out.text);
  size_t n = Room(out, wide.size());
  // Half a surrogate pair is no character.
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00) --n;
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<TavWChar>(wide[i]);
  text[n] = 0;
  return 0;
}

}  // namespace tavpcx::host::tiff
