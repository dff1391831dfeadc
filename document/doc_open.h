// Opening and closing an instance's document. The driver's entry points
// check the handle and close the open pages first: the document knows no
// pages.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include "document/pcx_doc.h"

namespace tavpcx::document {

// Opens the stream the instance's tags name, or creates the document they
// describe. 0, or the code, which is also recorded as the last error.
int32_t OpenDocument(PcxDoc* doc);

// Finishes a document whose pages are all closed: a DCX document written to
// is compacted and its directory written, the stream is closed, and a
// created document left without pages is removed. Failures are recorded as
// the last error only.
void CloseDocument(PcxDoc* doc);

// Pages in the page list.
int32_t PageCount(const PcxDoc* doc);

}  // namespace tavpcx::document
