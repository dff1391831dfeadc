// The pages this process has opened and not yet released: a closed page's
// handle, also one its document's close released, is recognised and
// refused instead of being touched.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include "page/pcx_page.h"

namespace tavpcx::page {

void RegisterPage(PcxPage* page);
void UnregisterPage(PcxPage* page);
bool IsLivePage(const PcxPage* page);

}  // namespace tavpcx::page
