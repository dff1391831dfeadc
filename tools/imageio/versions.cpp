// The versions of the libraries this build links, as they report them at run
// time (the shared library found, not the header compiled against).
#include <string>

#include "image_io.h"

#ifdef TAV_IMAGEIO_PNG
#include <spng.h>
#endif
#ifdef TAV_IMAGEIO_TIFF
#include "tiffpdf.h"
#endif

namespace tavpcx::imageio {

std::string LibraryVersions() {
  std::string out;
  [[maybe_unused]] const auto add = [&](const std::string& item) {
    out += (out.empty() ? "" : ", ") + item;
  };
#ifdef TAV_IMAGEIO_PNG
  add(std::string("libspng ") + spng_version_string());
#endif
#ifdef TAV_IMAGEIO_TIFF
  try {
    add(detail::TiffPdf().versions());
  } catch (const ImageError& e) {
    add(std::string("no TIFF or PDF (") + e.what() + ")");
  }
#endif
  return out;
}

}  // namespace tavpcx::imageio
