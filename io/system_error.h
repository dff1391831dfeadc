// Translation of the thread's last system error into the driver's codes.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <cstdint>

namespace tavpcx::io {

// A few system errors have fixed codes; every other one (no error and the
// sharing violation included) gives the caller's own defaultCode.
int32_t MapSystemError(int32_t defaultCode);
// The same for a given system error number.
int32_t MapSystemErrorNumber(uint32_t systemError, int32_t defaultCode);

}  // namespace tavpcx::io
