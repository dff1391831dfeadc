// The versions of the libraries this build links, as they report them at run
// time (the shared library found, not the header compiled against).
#include <string>

#include "image_io.h"

#ifdef TAV_IMAGEIO_PNG
#include <spng.h>
#endif
#ifdef TAV_IMAGEIO_TIFF
#include <tiffio.h>
#endif
#ifdef TAV_IMAGEIO_PDF
#include <qpdf/QPDF.hh>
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
  // "LIBTIFF, Version 4.5.0\nCopyright ..."
  std::string tiff = TIFFGetVersion();
  tiff = tiff.substr(0, tiff.find('\n'));
  const auto at = tiff.find("Version ");
  add("libtiff " + (at == std::string::npos ? tiff : tiff.substr(at + 8)));
#endif
#ifdef TAV_IMAGEIO_PDF
  add("qpdf " + QPDF::QPDFVersion());
#endif
  return out;
}

}  // namespace tavpcx::imageio
