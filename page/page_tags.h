// Reading single values from a page's tag list by id.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <tav/tavtiffn.h>

namespace tavpcx::page {

// The tag's single value; false when the tag is missing or unreadable.
inline bool ReadTagLong(TagList tags, int32_t id, int32_t* value) {
  Tag tag = TagListFind(tags, id);
  return tag != nullptr && TagGetLong(tag, value) == 0;
}

// The numerator of a RATIONAL tag's first value; false when there is none.
inline bool ReadTagNumerator(TagList tags, int32_t id, uint32_t* numerator) {
  Tag tag = TagListFind(tags, id);
  uint32_t pair[2] = {0, 0};
  if (tag == nullptr || TagGetValues(tag, 0, TAV_FT_RATIONAL, 1, pair) != 0) return false;
  *numerator = pair[0];
  return true;
}

}  // namespace tavpcx::page
