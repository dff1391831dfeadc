// Image files for the tavpcx tool: PNM always; PNG, TIFF and PDF where the build found
// libspng, libtiff and qpdf. Pixels travel in a Raster, whose layouts are those of PCX pages.
//
// Reading reduces every input to the nearest kind: 1-bit gray becomes Bilevel, other gray
// Gray8, palette images Palette8, everything else Rgb24. Samples of more than 8 bits are
// scaled to 8 with rounding (v * 255 / max). Transparency is composited onto white, the
// colour of the paper: alpha channels, palette transparency and transparent key colours
// alike, so a page looks as it did on a white background. Gamma and colour profiles are not
// applied: samples are taken as stored. Rasters read have their padding bits clear; pictures
// of more pixels than MaxPixels(), or more than their file's data could code, are refused
// from their headers, before anything is decoded. In rasters written, padding bits are
// ignored and palette indices past the palette are black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavpcx::imageio {

enum class PixelKind { Bilevel, Gray8, Palette8, Rgb24 };

struct Raster {
  uint32_t width = 0, height = 0;
  PixelKind kind = PixelKind::Gray8;
  // Rows top to bottom, Stride() bytes each: Bilevel packs 8 pixels per byte, MSB first,
  // bit set = white (as PCX stores it); Gray8 and Palette8 one byte per pixel; Rgb24 R,G,B.
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;  // Palette8: R,G,B triples, at most 256 entries
  double xdpi = 0, ydpi = 0;     // 0 = unknown
  size_t Stride() const;
};

enum class FileFormat { Png, Pnm, Tiff, Pdf };

struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The most pixels one picture may have, for every reader of the process: what a real fax or
// scan needs, far less than a few bytes of a hostile file can claim. 0 lifts the limit.
constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 28;
void SetMaxPixels(uint64_t pixels);
uint64_t MaxPixels();

// A picture refused for its size: "picture of 32767 x 32767 pixels is larger than the limit
// of 268435456 pixels".
struct PixelLimitError : ImageError {
  PixelLimitError(uint64_t width, uint64_t height, uint64_t limit);
  uint64_t width, height, limit;
};
// Throws PixelLimitError when width x height is over MaxPixels().
void CheckPixelLimit(uint64_t width, uint64_t height);

// False where the build lacks the library (mingw: only Pnm).
bool FormatAvailable(FileFormat format);
// The libraries of this build with their versions: "libspng 0.7.3, libtiff 4.5.0, qpdf
// 11.3.0"; "" when it has none.
std::string LibraryVersions();

// Appends the encoded file to out; throws ImageError (out may then hold a partial file).
// PNM: P4 for Bilevel, P5 for Gray8, P6 for Rgb24 and Palette8 (expanded).
// PNG: 1-bit gray, 8-bit gray, indexed or RGB, with pHYs when the resolution is known.
// TIFF: Bilevel in CCITT Group 4, the others with Deflate; resolution in inches.
// PDF: one page sized from the resolution (72 dpi when unknown), Bilevel in CCITT Group 4.
void WriteImage(const Raster& image, FileFormat format, std::vector<uint8_t>& out);

// The rows of a picture, top to bottom, in a raster's layouts: what readers give and what
// writers take a band at a time.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Width, height, kind, palette and resolution; no pixels.
  virtual const Raster& Shape() const = 0;
  // Fills out with the next rows (rows x Shape().Stride() bytes) and returns how many it
  // gave: fewer than asked only at the end.
  virtual uint32_t Read(uint8_t* out, uint32_t rows) = 0;
};

// The rows of one page of an image file, decoded in order, top to bottom. Memory is bounded
// by a band of rows (a strip of a TIFF page). TIFF pages stored in another orientation are
// shown as the file says they are meant to be seen, turned a band of rows at a time (those
// whose rows become columns are width x height swapped, with their resolutions, and read
// their stored rows again for each band). Rows read have their padding bits clear; Read
// throws ImageError.
class PageReader : public RowSource {
 public:
  const Raster& Shape() const override { return shape_; }
  // About what the reader will hold while decoding, beyond the file's bytes.
  virtual uint64_t WorkingBytes() const = 0;

