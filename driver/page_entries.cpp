// The page entry points: a handle is checked against the live instances and
// pages before the page layer touches it. Calls that move bytes run in a
// batch, as the document's do (io/stream_batch.h).
#include "document/live_handles.h"
#include "io/stream_batch.h"
#include "page/live_pages.h"
#include "page/page_ops.h"

using namespace tavpcx;

extern "C" TAV_API int32_t TAV_CALL TavPcxPageOpen(PcxDoc* doc, PcxPage** out, int32_t pageNo,
                                                   int32_t flags) {
  // Declared first, so the batch ends only after OpenPage has returned.
  const io::StreamBatch batch;
  if (!document::IsLiveDoc(doc)) return TAV_E_INVALID_HANDLE;
  // Both checks come before OpenPage, so a call refused here leaves *out as it was.
  if (out == nullptr) return TAV_E_INVALID_HANDLE;
  return page::OpenPage(doc, out, pageNo, flags);
}

extern "C" TAV_API int32_t TAV_CALL TavPcxPageRead(PcxPage* page, void* buffer, int32_t count) {
  const io::StreamBatch batch;
  if (!page::IsLivePage(page)) return TAV_E_INVALID_HANDLE;
  return page::ReadPage(page, buffer, count);
}

// No batch is opened: a change that makes ResetPage move stream bytes would have to add one.
extern "C" TAV_API int32_t TAV_CALL TavPcxPageReset(PcxPage* page) {
  if (!page::IsLivePage(page)) return TAV_E_INVALID_HANDLE;
  return page::ResetPage(page);
}

extern "C" TAV_API TagList TAV_CALL TavPcxPageTags(PcxPage* page) {
  // A tag list leaves no room for an error code, so a page that is not live gives null. Otherwise
  // the caller gets the page's own list, not a copy.
  return page::IsLivePage(page) ? page->tags : nullptr;
}

extern "C" TAV_API int32_t TAV_CALL TavPcxPageGetData(PcxPage* page, Tag tag, int32_t index,
                                                      int32_t fieldType, int32_t count,
                                                      void* buffer) {
  const io::StreamBatch batch;
  if (!page::IsLivePage(page)) return TAV_E_INVALID_HANDLE;
  return page::GetPageData(page, tag, index, fieldType, count, buffer);
}

// A refused handle comes back in the same value that otherwise carries WritePage's result, so
// callers should compare it with count, not with zero.
extern "C" TAV_API int32_t TAV_CALL TavPcxPageWrite(PcxPage* page, const void* buffer,
                                                    int32_t count) {
  const io::StreamBatch batch;
  if (!page::IsLivePage(page)) return TAV_E_INVALID_HANDLE;
  return page::WritePage(page, buffer, count);
}

extern "C" TAV_API int32_t TAV_CALL TavPcxPageClose(PcxPage* page) {
  // The batch ends after ClosePage, so it must not depend on the page.
  const io::StreamBatch batch;
  if (!page::IsLivePage(page)) return TAV_E_INVALID_HANDLE;
  return page::ClosePage(page);
}
