// Opening a page: finding it in the stream, describing it with tags, and
// settling where its stored data begin and end.
#pragma once

#include "driver/pcx_page.h"

namespace tavpcx::page {

// The page's tags from the document's header buffer.
int32_t BuildPageTags(PcxDoc* doc, PcxPage* page);
// Sizes the colour map and, when reading, fills it from the palette.
int32_t LoadColorMap(PcxDoc* doc, PcxPage* page, int32_t flags);
// Sets the page's data end.
void FindPageExtent(PcxDoc* doc, PcxPage* page, int32_t pageNo, int32_t kind);
// Replaces a resolution that is no fax resolution by one inferred from the width.
void InferResolution(PcxDoc* doc, PcxPage* page);
// Unlinks the record if linked, frees its tag list and the record.
int32_t ReleasePage(PcxPage* page);

// The document kind (tag 2311), 0 when it cannot be read.
int32_t DocumentKind(const PcxDoc* doc);

}  // namespace tavpcx::page
