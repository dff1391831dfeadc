// Deleting pages, shared by the host's delete entry and by a page open that
// replaces a page.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include "document/pcx_doc.h"

namespace tavpcx::document {

// Moves the offsets of pages first..last (inclusive, numbered from 1, last
// clamped to the page count and raised to first) to the deleted offsets.
// 0, or the code of the first step that failed; nothing is recorded.
int32_t DeletePages(PcxDoc* doc, int32_t first, int32_t last);

}  // namespace tavpcx::document
