// PDF through qpdf: one page per Raster, sized from its resolution, the picture filling it.
// Bilevel pictures are stored as CCITT Group 4 from libtiff's coder (a fax page stays a few
// tens of kilobytes); the others uncompressed for qpdf to compress with Flate.
#include <cstdio>
#include <exception>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>

#include "codecs.h"

namespace tavpcx::imageio::detail {
namespace {

class OutputPipeline final : public Pipeline {
 public:
  explicit OutputPipeline(Output& out) : Pipeline("output", nullptr), out_(out) {}
  void write(unsigned char const* data, size_t len) override { out_.Append(data, len); }
  void finish() override {}

 private:
  Output& out_;
};

std::string Points(uint32_t pixels, double dpi) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", pixels * 72.0 / (dpi > 0 ? dpi : 72.0));
  return text;
}

}  // namespace

struct PdfWriter::State {
  Output& out;
  QPDF pdf;
  size_t pages = 0;
  bool finished = false;
};

PdfWriter::PdfWriter(Output& out) : state_(new State{out, {}, 0, false}) {
  try {
    state_->pdf.emptyPDF();
  } catch (const std::exception& e) {
    delete state_;
    throw ImageError(std::string("PDF: ") + e.what());
  }
}

PdfWriter::~PdfWriter() { delete state_; }

void PdfWriter::Add(const Raster& image) {
  CheckRaster(image);
  if (state_->finished) throw ImageError("PDF: the file is already finished");
  std::string data;
  std::string dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) +
                     " /Height " + std::to_string(image.height) + " /BitsPerComponent " +
                     (image.kind == PixelKind::Bilevel ? "1" : "8");
  QPDFObjectHandle filter = QPDFObjectHandle::newNull();
  QPDFObjectHandle parms = QPDFObjectHandle::newNull();
  const size_t size = image.Stride() * image.height;
  switch (image.kind) {
    case PixelKind::Bilevel: {
      std::vector<uint8_t> code = EncodeGroup4(image);
      data.assign(code.begin(), code.end());
      dict += " /ColorSpace /DeviceGray";
      filter = QPDFObjectHandle::newName("/CCITTFaxDecode");
      parms = QPDFObjectHandle::parse("<< /K -1 /Columns " + std::to_string(image.width) +
                                      " /Rows " + std::to_string(image.height) + " >>");
      break;
    }
    case PixelKind::Gray8: dict += " /ColorSpace /DeviceGray"; break;
    case PixelKind::Rgb24: dict += " /ColorSpace /DeviceRGB"; break;
    case PixelKind::Palette8: break;  // set below: the table is binary
  }
  dict += " >>";
  if (image.kind != PixelKind::Bilevel)
    data.assign(image.pixels.begin(), image.pixels.begin() + size);

  try {
    QPDF& pdf = state_->pdf;
    QPDFObjectHandle picture = QPDFObjectHandle::newStream(&pdf);
    picture.replaceDict(QPDFObjectHandle::parse(dict));
    if (image.kind == PixelKind::Palette8) {
      // Every index has a colour: those past the palette are black, as in the other writers.
      std::string table(768, '\0');
      table.replace(0, image.palette.size(),
                    std::string(image.palette.begin(), image.palette.end()));
      QPDFObjectHandle space = QPDFObjectHandle::parse("[ /Indexed /DeviceRGB 255 () ]");
      space.setArrayItem(3, QPDFObjectHandle::newString(table));
      picture.getDict().replaceKey("/ColorSpace", space);
    }
    picture.replaceStreamData(data, filter, parms);

    const std::string w = Points(image.width, image.xdpi);
    const std::string h = Points(image.height, image.ydpi);
    QPDFObjectHandle contents =
        QPDFObjectHandle::newStream(&pdf, "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n");
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [ 0 0 " + w + " " + h + " ] /Resources << /XObject << >> >> >>"));
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", picture);
    page.replaceKey("/Contents", contents);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  } catch (const std::exception& e) {
    throw ImageError(std::string("PDF: ") + e.what());
  }
  ++state_->pages;
}

void PdfWriter::Finish() {
  if (state_->finished) return;
  state_->finished = true;
  try {
    OutputPipeline pipeline(state_->out);
    QPDFWriter writer(state_->pdf);
    // The same pages give the same bytes: no time-based identifier.
    writer.setDeterministicID(true);
    writer.setOutputPipeline(&pipeline);
    writer.write();
  } catch (const ImageError&) {
    throw;
  } catch (const std::exception& e) {
    throw ImageError(std::string("PDF: ") + e.what());
  }
}

}  // namespace tavpcx::imageio::detail
