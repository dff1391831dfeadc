// Finishing a written page at its close.
#pragma once

#include "driver/pcx_page.h"

namespace tavpcx::page {

// Sets the header fields that come from the page's tags again, the window as
// the final (inclusive) one; 1 when one of them changed, else 0. The line
// length follows the new window and does not count as a change.
int32_t RefreshPageHeader(PcxDoc* doc, PcxPage* page);

// Appends the marker and the palette at the stream's current position: a
// gray ramp for photometric 0 (falling) or 1 (rising), else the ColorMap's
// entries. 0, or the code of the failing write or read, which is also
// recorded as the document's last error.
int32_t WriteTrailingPalette(PcxDoc* doc, PcxPage* page, int32_t photometric, int32_t bits);

}  // namespace tavpcx::page
