// The directory entry of a page being written: finding it, and taking it
// back when the page never received data.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include "page/pcx_page.h"

namespace tavpcx::page {

// Index of the page's entry in the page-offset tag, or -1 when it is gone.
// A DCX page's entry holds 0 until its header is written and the header's
// offset afterwards; when pages were inserted or deleted before it since the
// open, the entry is found by that value and pageNo follows it. A PCX
// document's page is always entry 1.
int32_t ResolvePageEntry(PcxDoc* doc, PcxPage* page);

// Undoes what opening a page for writing did to the page list, for a page
// whose header never reached the stream: the slot it opened is removed, or,
// when it replaced a page, the old page is put back in its place, so that no
// entry of 0 hides later pages and a replacement that never happened loses
// nothing.
void DropUnwrittenPage(PcxDoc* doc, PcxPage* page);

// Gives up a page whose data did not all reach the stream: its bytes at the
// end of a DCX stream are cut off, its slot is taken back or the page it
// replaced put back, and the directory is written as it was; a PCX stream is
// cut behind what was written whole. Failures on the way are not reported:
// the page's own failure is what its close returns.
void GiveUpFailedPage(PcxDoc* doc, PcxPage* page);

// Puts the page that a replace moved aside back at pageNo, for an open that
// failed before it had a slot of its own.
void RestoreReplacedPage(PcxDoc* doc, PcxPage* page, int32_t pageNo);

}  // namespace tavpcx::page
