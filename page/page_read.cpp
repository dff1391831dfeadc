// Page data delivery: the stored bytes of a page exactly as the stream holds
// them, in pieces of any size; and the values of tags held in the stream.
#include <algorithm>

#include "document/stream_bookkeeping.h"
#include "page/page_ops.h"
#include "page/pcx_page.h"

namespace tavpcx::page {

int32_t ReadPage(PcxPage* page, void* buffer, int32_t count) {
  PcxDoc* doc = page->doc;
  // Counts are byte counts; a negative one is a caller's error, not a request.
  if (count < 0) {
    document::Fail(doc, TAV_E_NO_ROOM);
    return -1;
  }
  if (page->readPos >= page->dataEnd) {
    document::Fail(doc, TAV_E_END_OF_DATA);
    return -1;
  }
  const auto n = int32_t(std::min<int64_t>(count, int64_t(page->dataEnd) - page->readPos));
  // Nowhere to put the bytes: refused before the stream is touched.
  if (buffer == nullptr && n > 0) {
    document::Fail(doc, TAV_E_NO_ROOM);
    return -1;
  }
  // A page opened for writing and not yet written has no place of its own.
  if (page->readPos != 0 && !document::PlaceStream(doc, page->readPos)) {
    document::Fail(doc, TAV_E_SEEK_FAILED);
    return -1;
  }
  const int32_t status = document::ReadExact(doc, buffer, n);
  if (status != 0) {
    document::Fail(doc, status);
    return -1;
  }
  page->readPos += n;
  return n;
}

int32_t ResetPage(PcxPage* page) {
  page->readPos = page->dataStart;
  return 0;
}

int32_t GetPageData(PcxPage* page, Tag tag, int32_t index, int32_t fieldType, int32_t count,
                    void* buffer) {
  uint32_t flags = 0;
  const int32_t status = TagGetFlags(tag, &flags);
  if (status != 0) return status;
  if ((flags & TAV_TAGF_IN_STREAM) == 0) return TagGetValues(tag, index, fieldType, count, buffer);
  PcxDoc* doc = page->doc;
  if (count < 0 || (buffer == nullptr && count > 0)) return document::Fail(doc, TAV_E_NO_ROOM);
  // The tag's one value is where its values lie; without it there is no place.
  int32_t offset = 0;
  const int32_t found = TagGetLong(tag, &offset);
  if (found != 0) return document::Fail(doc, found);
  // The values' place comes from the tag: one outside the stream's 32-bit
  // range cannot be reached.
  const int64_t at = int64_t(offset) + index;
  if (at < 0 || at > INT32_MAX || !document::PlaceStream(doc, int32_t(at))) {
    document::ForgetPosition(doc);
    return document::Fail(doc, TAV_E_SEEK_FAILED);
  }
  const int32_t read = document::ReadExact(doc, buffer, count);
  if (read != 0) return document::Fail(doc, read);
  return 0;
}

}  // namespace tavpcx::page
