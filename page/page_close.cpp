// Page close.
#include "page/page_open.h"

extern "C" TAV_API int32_t TAV_CALL TavPcxPageClose(PcxPage* page) {
  // Written pages are finished here once writing is in place.
  return tavpcx::page::ReleasePage(page);
}
