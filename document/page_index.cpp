// Page index editing: counting, checking and deleting pages. Deleting only
// moves offsets aside; the bytes go at the compaction on close.
#include "document/page_index.h"

#include <algorithm>

#include "document/live_handles.h"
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

using namespace tavpcx;

extern "C" TAV_API int32_t TAV_CALL TavPcxDocPageCheck(PcxDoc* doc, int32_t, int32_t* flag) {
  if (!document::IsLiveDoc(doc)) return 0;
  if (flag != nullptr) *flag = 1;
  return document::TagCount(doc->pageOffsetsTag) - 1;
}

extern "C" TAV_API int32_t TAV_CALL TavPcxDocPageMove(PcxDoc*, int32_t, int32_t, int32_t) {
  return 0;
}

extern "C" TAV_API int32_t TAV_CALL TavPcxDocPageDelete(PcxDoc* doc, int32_t first, int32_t last) {
  if (!document::IsLiveDoc(doc)) return TAV_E_INVALID_HANDLE;
  const int32_t status = document::DeletePages(doc, first, last);
  return status == 0 ? 0 : driver::Fail(doc, status);
}
