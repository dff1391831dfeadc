// How far a text reaches: a plain string, or a whole filter list.
#pragma once

#include <cstddef>

namespace tavpcx::host::loc {

struct TextExtent {
  std::size_t length;  // bytes before the final NUL
  bool filterList;     // holds NULs of its own
};

TextExtent MeasureText(const char* text);

}  // namespace tavpcx::host::loc
