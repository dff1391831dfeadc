// Shared pieces of the writing tests: an instance with one document (on a
// RecordingIo stream or a real file), images with their coded data, tag
// setters for a page being written, and ways back to the pixels: through our
// reader and decoder, or straight from the bytes of a written file.
#pragma once

#include <gtest/gtest.h>
#include <tav/tavpcxn.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tav/pcxcodec.hpp>
#include <vector>

#include "document/pcx_doc.h"
#include "support/io_double.h"
#include "support/pcx_builder.h"
#include "support/temp_files.h"

namespace tavpcx::write {

using Bytes = std::vector<uint8_t>;

// One document of one instance. With a RecordingIo the name is that of one
// of its streams; without one, the built-in file streams open the path.
class Session {
 public:
  Session(test::RecordingIo* io, const std::string& name, int32_t kind = TAV_KIND_PCX,
          int32_t capacity = 1024);
  explicit Session(const std::filesystem::path& path, int32_t kind = TAV_KIND_PCX,
                   int32_t capacity = 1024);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int32_t Open();
  int32_t Close();
  PcxDoc* doc() const { return doc_; }
  int32_t Error() const { return TavPcxError(doc_); }
  int32_t PageCount() const { return TavPcxDocPageCount(doc_); }
  // Values 1 .. count-1 of the page-offset tag.
  std::vector<int32_t> Offsets() const;

 private:
  void Init(test::RecordingIo* io, const std::string& name, int32_t kind, int32_t capacity);
  PcxDoc* doc_ = nullptr;
};

// An image as a host holds it: one byte per sample (a pixel value of 1, 2, 4
// or 8 bits, or red, green, blue for 8 x 3), with the tags that describe it.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 1;    // per sample
  int32_t planes = 1;  // samples per pixel: 1, or 3 for RGB
  int32_t photometric = 1;
  std::vector<uint16_t> colorMap;  // ColorMap values to set, when not empty
  Bytes pixels;

  int32_t BytesPerLine() const;
  // The scan lines packed to BytesPerLine() and run-length coded, as the
  // host's encoder makes them: what TavPcxPageWrite stores.
  Bytes Coded() const;
  // What a viewer shows, three bytes per pixel: 1-bit as black and white,
  // gray by the photometric, palette through the ColorMap's high bytes.
  Bytes Rgb() const;
};

// A deterministic pattern of runs (some longer than 63, some of bytes from
// 0xC0 up) and noise, every value within the depth.
Image Pattern(int32_t width, int32_t height, int32_t bits, int32_t planes, uint32_t salt = 1);
// 256 colours, entry i = (i, 255 - i, (i * 37) & 255), as ColorMap values.
std::vector<uint16_t> ColourRamp(int32_t entries = 256);

// Tags of a page being written.
void SetLongTag(PcxPage* page, int32_t id, int32_t value);
void SetRationalTag(PcxPage* page, int32_t id, uint32_t numerator, uint32_t denominator);
void SetColorMap(PcxPage* page, const std::vector<uint16_t>& values);
int32_t LongTag(PcxPage* page, int32_t id);
// Width, length, depth, samples, photometric, planar configuration and the
// colour map of the image.
void Describe(PcxPage* page, const Image& image);

// Opens a page for writing, describes the image, writes its coded data in
// one call and closes it; every step must succeed.
void WriteImage(Session& session, int32_t pageNo, int32_t mode, const Image& image);
// The same in pieces of at most chunk bytes.
void WriteImageInPieces(Session& session, int32_t pageNo, int32_t mode, const Image& image,
                        int32_t chunk);

// Our reader: the page's stored data and its tags, and (with decode) the data
// decoded and unpacked into one byte per sample.
struct ReadPage {
  int32_t width = 0, length = 0, bits = 0, samples = 0, bytesPerLine = 0, photometric = -1;
  Bytes data;    // as TavPcxPageRead hands it out
  Bytes pixels;  // decoded
};
ReadPage ReadBack(Session& session, int32_t pageNo, bool decode = true);

// The bytes of a file, page by page, without the driver.
std::vector<uint32_t> DcxDirectory(const Bytes& file);  // entries up to the first 0
// Decodes the page whose header is at offset into one byte per sample.
Bytes PixelsAt(const Bytes& file, size_t offset);

}  // namespace tavpcx::write
