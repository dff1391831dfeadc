// Image files for the tavpcx tool: PNM always; PNG, TIFF and PDF where the build found
// libspng, libtiff and qpdf. Pixels travel in a Raster, whose layouts are those of PCX pages.
//
// Reading reduces every input to the nearest kind: 1-bit gray becomes Bilevel, other gray
// Gray8, palette images Palette8, everything else Rgb24. Samples of more than 8 bits are
// scaled to 8 with rounding (v * 255 / max). Transparency is composited onto white, the
// colour of the paper: alpha channels, palette transparency and transparent key colours
// alike, so a page looks as it did on a white background. Gamma and colour profiles are not
// applied: samples are taken as stored. Rasters read have their padding bits clear; images
// whose pixels would take more than 1 GiB, or more than their file's data could code, are
// refused. In rasters written, padding bits are ignored and palette indices past the palette
// are black.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // Appends to out, which must outlive the writer.
  PageWriter(FileFormat format, std::vector<uint8_t>& out);
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Adds the next page. A format that holds one page (PNG) refuses a second.
  void Add(const Raster& page);
  // Adds a page coded by EncodePage for this writer's format.
  void Add(EncodedPage&& page);
  // Completes the file (at least one page must have been added) and closes it.
  void Finish();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavpcx::imageio
