// What the page entry points do, once driver/page_entries.cpp has found
// their handles live: each takes a live page (or, to open one, a live
// instance) and records its failures as the instance's last error.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include "page/pcx_page.h"

namespace tavpcx::page {

int32_t OpenPage(PcxDoc* doc, PcxPage** out, int32_t pageNo, int32_t flags);
int32_t ReadPage(PcxPage* page, void* buffer, int32_t count);
int32_t ResetPage(PcxPage* page);
int32_t GetPageData(PcxPage* page, Tag tag, int32_t index, int32_t fieldType, int32_t count,
                    void* buffer);
int32_t WritePage(PcxPage* page, const void* buffer, int32_t count);
// Finishes or gives up the page and releases it; its handle is stale after.
int32_t ClosePage(PcxPage* page);

}  // namespace tavpcx::page
