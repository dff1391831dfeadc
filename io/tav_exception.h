// The one exception type of the stream layer. It carries an error code from
// deep inside a tag reader or a name conversion to the operation that turns
// it back into a result; it never leaves the stream layer.
#pragma once

#include <cstdint>

namespace tavpcx::io {

struct TavException {
  int32_t code;
};

}  // namespace tavpcx::io
