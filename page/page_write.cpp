// Page data writing: the host's coded scan lines, stored exactly as given,
// right behind the page's header.
#include "document/stream_bookkeeping.h"
#include "page/header_write.h"
#include "page/page_open.h"
#include "page/page_ops.h"
#include "page/pcx_page.h"

namespace tavpcx::page {

int32_t WritePage(PcxPage* page, const void* buffer, int32_t count) {
  PcxDoc* doc = page->doc;
  // A page opened for reading has no header of its own to write: writing
  // would append one and repoint the page's entry, losing the stored page.
  if ((page->flags & TAV_PAGE_MODE_MASK) == TAV_PAGE_READ) {
    document::Fail(doc, TAV_E_ACCESS_DENIED);
    return -1;
  }
  if (count < 0) {
    document::Fail(doc, TAV_E_NO_ROOM);
    return -1;
  }
  // Behind a write that did not reach the stream whole there is a gap of
  // unknown bytes: the page takes no more data, and its close gives it up.
  if (page->writeFailure != 0) {
    document::Fail(doc, page->writeFailure);
    return -1;
  }
  if (page->dataStart == 0) {
    int32_t status = page::HeaderFromTags(page);
    if (status == 0) status = page::WritePageHeader(doc, page);
    if (status < 0) {
      document::Fail(doc, status);
      return -1;
    }
    page->dataStart = doc->filePos;
    page->dataEnd = doc->filePos;
  } else if (page::DocumentKind(doc) == TAV_KIND_DCX && page->dataEnd != doc->dataEnd) {
    // A DCX page is written at the stream's end; bytes beyond its own are
    // another page's, opened and written since, which this write would cover.
    document::Fail(doc, TAV_E_NO_ROOM);
    return -1;
  } else if (!document::PlaceStream(doc, page->dataEnd)) {
    // Something else used the stream since this page's last write (another
    // page was read, a write failed): the data still go behind this page's
    // own bytes, never over another page's.
    document::Fail(doc, TAV_E_SEEK_FAILED);
    return -1;
  }
  if (count != 0) {
    const int32_t status = document::WriteBytes(doc, buffer, count);
    if (status < 0) {
      page->writeFailure = status;
      document::Fail(doc, status);
      return -1;
    }
    page->dataEnd = doc->filePos;
  }
  page->readPos = doc->filePos;
  return count;
}

}  // namespace tavpcx::page
