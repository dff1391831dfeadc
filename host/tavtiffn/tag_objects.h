// The objects behind the opaque Tag and TagList handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tag_values.h"

struct TavTagList;

struct TavTag {
  int32_t id = 0;
  int32_t type = 0;  // always one of the five field types
  uint32_t flags = 0;
  // count() values of kind(), packed; the size is always a multiple of the
  // value size and never more than TAV_TAG_MAX_VALUE_BYTES.
  std::vector<unsigned char> data;
  TavTagList* owner = nullptr;  // the list that owns the tag, if any

  tavpcx::host::tiff::ValueKind kind() const;
  std::size_t count() const;
};

struct TavTagList {
  std::vector<TavTag*> tags;
};
