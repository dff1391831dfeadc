/*
 * Turns program texts into their localised forms and formats them into fixed buffers. A
 * translation may not match the values it is to carry, so its conversions are checked first, and
 * the original text takes its place when they disagree. TextArea ends its content with a NUL after
 * each append and stops for good at the first cut.
 */
#include "driver/localize.h"

#include <tav/tavlocn.h>

#include <charconv>
#include <cstring>

#include "platform/platform.h"

namespace tavpcx::driver {

LocalizedText::LocalizedText(const char* text) : text_(text ? text : "") {
  int32_t length = 0;
  const LocHandle handle = LocStringFind(text_, &length);
  if (length < 1) return;  // nothing usable: keep the text
  owned_.reset(static_cast<char*>(platform::LocalAlloc(0, static_cast<size_t>(length))));
  if (!owned_) return;
  if (handle != 0) {
    LocStringGet(owned_.get(), handle, length);
  } else {
    std::memcpy(owned_.get(), text_, static_cast<size_t>(length));
  }
  // The last of the length bytes becomes the terminator, so at most length - 1 characters are
  // kept.
  owned_[length - 1] = '\0';
  text_ = owned_.get();
}

namespace {

// Walks the conversions of format; false at one that is not %d, %i, %s or %%.
template <typename Visit>
bool Conversions(const char* format, Visit&& visit) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    // A lone % at the end also fails here, which keeps the loop from stepping past the NUL. Widths
    // such as %5d are refused too.
    if (*p != 'd' && *p != 'i' && *p != 's') return false;
    visit(*p == 's');
  }
  return true;
}

}  // namespace

bool FormatTakes(const char* format, std::initializer_list<FormatArg> args) {
  if (format == nullptr) return false;
  const FormatArg* next = args.begin();
  bool fits = true;
  const bool known = Conversions(format, [&](bool text) {
    if (next == args.end() || next->isText != text) {
      fits = false;
    } else {
      ++next;
    }
  });
  // Values left over fail as well: "%d" does not take {51, 180}.
  return known && fits && next == args.end();
}

TextArea::TextArea(char* area, size_t size) : area_(area), size_(size) {
  if (size_ > 0) area_[0] = '\0';
}

void TextArea::Append(const char* text) { Append(text, std::strlen(text)); }

void TextArea::Append(const char* text, size_t length) {
  if (cut_ || size_ == 0) return;
  // One byte is kept for the NUL: in an area of 8 with 5 used, room is 2, so "abcd" becomes "ab".
  const size_t room = size_ - 1 - used_;
  if (length > room) {
    length = room;
#ifndef _WIN32
    // The ANSI code page is UTF-8 here: step back to a character's start.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
#endif
    cut_ = true;
  }
  std::memcpy(area_ + used_, text, length);
  used_ += length;
  area_[used_] = '\0';
}

void TextArea::AppendFormatted(const char* format, std::initializer_list<FormatArg> args) {
  // After this check the loop can use next without testing for the end of args.
  if (!FormatTakes(format, args)) return;
  const FormatArg* next = args.begin();
  const char* literal = format;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    Append(literal, static_cast<size_t>(p - literal));
    ++p;
    literal = p + 1;
    if (*p == '%') {
      Append("%", 1);
    } else if (next->isText) {
      Append((next++)->text);
    } else {
      // Sixteen bytes hold any int32_t, which needs at most 11 characters with its sign.
      char digits[16];
      const auto result = std::to_chars(digits, digits + sizeof digits, (next++)->number);
      Append(digits, static_cast<size_t>(result.ptr - digits));
    }
  }
  Append(literal);
}

void TextArea::AppendLocalized(const char* original, std::initializer_list<FormatArg> args) {
  const LocalizedText localized = Localize(original);
  AppendFormatted(FormatTakes(localized.c_str(), args) ? localized.c_str() : original, args);
}

}  // namespace tavpcx::driver
