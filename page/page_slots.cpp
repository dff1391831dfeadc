#include "page/page_slots.h"

#include <cstring>

#include "document/pcx_header.h"
#include "document/stream_bookkeeping.h"
#include "page/page_open.h"

namespace tavpcx::page {

// The header layout and the stream bookkeeping are the document's.
using namespace document;

namespace {

// The stream's header back into the document's buffer, when it can be read
// whole and is one the driver accepts.
void ReloadPcxHeader(PcxDoc* doc) {
  uint8_t header[document::kPcxHeaderSize];
  if (!document::PlaceStream(doc, 0)) return;
  if (document::ReadExact(doc, header, document::kPcxHeaderSize) != 0) return;
  if (ValidatePcxHeader(header) != 0) return;
  std::memcpy(doc->header, header, sizeof header);
}

}  // namespace

int32_t ResolvePageEntry(PcxDoc* doc, PcxPage* page) {
  if (DocumentKind(doc) != TAV_KIND_DCX) return 1;
  const int32_t expected = page->dataStart == 0 ? 0 : page->dataStart - document::kPcxHeaderSize;
  int32_t v = 0;
  if (TagGetValues(doc->pageOffsetsTag, page->pageNo, TAV_FT_LONG, 1, &v) == 0 && v == expected) {
    return page->pageNo;
  }
  const int32_t found = document::FindEntry(doc, expected);
  if (found >= 1) page->pageNo = found;
  return found;
}

void DropUnwrittenPage(PcxDoc* doc, PcxPage* page) {
  // The old page's offset is the page record's: it goes back even where
  // the deletion could not keep it among the deleted pages.
  const bool replaced = page->replacedOffset >= 0;
  if (DocumentKind(doc) == TAV_KIND_DCX) {
    const int32_t index = ResolvePageEntry(doc, page);
    if (index < 1) return;  // the host deleted the new page's slot itself
    if (replaced) {
      document::TakeBackDeleted(doc, page->replacedOffset);
      document::SetEntry(doc, index, page->replacedOffset);
    } else {
      document::RemoveEntry(doc, index);
    }
    return;
  }
  // A PCX document's one page: a replace took its entry away, and the old
  // image is still what the stream holds.
  if (replaced && TagCount(doc->pageOffsetsTag) == 1) {
    document::TakeBackDeleted(doc, page->replacedOffset);
    document::SetEntry(doc, 1, page->replacedOffset);
  }
  // Its header lives in the document's buffer, which the open for writing
  // filled with a new page's defaults; reading the page takes it from there.
  if (TagCount(doc->pageOffsetsTag) >= 2) ReloadPcxHeader(doc);
}

void RestoreReplacedPage(PcxDoc* doc, PcxPage* page, int32_t pageNo) {
  document::TakeBackDeleted(doc, page->replacedOffset);
  document::InsertEntry(doc, pageNo, page->replacedOffset);
}

void GiveUpFailedPage(PcxDoc* doc, PcxPage* page) {
  if (DocumentKind(doc) == TAV_KIND_DCX) {
    // The page's bytes go where nothing was written behind them since: they
    // would read as part of the page before them.
    const int32_t goodEnd = page->dataStart != 0 ? page->dataEnd : page->headerAt;
    if (page->headerAt > 0 && doc->dataEnd <= goodEnd && PlaceStream(doc, page->headerAt)) {
      CutStream(doc);
    }
    DropUnwrittenPage(doc, page);
    // The page's first header rewrote the directory, a replaced page left out.
    WriteDcxDirectory(doc, DirectoryWrite::kPage);
    return;
  }
  // A PCX image is rewritten in place: once the new header is out, the old
  // image is gone. What was written stays, and the old image's tail behind it
  // goes, so that it is at least not read as part of the new data.
  if (page->dataStart != 0 && PlaceStream(doc, page->dataEnd)) CutStream(doc);
  if (page->replacedOffset >= 0) TakeBackDeleted(doc, page->replacedOffset);
  if (page->addsPage != 0) {
    ClearEntries(doc);
  } else {
    SetEntry(doc, 1, 0);
    ReloadPcxHeader(doc);
  }
}

}  // namespace tavpcx::page
