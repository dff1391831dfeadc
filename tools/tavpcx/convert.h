// Between the document library's pixels and the image files' rasters, and
// the page types a user can ask for.
#pragma once

#include <string>
#include <tav/tavdoc.hpp>

#include "imageio/image_io.h"

namespace tavpcx::tool {

enum class PageType { Auto, Binary, Gray, Palette, Rgb };
PageType ParsePageType(const std::string& text);  // throws UsageError
const char* PageTypeName(PageType type);

// A decoded page as a raster: 2- and 4-bit gray is scaled to 8 bits.
imageio::Raster ToRaster(doc::Image&& image);

// A raster as the pixels of a page of the type (Auto: bilevel to binary, gray
// to gray, up to 256 colours to palette, else rgb). dpi above 0 replaces the
// raster's resolution. Throws std::runtime_error when the raster does not fit
// the type (more than 256 colours for palette).
doc::Image ToPage(imageio::Raster&& raster, PageType type, int32_t dpi);

// The same for a decoded page of another document.
doc::Image Retype(doc::Image&& image, PageType type, int32_t dpi);

}  // namespace tavpcx::tool
