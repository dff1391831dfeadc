#include "page/page_slots.h"

#include <cstring>

#include "document/stream_bookkeeping.h"
#include "page/page_open.h"
#include "page/pcx_header.h"

namespace tavpcx::page {
namespace {

using document::TagCount;
using document::TagValueAt;

// Removes value index of a LONG tag, moving the later ones down.
void RemoveValue(Tag tag, int32_t index) {
  const int32_t n = TagCount(tag);
  for (int32_t i = index; i + 1 < n; ++i) {
    const int32_t v = TagValueAt(tag, i + 1);
    TagSetValues(tag, i, TAV_FT_LONG, 1, &v);
  }
  if (n > index) TagSetCount(tag, n - 1);
}

// Takes offset out of the deleted pages' offsets (its latest deletion). A
// list left without values goes, as if nothing had been deleted.
void TakeBackDeleted(PcxDoc* doc, int32_t offset) {
  Tag tag = doc->deletedOffsetsTag;
  if (tag == nullptr) return;
  for (int32_t i = TagCount(tag) - 1; i >= 1; --i) {
    int32_t v = 0;
    if (TagGetValues(tag, i, TAV_FT_LONG, 1, &v) == 0 && v == offset) {
      RemoveValue(tag, i);
      break;
    }
  }
  if (TagCount(tag) <= 1) {
    TagFree(tag);
    doc->deletedOffsetsTag = nullptr;
  }
}

// The stream's header back into the document's buffer, when it can be read
// whole and is one the driver accepts.
void ReloadPcxHeader(PcxDoc* doc) {
  uint8_t header[driver::kHeaderSize];
  if (!document::PlaceStream(doc, 0)) return;
  if (document::ReadExact(doc, header, driver::kHeaderSize) != 0) return;
  if (ValidatePcxHeader(header) != 0) return;
  std::memcpy(doc->header, header, sizeof header);
}

}  // namespace

int32_t ResolvePageEntry(PcxDoc* doc, PcxPage* page) {
  if (DocumentKind(doc) != TAV_KIND_DCX) return 1;
  const int32_t expected = page->dataStart == 0 ? 0 : page->dataStart - driver::kHeaderSize;
  int32_t v = 0;
  if (TagGetValues(doc->pageOffsetsTag, page->pageNo, TAV_FT_LONG, 1, &v) == 0 && v == expected) {
    return page->pageNo;
  }
  const int32_t n = TagCount(doc->pageOffsetsTag);
  for (int32_t i = 1; i < n; ++i) {
    if (TagGetValues(doc->pageOffsetsTag, i, TAV_FT_LONG, 1, &v) == 0 && v == expected) {
      page->pageNo = i;
      return i;
    }
  }
  return -1;
}

void DropUnwrittenPage(PcxDoc* doc, PcxPage* page) {
  // The old page's offset is the page record's: it goes back even where
  // the deletion could not keep it among the deleted pages.
  const bool replaced = page->replacedOffset >= 0;
  if (DocumentKind(doc) == TAV_KIND_DCX) {
    const int32_t index = ResolvePageEntry(doc, page);
    if (index < 1) return;  // the host deleted the new page's slot itself
    if (replaced) {
      TakeBackDeleted(doc, page->replacedOffset);
      TagSetValues(doc->pageOffsetsTag, index, TAV_FT_LONG, 1, &page->replacedOffset);
    } else {
      RemoveValue(doc->pageOffsetsTag, index);
    }
    return;
  }
  // A PCX document's one page: a replace took its entry away, and the old
  // image is still what the stream holds.
  if (replaced && TagCount(doc->pageOffsetsTag) == 1) {
    TakeBackDeleted(doc, page->replacedOffset);
    TagSetValues(doc->pageOffsetsTag, 1, TAV_FT_LONG, 1, &page->replacedOffset);
  }
  // Its header lives in the document's buffer, which the open for writing
  // filled with a new page's defaults; reading the page takes it from there.
  if (TagCount(doc->pageOffsetsTag) >= 2) ReloadPcxHeader(doc);
}

void RestoreReplacedPage(PcxDoc* doc, PcxPage* page, int32_t pageNo) {
  TakeBackDeleted(doc, page->replacedOffset);
  const int32_t before = TagCount(doc->pageOffsetsTag);
  InsertPageSlot(doc, pageNo);
  if (TagCount(doc->pageOffsetsTag) == before + 1) {
    TagSetValues(doc->pageOffsetsTag, pageNo, TAV_FT_LONG, 1, &page->replacedOffset);
  }
}

}  // namespace tavpcx::page
