/*
 * Hands a name to a host's buffer as narrow or UTF-16 text. Both copies first let Measure store
 * the full length and decide whether there is a buffer to fill, then let Room cut the text to fit.
 * A host can therefore ask for the length with a null buffer, allocate one character more and call
 * again. The wide copy converts first, so its length counts UTF-16 units, not bytes.
 */
#include "format_text.h"

#include <cstring>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/utf8.h"
#endif

namespace tavpcx::host::tiff {

#ifdef _WIN32
std::u16string WideFromAnsi(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The first call only asks for the size. As the text's length is passed explicitly, no NUL is
  // counted and the result fits the string exactly.
  const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string wide(static_cast<size_t>(needed), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, reinterpret_cast<wchar_t*>(wide.data()),
                        needed);
  return wide;
}
#else
// The ANSI code page is UTF-8 here, as in the platform layer.
std::u16string WideFromAnsi(const std::string& text) { return utf8::ToUtf16(text); }
#endif

namespace {

// Characters that fit a buffer of size with its NUL.
size_t Room(const TavFormatText& out, size_t length) {
  // Needs a size of at least 1, which Measure has checked: size 5 leaves room for 4 characters.
  const size_t room = static_cast<size_t>(out.size) - 1;
  return length < room ? length : room;
}

// False means stop and return status, which is 0 when only the length was wanted. The limit keeps
// length plus its NUL within int32_t.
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
  // The cut may shorten n by one more, yet out.length keeps the whole length.
  size_t n = Room(out, wide.size());
  // Half a surrogate pair is no character.
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00) --n;
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<TavWChar>(wide[i]);
  text[n] = 0;
  return 0;
}

}  // namespace tavpcx::host::tiff
