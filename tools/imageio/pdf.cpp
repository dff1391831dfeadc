// PDF through qpdf: one page per Raster, sized from its resolution, the picture filling it.
// Bilevel pictures are stored as CCITT Group 4 from libtiff's coder (a fax page stays a few
// tens of kilobytes); the others with Flate.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>

#include "codecs.h"

namespace tavpcx::imageio::detail {
namespace {

// Builds a PDF in two phases: while pages are added, their compressed pictures go to a temporary
// file and qpdf gets page objects that remember only an offset and a size; at the end qpdf writes
// the document and pulls each picture back through a callback. Pages arrive either already coded
// or as rows coded here, and both ways meet in AddPicture. The temporary file and its byte count
// are the shared state: additions rely on the stream standing at its end, so reading back must
// wait until the last page is in.
class OutputPipeline final : public Pipeline {
 public:
  explicit OutputPipeline(Output& out) : Pipeline("output", nullptr), out_(out) {}
  void write(unsigned char const* data, size_t len) override { out_.Append(data, len); }
  void finish() override {}

 private:
  Output& out_;
};

bool SeekSpill(std::FILE* file, uint64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// PDF lengths are in points, 72 to the inch: 1728 pixels at 204 dpi give 1728 * 72 / 204 =
// "609.8824". With an unknown resolution (0) a pixel becomes one point.
std::string Points(uint32_t pixels, double dpi) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", pixels * 72.0 / (dpi > 0 ? dpi : 72.0));
  return text;
}

}  // namespace

// The coded pictures wait in a temporary file until qpdf writes the document: memory stays
// bounded by the page, whatever the page count.
struct PdfWriter::State {
  // Borrowed, so it must outlive the writer.
  Output& out;
  QPDF pdf;
  std::FILE* spill = nullptr;
  // Bytes in the temporary file, and thus where the next picture starts: after pictures of 3000
  // and 500 bytes it is 3500, and they began at 0 and 3000.
  uint64_t spilled = 0;
  bool finished = false;

  // The stream callbacks hold this same FILE pointer, so it stays open for as long as the State
  // exists. Closing also removes the file.
  ~State() {
    if (spill) std::fclose(spill);
  }
};

PdfWriter::PdfWriter(Output& out) : state_(new State{out, {}}) {
  try {
    state_->pdf.emptyPDF();
    state_->spill = std::tmpfile();
    if (!state_->spill)
      throw ImageError(std::string("PDF: no temporary file: ") + std::strerror(errno));
  } catch (const ImageError&) {
    // A constructor that throws gets no destructor call, so the State is deleted by hand.
    // ImageError is caught ahead of its base class to keep its message from getting a second "PDF:
    // " in front.
    delete state_;
    throw;
  } catch (const std::exception& e) {
    delete state_;
    throw ImageError(std::string("PDF: ") + e.what());
  }
}

PdfWriter::~PdfWriter() { delete state_; }

// Gives the bare stream data, with no PDF around it. The choice of coder by kind must match the
// filter that AddPicture names, or viewers could not decode the picture.
std::vector<uint8_t> EncodePdfPage(const Raster& image) {
  if (image.kind == PixelKind::Bilevel) return EncodeGroup4(image);
  try {
    std::string code;
    Pl_String sink("picture", nullptr, code);
    Pl_Flate flate("flate", &sink, Pl_Flate::a_deflate);
    flate.write(image.pixels.data(), image.Stride() * image.height);
    // Deflate holds data back until it is finished; without this the code would lack its end.
    flate.finish();
    return std::vector<uint8_t>(code.begin(), code.end());
  } catch (const std::exception& e) {
    throw ImageError(std::string("PDF: ") + e.what());
  }
}

namespace {

// Appends what a coder gives to the temporary file.
class SpillPipeline final : public Pipeline {
 public:
  // Takes the count by reference, so the State's total grows as compressed bytes arrive and the
  // caller can tell the picture's size from the difference.
  SpillPipeline(std::FILE* file, uint64_t& spilled)
      : Pipeline("spill", nullptr), file_(file), spilled_(spilled) {}
  void write(unsigned char const* data, size_t len) override {
    if (std::fwrite(data, 1, len, file_) != len)
      throw ImageError(std::string("PDF: temporary file: ") + std::strerror(errno));
    spilled_ += len;
  }
  void finish() override {}

