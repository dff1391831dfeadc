// The table of the TIFF and PDF module, over the codecs of tiff_*.cpp and pdf.cpp.
#include <tiffio.h>

#include "tiffpdf.h"
#ifdef TAV_IMAGEIO_PDF
#include <qpdf/QPDF.hh>
#endif

namespace tavpcx::imageio::detail {

// The tool's pixel limit, read by MaxPixels() where the module is loaded on its own.
uint64_t (*tiffpdf_max_pixels)() = nullptr;

namespace {

// Gives a codec's own writer type the virtual interface that crosses the module boundary, so
// PdfWriter and TiffWriter need no common base.
template <class Writer>
class Document final : public DocumentWriter {
 public:
  explicit Document(Output& out) : writer_(out) {}
  void Add(const EncodedPage& page) override { writer_.Add(page); }
  void Add(RowSource& rows) override { writer_.Add(rows); }
  void Finish() override { writer_.Finish(); }

 private:
  Writer writer_;
};

// Without TAV_IMAGEIO_PDF, a Pdf request falls through to the throw, like any format other than
// Tiff.
std::vector<uint8_t> EncodePage(const Raster& page, FileFormat format) {
#ifdef TAV_IMAGEIO_PDF
  if (format == FileFormat::Pdf) return EncodePdfPage(page);
#endif
  if (format == FileFormat::Tiff) return EncodeTiffPage(page);
  throw ImageError("this build writes no such file");
}

std::unique_ptr<DocumentWriter> OpenWriter(FileFormat format, Output& out) {
#ifdef TAV_IMAGEIO_PDF
  if (format == FileFormat::Pdf) return std::make_unique<Document<PdfWriter>>(out);
#endif
  if (format == FileFormat::Tiff) return std::make_unique<Document<TiffWriter>>(out);
  throw ImageError("this build writes no such file");
}

std::string Versions() {
  // "LIBTIFF, Version 4.5.0\nCopyright ..."
  std::string tiff = TIFFGetVersion();
  // With no newline, find gives npos and the whole text stays.
  tiff = tiff.substr(0, tiff.find('\n'));
  const auto at = tiff.find("Version ");
  // "Version " is 8 characters: in "LIBTIFF, Version 4.5.0" it starts at 9, so the text from 17
  // on, "4.5.0", is kept.
  std::string out = "libtiff " + (at == std::string::npos ? tiff : tiff.substr(at + 8));
#ifdef TAV_IMAGEIO_PDF
  out += ", qpdf " + QPDF::QPDFVersion();
#endif
  return out;
}

// Filled by position, so the order must match TiffPdfTable; the loader compares version before
// using any of the pointers.
const TiffPdfTable kTable = {kTiffPdfVersion, ListTiffPages, OpenTiffPage,
                             EncodePage,      OpenWriter,    Versions};

}  // namespace
}  // namespace tavpcx::imageio::detail

// The loader passes this name to dlsym as text, so it needs C linkage and default visibility.
extern "C" __attribute__((visibility("default"))) const tavpcx::imageio::detail::TiffPdfTable*
tav_imageio_tiffpdf_table(uint64_t (*max_pixels)()) {
  // Stored before the table is handed out, so calls made through the table already see the tool's
  // limit.
  tavpcx::imageio::detail::tiffpdf_max_pixels = max_pixels;
  return &tavpcx::imageio::detail::kTable;
}
