// Opening a page: finding it in the stream, describing it with tags, and
// settling where its stored data begin and end.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include "page/pcx_page.h"

namespace tavpcx::page {

// Unlinks the record if linked, frees its tag list and the record.
int32_t ReleasePage(PcxPage* page);

// The document kind (TAV_TAG_DOC_KIND), 0 when it cannot be read.
int32_t DocumentKind(const PcxDoc* doc);

}  // namespace tavpcx::page
