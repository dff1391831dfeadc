// Between the document library's pixels and the image files' rasters, and
// the page types a user can ask for.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tav/tavdoc.hpp>

#include "imageio/image_io.h"

namespace tavpcx::tool {

enum class PageType { Auto, Binary, Gray, Palette, Rgb };
PageType ParsePageType(const std::string& text);  // throws UsageError
const char* PageTypeName(PageType type);

// A decoded page as a raster: 2- and 4-bit gray is scaled to 8 bits.
imageio::Raster ToRaster(doc::Image&& image);

// The rows of a picture, top to bottom, in a raster's layouts.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Sizes, kind, palette and resolution; no pixels.
  virtual const imageio::Raster& Shape() const = 0;
  // Fills out with the next rows (rows x Shape().Stride() bytes) and returns
  // how many it gave: fewer only at the end.
  virtual uint32_t Read(uint8_t* out, uint32_t rows) = 0;
};

// The rows of a page of an image file.
class ImageRows final : public RowSource {
 public:
  explicit ImageRows(std::unique_ptr<imageio::PageReader> reader) : reader_(std::move(reader)) {}
  const imageio::Raster& Shape() const override { return reader_->Shape(); }
  uint32_t Read(uint8_t* out, uint32_t rows) override { return reader_->Read(out, rows); }

 private:
  std::unique_ptr<imageio::PageReader> reader_;
};

// The rows of a stored page, 2- and 4-bit gray scaled to 8 bits.
class StoredRows final : public RowSource {
 public:
  explicit StoredRows(doc::PageRows&& rows);
  const imageio::Raster& Shape() const override { return shape_; }
  uint32_t Read(uint8_t* out, uint32_t rows) override;

 private:
  doc::PageRows rows_;
  imageio::Raster shape_;
  int32_t top_ = 255;  // the highest gray level
};

// About the bytes that converting a picture of this shape holds beside its
// source and its coded page: a band of rows in each form.
uint64_t ConversionBytes(const imageio::Raster& shape);

// What a conversion loses, told once per page through Conversion::note.
enum class Loss {
  Threshold,  // gray levels made black or white
  ToGray,     // colours made gray
  AutoRgb,    // not a loss: Auto stored 8-bit pixels as rgb for a DCX page
};

struct Conversion {
  PageType type = PageType::Auto;
  int32_t xdpi = 0, ydpi = 0;  // above 0: replace the picture's resolution
  int32_t threshold = 128;     // binary: gray levels from this one up are white
  // Auto for a DCX page, which cannot hold 8-bit gray or palette pixels (they
  // need a trailing palette): everything but bilevel becomes rgb.
  bool forDcx = false;
  std::function<void(Loss)> note;  // may be empty
};

// The rows as a stored page of the type (Auto: bilevel to binary, gray to
// gray, up to 256 colours to palette, else rgb; for a DCX page bilevel to
// binary, else rgb), converted and coded a band of rows at a time: only the
// coded page grows with the picture, and its bytes are those of coding the
// whole page at once. Throws std::runtime_error when the picture does not fit
// the type (more than 256 colours for palette) and doc::Error when it cannot
// be stored.
doc::StoredPage EncodeRows(RowSource& rows, const Conversion& conversion);

// A decoded stored page coded again as it is (the same format and depth),
// with the new resolution: what Auto means for a page of another document
// (for a DCX page, 8-bit gray and palette pages become rgb).
doc::StoredPage Recode(doc::PageRows& rows, const Conversion& conversion);

}  // namespace tavpcx::tool
