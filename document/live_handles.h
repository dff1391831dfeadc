// The instances and pages this process has and has not yet freed, so that an
// entry point can refuse a null, forged or already freed handle with
// TAV_E_INVALID_HANDLE instead of touching memory that is not a record. The
// handle is only compared with the live records, never dereferenced, until it
// is known to be one of them.
#pragma once

#include "driver/pcx_page.h"

namespace tavpcx::document {

void RegisterDoc(PcxDoc* doc);
void UnregisterDoc(PcxDoc* doc);
bool IsLiveDoc(const PcxDoc* doc);

void RegisterPage(PcxPage* page);
void UnregisterPage(PcxPage* page);
bool IsLivePage(const PcxPage* page);

}  // namespace tavpcx::document
