// Page index editing: counting, checking and deleting pages. Deleting only
// moves offsets aside; the bytes go at the compaction on close.
#include <algorithm>

#include "document/stream_bookkeeping.h"

using namespace tavpcx;

extern "C" TAV_API int32_t TAV_CALL TavPcxDocPageCheck(PcxDoc* doc, int32_t, int32_t* flag) {
  if (flag != nullptr) *flag = 1;
  return document::TagCount(doc->pageOffsetsTag) - 1;
}

extern "C" TAV_API int32_t TAV_CALL TavPcxDocPageMove(PcxDoc*, int32_t, int32_t, int32_t) {
  return 0;
}

extern "C" TAV_API int32_t TAV_CALL TavPcxDocPageDelete(PcxDoc* doc, int32_t first, int32_t last) {
  // Pages are numbered from 1; entry 0 is the directory's placeholder and no
  // range may reach it.
  if (first < 1) return driver::Fail(doc, TAV_E_NO_ROOM);
  int32_t n = document::TagCount(doc->pageOffsetsTag);
  if (first >= n) return 0;
  int32_t d = 0;
  if (doc->deletedOffsetsTag == nullptr) {
    doc->deletedOffsetsTag = TagCreate(TAV_TAG_PAGE_OFFSETS, TAV_FT_LONG, 0);
    if (doc->deletedOffsetsTag == nullptr) return driver::Fail(doc, TAV_E_NO_MEMORY);
  } else {
    d = std::max(document::TagCount(doc->deletedOffsetsTag) - 1, 0);
  }
  last = std::max(std::min(last, n - 1), first);
  for (int32_t k = last - first + 1; k > 0; --k) {
    const int32_t offset = document::TagValueAt(doc->pageOffsetsTag, first);
    ++d;
    // Kept among the deleted offsets before the page leaves the list: a
    // forgotten offset is a gap that compaction never closes, whose bytes
    // then read as part of the page before them.
    const int32_t kept = TagSetValues(doc->deletedOffsetsTag, d, TAV_FT_LONG, 1, &offset);
    if (kept != 0) {
      // A list left without values goes, as if nothing had been deleted.
      if (document::TagCount(doc->deletedOffsetsTag) <= 1) {
        TagFree(doc->deletedOffsetsTag);
        doc->deletedOffsetsTag = nullptr;
      }
      return driver::Fail(doc, kept);
    }
    --n;
    for (int32_t i = first; i < n; ++i) {
      const int32_t v = document::TagValueAt(doc->pageOffsetsTag, i + 1);
      TagSetValues(doc->pageOffsetsTag, i, TAV_FT_LONG, 1, &v);
    }
    TagSetCount(doc->pageOffsetsTag, n);
  }
  return 0;
}