 private:
  std::FILE* file_;
  uint64_t& spilled_;
};

}  // namespace

void PdfWriter::Add(const EncodedPage& coded) {
  if (state_->finished) throw ImageError("PDF: the file is already finished");
  // Taken before the write moves the count: this is where the picture will begin.
  const uint64_t offset = state_->spilled;
  const size_t size = coded.bytes.size();
  if (std::fwrite(coded.bytes.data(), 1, size, state_->spill) != size)
    throw ImageError(std::string("PDF: temporary file: ") + std::strerror(errno));
  state_->spilled += size;
  AddPicture(coded.header, offset, size);
}

void PdfWriter::Add(RowSource& rows) {
  if (state_->finished) throw ImageError("PDF: the file is already finished");
  const Raster& shape = rows.Shape();
  CheckShape(shape);
  if (shape.kind == PixelKind::Bilevel) {
    // The Group 4 coder takes a whole raster, so the rows are gathered first and the coded page
    // then goes through the other Add.
    Raster whole = shape;
    AllocatePixels(whole);
    if (rows.Read(whole.pixels.data(), whole.height) != whole.height)
      throw ImageError("the picture ended before its last row");
    EncodedPage coded;
    coded.format = FileFormat::Pdf;
    coded.header = shape;
    coded.bytes = EncodeGroup4(whole);
    Add(coded);
    return;
  }
  const uint64_t offset = state_->spilled;
  try {
    SpillPipeline spill(state_->spill, state_->spilled);
    Pl_Flate flate("flate", &spill, Pl_Flate::a_deflate);
    // Other kinds are compressed band by band into the temporary file, so neither the pixels nor
    // their code is held whole.
    ForEachBand(rows,
                [&](uint8_t* band, uint32_t count) { flate.write(band, shape.Stride() * count); });
    // Must come before the size is worked out below, as the last compressed bytes reach the file
    // only now.
    flate.finish();
  } catch (const ImageError&) {
    throw;
  } catch (const std::exception& e) {
    throw ImageError(std::string("PDF: ") + e.what());
  }
  AddPicture(shape, offset, state_->spilled - offset);
}

// Makes the picture and a page showing it from the header alone. The size bytes at offset must
// already be in the temporary file, and they must be coded as the kind demands.
void PdfWriter::AddPicture(const Raster& image, uint64_t offset, uint64_t size) {
  std::string dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) +
                     " /Height " + std::to_string(image.height) + " /BitsPerComponent " +
                     (image.kind == PixelKind::Bilevel ? "1" : "8");
  QPDFObjectHandle filter = QPDFObjectHandle::newName("/FlateDecode");
  QPDFObjectHandle parms = QPDFObjectHandle::newNull();
  switch (image.kind) {
    case PixelKind::Bilevel:
      dict += " /ColorSpace /DeviceGray";
      filter = QPDFObjectHandle::newName("/CCITTFaxDecode");
      // A negative /K means Group 4. Without /BlackIs1 the decoder gives 0 for black, which
      // DeviceGray shows as black, in keeping with the Raster's set bit for white.
      parms = QPDFObjectHandle::parse("<< /K -1 /Columns " + std::to_string(image.width) +
                                      " /Rows " + std::to_string(image.height) + " >>");
      break;
    case PixelKind::Gray8: dict += " /ColorSpace /DeviceGray"; break;
    case PixelKind::Rgb24: dict += " /ColorSpace /DeviceRGB"; break;
    case PixelKind::Palette8: break;  // set below: the table is binary
  }
  dict += " >>";

  try {
    QPDF& pdf = state_->pdf;
    QPDFObjectHandle picture = QPDFObjectHandle::newStream(&pdf);
    picture.replaceDict(QPDFObjectHandle::parse(dict));
    if (image.kind == PixelKind::Palette8) {
      // Every index has a colour: those past the palette are black, as in the other writers.
      std::string table(768, '\0');
      // Overwrites the front and keeps the length of 256 * 3 = 768 bytes: a palette of 2 colours
      // fills 6 and leaves 762 zeros.
      table.replace(0, image.palette.size(),
                    std::string(image.palette.begin(), image.palette.end()));
      // The empty string only holds the place of item 3; setting the table as an object avoids
      // escaping its bytes for the parser. 255 is the highest index, not the count.
      QPDFObjectHandle space = QPDFObjectHandle::parse("[ /Indexed /DeviceRGB 255 () ]");
      space.setArrayItem(3, QPDFObjectHandle::newString(table));
      picture.getDict().replaceKey("/ColorSpace", space);
    }
    std::FILE* spill = state_->spill;
    // qpdf calls this when it writes the document, long after this method has returned, hence the
    // captures by value.
    picture.replaceStreamData(
        [spill, offset, size](Pipeline* pipeline) {
          // In pieces: a picture may be far larger than what the writer should hold.
          std::vector<unsigned char> data(std::min<uint64_t>(size, uint64_t{1} << 20));
          if (!SeekSpill(spill, offset))
            throw ImageError("PDF: cannot read back the temporary file");
          // With pieces of at most 1 MiB, a picture of 2.5 MiB takes three reads: 1, 1 and 0.5. An
          // empty one skips the loop and just finishes.
          for (uint64_t left = size; left != 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, data.size()));
            if (std::fread(data.data(), 1, n, spill) != n)
              throw ImageError("PDF: cannot read back the temporary file");
            pipeline->write(data.data(), n);
            left -= n;
          }
          pipeline->finish();
        },
        filter, parms);

    const std::string w = Points(image.width, image.xdpi);
    const std::string h = Points(image.height, image.ydpi);
    // PDF draws an image in a unit square; the matrix stretches it to w by h, the same numbers as
    // the MediaBox, so it covers the page exactly.
    QPDFObjectHandle contents =
        QPDFObjectHandle::newStream(&pdf, "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n");
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [ 0 0 " + w + " " + h + " ] /Resources << /XObject << >> >> >>"));
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", picture);
    page.replaceKey("/Contents", contents);
    // False appends the page at the end, which keeps the order of the Add calls.
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  } catch (const ImageError&) {
    throw;
  } catch (const std::exception& e) {
    throw ImageError(std::string("PDF: ") + e.what());
  }
}

void PdfWriter::Finish() {
  if (state_->finished) return;
  // Set before writing, so that a call after a failure does not put a second document behind the
  // partial one.
  state_->finished = true;
  try {
    OutputPipeline pipeline(state_->out);
    QPDFWriter writer(state_->pdf);
    // The same pages give the same bytes: no time-based identifier.
    writer.setDeterministicID(true);
    // The writer keeps this pointer, so the pipeline is declared first and outlives it.
    writer.setOutputPipeline(&pipeline);
    writer.write();
  } catch (const ImageError&) {
    throw;
  } catch (const std::exception& e) {
    throw ImageError(std::string("PDF: ") + e.what());
  }
}

}  // namespace tavpcx::imageio::detail
