// The PCX header of a page being written: made from the page's tags, given
// its 16-colour palette, and put into the stream.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include "page/pcx_page.h"

namespace tavpcx::page {

// Bytes of one plane's scan line for a window whose xMax - xMin is span, at
// bits per pixel: ((span * bits + 8) >> 3) + 1 with bit 0 cleared, in 32-bit
// arithmetic. For the final window (span = width - 1) this is the even byte
// count of a line; for the provisional one (span = width) it may be one more.
int32_t LineLength(int32_t span, int32_t bits);

// The provisional header from the page's tags: 0, TAV_E_X_RANGE or
// TAV_E_Y_RANGE. Its xMax and yMax are one more than the final values.
int32_t HeaderFromTags(PcxPage* page);

// Writes the document's header buffer as the page's header: at 0 in a PCX
// document; in a DCX document after rewriting the directory, appended at the
// stream end for a page that has no header yet (recording that offset as the
// page's entry) or over the page's recorded header. 0, or the code of the
// step that failed; nothing is written where the stream could not be placed.
int32_t WritePageHeader(PcxDoc* doc, PcxPage* page);

}  // namespace tavpcx::page
