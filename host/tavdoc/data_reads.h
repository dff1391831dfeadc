// Reads of stored data handed over in pieces, in the units the data ask for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <tav/tavdoc.hpp>

namespace tavpcx::doc::internal {

// data.ReadAt of the size bytes at `at`, in calls of at most
// data.MaxReadSize() bytes when it names a size.
inline void ReadIn(const PageData& data, int64_t at, uint8_t* out, size_t size) {
  const size_t unit = data.MaxReadSize();
  if (unit == 0) {
    data.ReadAt(at, out, size);
    return;
  }
  while (size > 0) {
    const size_t n = std::min(size, unit);
    data.ReadAt(at, out, n);
    at += int64_t(n);
    out += n;
    size -= n;
  }
}

}  // namespace tavpcx::doc::internal
