// The module on its own: the pixel limit is the tool's, asked through the pointer it gave.
#include "tiffpdf.h"

namespace tavpcx::imageio {
namespace detail {
extern uint64_t (*tiffpdf_max_pixels)();
}  // namespace detail

uint64_t MaxPixels() {
  return detail::tiffpdf_max_pixels ? detail::tiffpdf_max_pixels() : kDefaultMaxPixels;
}

}  // namespace tavpcx::imageio
