// The document entry points: the handle is checked here, and the close shuts
// the document's open pages before the document layer finishes it. Each call
// that reads the stream does so in a batch (io/stream_batch.h): a plain file
// is read ahead inside the call and left exactly in place when it returns.
#include "document/doc_open.h"
#include "document/live_handles.h"
#include "document/page_index.h"
#include "document/page_offsets.h"
#include "io/stream_batch.h"
#include "page/page_ops.h"

using namespace tavpcx;

extern "C" TAV_API int32_t TAV_CALL TavPcxDocOpen(PcxDoc* doc) {
  const io::StreamBatch batch;
  if (!document::IsLiveDoc(doc)) return TAV_E_INVALID_HANDLE;
  return document::OpenDocument(doc);
}

extern "C" TAV_API int32_t TAV_CALL TavPcxDocClose(PcxDoc* doc) {
  const io::StreamBatch batch;
  if (!document::IsLiveDoc(doc)) return TAV_E_INVALID_HANDLE;
  while (!document::PageListEmpty(doc)) page::ClosePage(static_cast<PcxPage*>(doc->pages.next));
  document::CloseDocument(doc);
  return 0;
}

extern "C" TAV_API TagList TAV_CALL TavPcxDocTags(PcxDoc* doc) {
  return document::IsLiveDoc(doc) ? doc->tags : nullptr;
}

extern "C" TAV_API int32_t TAV_CALL TavPcxDocPageCount(PcxDoc* doc) {
  if (!document::IsLiveDoc(doc)) return 0;
  return document::PageCount(doc);
}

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
  return status == 0 ? 0 : document::Fail(doc, status);
}
