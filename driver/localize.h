// User-visible texts: their localised forms, and formatting into fixed areas
// that a long translation can never overrun.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/owned.h"

namespace tavpcx::driver {

// The localised form of a text, in memory of its own; the text itself when no
// memory can be had.
class LocalizedText {
 public:
  explicit LocalizedText(const char* text);
  LocalizedText(const LocalizedText&) = delete;
  LocalizedText& operator=(const LocalizedText&) = delete;

  const char* c_str() const { return text_; }

 private:
  platform::LocalOwned<char[]> owned_;
  const char* text_;
};

inline LocalizedText Localize(const char* text) { return LocalizedText(text); }

// One value for a conversion of a format: %d or %i a number, %s a text.
struct FormatArg {
  FormatArg(int32_t value) : number(value) {}
  FormatArg(const char* value) : isText(true), text(value ? value : "") {}
  bool isText = false;
  int32_t number = 0;
  const char* text = nullptr;
};

// Whether the conversions of format (%d, %i, %s; %% being a percent sign)
// take exactly these values, in this order.
bool FormatTakes(const char* format, std::initializer_list<FormatArg> args);

// A NUL-terminated text in an area of fixed size. What does not fit is cut
// (never inside a UTF-8 sequence where the ANSI code page is UTF-8), and once
// cut nothing more is appended.
class TextArea {
 public:
  TextArea(char* area, size_t size);
  void Append(const char* text);
  void Append(const char* text, size_t length);
  // format with args; a format that does not take them appends nothing.
  void AppendFormatted(const char* format, std::initializer_list<FormatArg> args);
  // The localised form of original, formatted; the original itself when the
  // translation's conversions do not take the values.
  void AppendLocalized(const char* original, std::initializer_list<FormatArg> args);
  size_t length() const { return used_; }
  bool cut() const { return cut_; }

 private:
  char* area_;
  size_t size_;
  size_t used_ = 0;
  bool cut_ = false;
};

}  // namespace tavpcx::driver
