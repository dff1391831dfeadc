// The failure codes a host can get back: the driver's, from its error table,
// and the tag library's. For the fault runs and the fuzz targets, which check
// that every failure they meet is one of them.
#pragma once

#include <tav/tavbase.h>
#include <tav/tavtiffn.h>

#include <cstddef>
#include <cstdint>

namespace tavpcx::test {

// True for a failure code of the driver or the tag library; 0 is no failure.
inline bool IsKnownCode(int32_t code) {
  if (code == 0) return false;
  size_t count = 0;
  const TavErrorInfo* table = TavErrorTable(&count);
  for (size_t i = 0; i < count; ++i) {
    if (table[i].code == code) return true;
  }
  switch (code) {
    case TAV_TAG_E_NULL:
    case TAV_TAG_E_RANGE:
    case TAV_TAG_E_TYPE:
    case TAV_TAG_E_NO_MEMORY:
    case TAV_TAG_E_DUPLICATE: return true;
    default: return false;
  }
}

}  // namespace tavpcx::test
