// The codecs behind image_io.h, one file per format, and the byte sink they share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image_io.h"

namespace tavpcx::imageio::detail {

// Where a writer puts its bytes: the end of a caller's vector or a file. Offsets count from
// where the output started; TIFF rewrites and rereads what it wrote, the others append.
class Output {
 public:
  virtual ~Output() = default;
  virtual void WriteAt(uint64_t offset, const void* data, size_t size) = 0;
  virtual size_t ReadAt(uint64_t offset, void* data, size_t size) = 0;
  virtual uint64_t Size() const = 0;
  virtual void Close() {}
  void Append(const void* data, size_t size) { WriteAt(Size(), data, size); }
  // Room for size more bytes at the end, for the caller to fill in place; nullptr where the
  // output has no memory of its own (then Append).
  virtual uint8_t* AppendSpace(size_t) { return nullptr; }
  void Append(const std::vector<uint8_t>& bytes) { Append(bytes.data(), bytes.size()); }
};

class VectorOutput final : public Output {
 public:
  explicit VectorOutput(std::vector<uint8_t>& out) : out_(out), base_(out.size()) {}
  void WriteAt(uint64_t offset, const void* data, size_t size) override;
  size_t ReadAt(uint64_t offset, void* data, size_t size) override;
  uint64_t Size() const override { return out_.size() - base_; }
  uint8_t* AppendSpace(size_t size) override {
    out_.resize(out_.size() + size);
    return out_.data() + out_.size() - size;
  }

 private:
  std::vector<uint8_t>& out_;
  size_t base_;
};

class FileOutput final : public Output {
 public:
  explicit FileOutput(const std::string& path);
  // An open stream (read and write, empty), closed by the output; name is for errors.
  FileOutput(std::FILE* file, const std::string& name) : file_(file), path_(name) {}
  ~FileOutput() override;
  void WriteAt(uint64_t offset, const void* data, size_t size) override;
  size_t ReadAt(uint64_t offset, void* data, size_t size) override;
  uint64_t Size() const override { return size_; }
  void Close() override;

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  uint64_t size_ = 0;
};

// Throws ImageError unless the raster's sizes, pixels and palette agree.
void CheckRaster(const Raster& image);
// The same for a shape, whose pixels are not looked at.
void CheckShape(const Raster& shape);
// Rows of a picture that writers take at a time: coders take a row at a time anyway, and a
// worker per core each holds one band.
constexpr uint64_t kWriteBandBytes = uint64_t{64} << 10;
// Hands each band of rows (about kWriteBandBytes) to each, in order, in a buffer each may
// change; throws ImageError when the rows end early.
void ForEachBand(RowSource& rows, const std::function<void(uint8_t* band, uint32_t rows)>& each);
// The raster's sizes, kind, palette and resolution, without its pixels.
Raster ShapeOf(const Raster& image);
// The rows of a whole raster, which must outlive the object.
class RasterRows final : public RowSource {
 public:
  explicit RasterRows(const Raster& image);
  const Raster& Shape() const override { return shape_; }
  uint32_t Read(uint8_t* out, uint32_t rows) override;

 private:
  const Raster& image_;
  Raster shape_;
  uint32_t next_ = 0;
};
// Bytes of one row, or 0 when they would not fit a size_t.
uint64_t RowBytes(uint32_t width, PixelKind kind);
// The largest raster a reader allocates; larger images are refused before decoding.
constexpr uint64_t kMaxRasterBytes = uint64_t{1} << 30;
// Allocates image.pixels for its width, height and kind, refusing sizes beyond the limit.
void AllocatePixels(Raster& image);
// Scales a sample of 0..maxval to 0..255, rounding to nearest.
inline uint8_t Scale8(uint32_t value, uint32_t maxval) {
  return static_cast<uint8_t>((value * 255u + maxval / 2) / maxval);
}
// Composites colour c with opacity a (0..255) over white.
inline uint8_t OverWhite(uint8_t c, uint8_t a) {
  return static_cast<uint8_t>((c * a + 255u * (255u - a) + 127u) / 255u);
}

// Rows of a reader's page fitting in about this many bytes are what readers that decode in
// bands hold at once.
constexpr uint64_t kBandBytes = uint64_t{4} << 20;

void WritePnm(const Raster& image, Output& out);
void WritePnmRows(RowSource& rows, Output& out);
// Where each image of a PNM stream starts (at most `most`; more says whether others follow).
std::vector<uint64_t> ListPnmPages(std::span<const uint8_t> bytes, size_t most, bool& more);
std::unique_ptr<PageReader> OpenPnmPage(std::span<const uint8_t> bytes, uint64_t offset);

#ifdef TAV_IMAGEIO_PNG
void WritePng(const Raster& image, Output& out);
void WritePngRows(RowSource& rows, Output& out);
std::unique_ptr<PageReader> OpenPngPage(std::span<const uint8_t> bytes);
#endif

#ifdef TAV_IMAGEIO_TIFF
// A TIFF file written page by page.
class TiffWriter {
 public:
  explicit TiffWriter(Output& out);
  ~TiffWriter();
  TiffWriter(const TiffWriter&) = delete;
  TiffWriter& operator=(const TiffWriter&) = delete;
  // A page coded by EncodeTiffPage.
  void Add(const EncodedPage& page);
  // A page coded here from its rows, a band at a time.
  void Add(RowSource& rows);
  void Finish();

 private:
  struct State;
  State* state_;
};
// A one-page TIFF file of the page, whose tags and strips TiffWriter copies.
std::vector<uint8_t> EncodeTiffPage(const Raster& page);
// The offsets of the directories of the chain, in order; throws for a chain that loops.
std::vector<uint64_t> ListTiffPages(std::span<const uint8_t> bytes, size_t most, bool& more);
std::unique_ptr<PageReader> OpenTiffPage(std::span<const uint8_t> bytes, uint64_t directory);
// A bilevel raster coded as CCITT Group 4 (0 = white, as fax readers expect it).
std::vector<uint8_t> EncodeGroup4(const Raster& image);
#endif

#ifdef TAV_IMAGEIO_PDF
// A PDF file written page by page.
class PdfWriter {
 public:
  explicit PdfWriter(Output& out);
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;
  // A page coded by EncodePdfPage.
  void Add(const EncodedPage& page);
  // A page coded from its rows: Flate a band at a time into the temporary file; a Bilevel
  // picture (at most an eighth of the pixel limit in bytes) is gathered and coded whole.
  void Add(RowSource& rows);
  void Finish();

 private:
  // A page showing the picture of `size` coded bytes at `offset` of the temporary file.
  void AddPicture(const Raster& shape, uint64_t offset, uint64_t size);
  struct State;
  State* state_;
};
// The picture of a PDF page: Group 4 for Bilevel, Flate for the others.
std::vector<uint8_t> EncodePdfPage(const Raster& page);
#endif

}  // namespace tavpcx::imageio::detail
