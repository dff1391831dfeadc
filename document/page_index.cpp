// Page index editing: counting, checking and deleting pages. Deleting only
// moves offsets aside; the bytes go at the compaction on close.
#include "document/page_index.h"

#include <algorithm>

#include "document/page_offsets.h"

namespace tavpcx::document {

int32_t DeletePages(PcxDoc* doc, int32_t first, int32_t last) {
  // Pages are numbered from 1; entry 0 is the directory's placeholder and no
  // range may reach it.
  if (first < 1) return TAV_E_NO_ROOM;
  const int32_t n = TagCount(doc->pageOffsetsTag);
  if (first >= n) return 0;
  last = std::max(std::min(last, n - 1), first);
  // Each round removes the page that now carries the number first.
  for (int32_t k = last - first + 1; k > 0; --k) {
    const int32_t status = MarkDeleted(doc, first);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace tavpcx::document
