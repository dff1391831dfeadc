// Between the document library's pixels and the image files' rasters, and
// the page types a user can ask for.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <tav/tavdoc.hpp>

#include "imageio/image_io.h"

namespace tavpcx::tool {

enum class PageType { Auto, Binary, Gray, Palette, Rgb };
PageType ParsePageType(const std::string& text);  // throws UsageError
const char* PageTypeName(PageType type);

// A decoded page as a raster: 2- and 4-bit gray is scaled to 8 bits.
imageio::Raster ToRaster(doc::Image&& image);

using imageio::RowSource;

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

// A private temporary file of this process (PrivateTempFile), gone when
// closed, also when the process is killed. Used by one thread at a time.
class TempFile {
 public:
  // nullptr when the system gives none.
  static std::shared_ptr<TempFile> Make();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Appends the bytes; returns where they begin. Throws std::runtime_error.
  int64_t Append(const uint8_t* bytes, size_t size);
  void ReadAt(int64_t at, uint8_t* out, size_t size) const;

 private:
  explicit TempFile(std::FILE* file) : file_(file) {}
  std::FILE* file_;
  int64_t end_ = 0;
};

// The most bytes of a coded page held in memory: the rest goes to a
// temporary file, so that a large page does not grow the process.
constexpr size_t kHeldCodedBytes = size_t(32) << 20;

// A coded page: its information and its stored data, the first of them (all
// of them when nothing went out) in page.data, the rest in a temporary file.
// The document reads it in pieces (doc::PageData).
class CodedPage final : public doc::PageData {
 public:
  CodedPage() = default;
  explicit CodedPage(doc::StoredPage&& whole) : page(std::move(whole)) {}
  doc::StoredPage page;
  std::shared_ptr<TempFile> out;  // null when the data are all in page.data
  int64_t outAt = 0, outBytes = 0;

  bool Whole() const { return !out; }
  // Appends stored data: within kHeldCodedBytes in page.data, beyond it in a
  // temporary file (in memory still when hold is set, or the system gives
  // no file). Throws std::runtime_error.
  void Append(std::span<const uint8_t> bytes, bool hold = false);
  // What the page holds in memory.
  uint64_t HeldBytes() const { return page.data.size(); }
  int64_t Size() const override { return int64_t(page.data.size()) + outBytes; }
  void ReadAt(int64_t at, uint8_t* to, size_t size) const override;

  // Into a document, as the document's Append, Insert and Replace.
  void AppendTo(doc::Document& document) const;
  void InsertInto(doc::Document& document, int32_t before) const;
  void ReplaceIn(doc::Document& document, int32_t pageNo) const;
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
// whole page at once (beyond kHeldCodedBytes in a temporary file). Throws std::runtime_error when
// the picture does not fit the type (more than 256 colours for palette) and doc::Error when it
// cannot be stored.
CodedPage EncodeRows(RowSource& rows, const Conversion& conversion);

// A decoded stored page coded again as it is (the same format and depth),
// with the new resolution: what Auto means for a page of another document
// (for a DCX page, 8-bit gray and palette pages become rgb).
CodedPage Recode(doc::PageRows& rows, const Conversion& conversion);

}  // namespace tavpcx::tool
