// The format questions a host asks. Until the format table is in place these
// answer that there is nothing to offer.
#include <tav/tavpcxn.h>

extern "C" TAV_API int32_t TAV_CALL TavPcxGetFormatCount(TavHostValue, TavHostValue,
                                                         uint16_t* count) {
  if (count != nullptr) *count = 0;
  return 0;
}

extern "C" TAV_API int32_t TAV_CALL TavPcxGetFormatName(TavHostValue, TavHostValue, TavHostValue,
                                                        TavHostValue, TavHostValue) {
  return TAV_E_MISSING_FUNCTION;
}

extern "C" TAV_API int32_t TAV_CALL TavPcxGetFormatNameW(TavHostValue, TavHostValue, TavHostValue,
                                                         TavHostValue, TavHostValue) {
  return TAV_E_MISSING_FUNCTION;
}
