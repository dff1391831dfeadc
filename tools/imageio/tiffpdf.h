// The TIFF and PDF codecs live in a module of their own, loaded on first use, so that runs
// which never meet those files do not pay for loading libtiff, qpdf and what they pull in.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs.h"

namespace tavpcx::imageio::detail {

// A TIFF or PDF file written page by page.
class DocumentWriter {
 public:
  virtual ~DocumentWriter() = default;
  virtual void Add(const EncodedPage& page) = 0;
  virtual void Add(RowSource& rows) = 0;
  virtual void Finish() = 0;
};

// Raised whenever the table below changes; a module of another build is refused.
constexpr uint32_t kTiffPdfVersion = 2;

// What the module gives. The module and the tool come from one build (same compiler and
// library), so C++ types cross and exceptions thrown inside reach the tool's handlers.
struct TiffPdfTable {
  uint32_t version;
  std::vector<uint64_t> (*list_tiff_pages)(std::span<const uint8_t> bytes, size_t most, bool& more);
  std::unique_ptr<PageReader> (*open_tiff_page)(std::span<const uint8_t> bytes, uint64_t directory);
  // TIFF or PDF (where the module has it).
  std::vector<uint8_t> (*encode_page)(const Raster& page, FileFormat format);
  std::unique_ptr<DocumentWriter> (*open_writer)(FileFormat format, Output& out);
  // "libtiff 4.5.0, qpdf 11.3.0"
  std::string (*versions)();
};

// The module's table, loaded once on the first call from any thread. Throws ImageError naming
// the module file and the loader's reason when it cannot be loaded (and on every later call).
const TiffPdfTable& TiffPdf();

}  // namespace tavpcx::imageio::detail

// The module's one exported symbol. max_pixels gives the tool's current pixel limit.
extern "C" const tavpcx::imageio::detail::TiffPdfTable* tav_imageio_tiffpdf_table(
    uint64_t (*max_pixels)());
