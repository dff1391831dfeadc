#include "text_extent.h"

#include <cstring>
#include <string_view>

namespace tavpcx::host::loc {
namespace {

// "Paintbrush (*.PCX)": ends with a parenthesised file pattern.
bool IsFilterDescription(std::string_view s) {
  if (s.size() < 4 || s.back() != ')') return false;
  const std::size_t open = s.rfind("(*");
  return open != std::string_view::npos;
}

// Reading the byte after a description's NUL is safe: a filter description is
// always followed by its pattern, and only then is it taken as one.
bool PatternFollows(const char* descriptionEnd) { return descriptionEnd[1] == '*'; }

}  // namespace

TextExtent MeasureText(const char* text) {
  if (!text) return {0, false};
  const std::size_t first = std::strlen(text);
  if (!IsFilterDescription({text, first}) || !PatternFollows(text + first)) return {first, false};
  const char* pattern = text + first + 1;
  for (;;) {
    const char* patternEnd = pattern + std::strlen(pattern);
    const char* next = patternEnd + 1;
    if (*next == '\0') return {static_cast<std::size_t>(next - text), true};
    const std::size_t n = std::strlen(next);
    if (!IsFilterDescription({next, n}) || !PatternFollows(next + n))
      return {static_cast<std::size_t>(patternEnd - text), true};
    pattern = next + n + 1;
  }
}

}  // namespace tavpcx::host::loc
