// The one exception type of the stream layer. It carries an error code from
// deep inside a tag reader or a name conversion to the operation that turns
// it back into a result; it never leaves the stream layer.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <cstdint>

namespace tavpcx::io {

struct TavException {
  int32_t code;
};

}  // namespace tavpcx::io
