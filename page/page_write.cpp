// Page data writing.
#include "page/pcx_page.h"

extern "C" TAV_API int32_t TAV_CALL TavPcxPageWrite(PcxPage* page, const void*, int32_t) {
  // Writing pages is not wired in yet.
  tavpcx::driver::Fail(page->doc, TAV_E_WRITE_FAILED);
  return -1;
}