 protected:
  Raster shape_;
};

// The pages of an image file (PNG, PNM, TIFF), found from their headers without decoding:
// every TIFF directory of the chain, every image of a PNM stream. The bytes must outlive the
// object and its readers. Throws ImageError for a file that is not one of them, damaged
// headers and a TIFF chain of directories that loops.
class ImageFile {
 public:
  // Lists at most `most` pages; More() tells whether the file has others.
  explicit ImageFile(std::span<const uint8_t> bytes, size_t most = SIZE_MAX);
  FileFormat format() const { return format_; }
  size_t PageCount() const { return places_.size(); }
  bool More() const { return more_; }
  // Reads the page's header, refuses it when it is over the pixel limit or more than its data
  // could code, and returns its reader. Thread-safe: pages may be read on many threads.
  std::unique_ptr<PageReader> Open(size_t index) const;

 private:
  std::span<const uint8_t> bytes_;
  FileFormat format_ = FileFormat::Pnm;
  std::vector<uint64_t> places_;  // where each page starts: a TIFF directory, a PNM header
  bool more_ = false;
};

// Detects the format from the bytes (PNG, PNM P1-P6, TIFF; PCX is not theirs: returns false
// for it) and calls each() for every page in order (every TIFF page, every image of a PNM
// stream); throws ImageError for damaged or unsupported input. Exceptions thrown by each()
// pass through unchanged.
void ReadImages(std::span<const uint8_t> bytes, const std::function<void(Raster&&)>& each);
bool LooksLikeImage(std::span<const uint8_t> bytes);

// The format whose signature starts bytes, or false when none does. Unlike LooksLikeImage
// it also names PDF, which is written but not read.
bool DetectFormat(std::span<const uint8_t> bytes, FileFormat& format);

// True for the formats that hold many pages in one file: TIFF, PDF and PNM (one image after
// the other, as netpbm reads them).
bool HoldsManyPages(FileFormat format);

// A page coded ahead of time for a PageWriter of its format. Coding is the slow part of
// writing: pages may be coded on many threads at once while one writer adds them in order,
// and the file is the same as from adding the Rasters.
struct EncodedPage {
  FileFormat format = FileFormat::Pnm;
  Raster header;               // the page's sizes, kind, resolution and palette; no pixels
  std::vector<uint8_t> bytes;  // the coded page, in a form of the writer's own
};
// Safe to call from any thread; throws ImageError.
EncodedPage EncodePage(const Raster& page, FileFormat format);

// One file of many pages, written page by page in order with memory bounded by the page
// (PDF keeps the coded pictures in a temporary file until Finish). Throws ImageError; a
// writer that threw or was destroyed without Finish() leaves an incomplete file, which the
// caller discards.
class PageWriter {
 public:
  // Writes to the file at path, created or truncated.
  PageWriter(FileFormat format, const std::string& path);
  // Writes to an open, empty stream (opened for reading and writing: TIFF reads back what
  // it wrote), which the writer closes; name is for errors.
  PageWriter(FileFormat format, std::FILE* file, const std::string& name);
  // Appends to out, which must outlive the writer.
  PageWriter(FileFormat format, std::vector<uint8_t>& out);
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Adds the next page. A format that holds one page (PNG) refuses a second.
  void Add(const Raster& page);
  // Adds a page coded by EncodePage for this writer's format.
  void Add(EncodedPage&& page);
  // Adds the next page from its rows, taken a band at a time: what the writer holds is a band,
  // not the page (a Bilevel PDF picture, at most an eighth of the pixel limit in bytes, is
  // coded whole). The file is the one that adding the whole raster writes. Palette8 rows must
  // use no index past the palette. Exceptions of rows pass through.
  void Add(RowSource& rows);
  // Completes the file (at least one page must have been added) and closes it.
  void Finish();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavpcx::imageio
