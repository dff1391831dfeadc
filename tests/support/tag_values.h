// Reading a LONG tag's values in tests, as a host reads them.
#pragma once

#include <gtest/gtest.h>
#include <tav/tavtiffn.h>

#include <cstdint>
#include <vector>

namespace tavpcx::test {

// Values from..count-1 of a LONG tag; none for a null tag.
inline std::vector<int32_t> LongValues(Tag tag, int32_t from = 0) {
  std::vector<int32_t> out;
  if (tag == nullptr) return out;
  int32_t count = 0;
  EXPECT_EQ(TagGetCount(tag, &count), 0);
  for (int32_t i = from; i < count; ++i) {
    int32_t v = 0;
    EXPECT_EQ(TagGetValues(tag, i, TAV_FT_LONG, 1, &v), 0);
    out.push_back(v);
  }
  return out;
}

}  // namespace tavpcx::test
