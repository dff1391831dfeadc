// TIFF written through libtiff, in memory or on a file through Output: Bilevel in CCITT
// Group 4 (0 = white, as fax readers expect), the other kinds with Deflate.
#include <cstring>
#include <string>

#include "tiff_io.h"

namespace tavpcx::imageio::detail {

using namespace tiff;

namespace {

void SetPage(TIFF* tif, const Raster& image, bool group4_one_strip) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.kind == PixelKind::Rgb24 ? 3 : 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.kind == PixelKind::Bilevel ? 1 : 8);
  switch (image.kind) {
    case PixelKind::Bilevel:
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
      break;
    case PixelKind::Gray8:
    case PixelKind::Rgb24:
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                   image.kind == PixelKind::Gray8 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      break;
    case PixelKind::Palette8: {
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      uint16_t map[3][256] = {};
      for (size_t i = 0; i < image.palette.size() / 3; ++i)
        for (int c = 0; c < 3; ++c)
          map[c][i] = static_cast<uint16_t>(image.palette[3 * i + c] * 257);
      TIFFSetField(tif, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
      break;
    }
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               group4_one_strip ? image.height : TIFFDefaultStripSize(tif, 0));
  if (image.xdpi > 0 && image.ydpi > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(image.xdpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(image.ydpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
}

// The rows go to the coder a band at a time; with one strip, libtiff's coder writes its
// code out as its buffer fills.
void WritePage(TIFF* tif, RowSource& rows, bool one_strip, Messages& messages, const Sink* sink) {
  const Raster& shape = rows.Shape();
  CheckShape(shape);
  SetPage(tif, shape, one_strip);
  const size_t stride = shape.Stride();
  uint32_t y = 0;
  ForEachBand(rows, [&](uint8_t* band, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, ++y) {
      uint8_t* row = band + size_t{i} * stride;
      if (shape.kind == PixelKind::Bilevel)
        for (size_t k = 0; k < stride; ++k) row[k] = static_cast<uint8_t>(~row[k]);
      if (TIFFWriteScanline(tif, row, y, 0) < 0) Fail(messages, "cannot write a row", sink);
    }
  });
  if (!TIFFWriteDirectory(tif)) Fail(messages, "cannot write the page", sink);
}

// Writes the page count into the PageNumber entry of every page, where it was
// left 0: the entry's two SHORTs sit in the entry itself, so the file's
// layout stays as libtiff wrote it.
void CountPages(Output& out, uint32_t pages) {
  uint8_t head[8];
  if (out.ReadAt(0, head, sizeof head) != sizeof head) return;
  const bool big = head[0] == 'M';
  const auto get = [&](const uint8_t* p, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint32_t{p[i]} << (8 * (big ? size - 1 - i : i));
    return v;
  };
  const uint8_t total[2] = {static_cast<uint8_t>(big ? pages >> 8 : pages),
                            static_cast<uint8_t>(big ? pages : pages >> 8)};
  uint64_t ifd = get(head + 4, 4);
  for (uint32_t page = 0; ifd != 0 && page < pages; ++page) {
    uint8_t count[2];
    if (out.ReadAt(ifd, count, 2) != 2) return;
    const uint32_t n = get(count, 2);
    std::vector<uint8_t> entries(12 * size_t{n} + 4);
    if (out.ReadAt(ifd + 2, entries.data(), entries.size()) != entries.size()) return;
    for (uint32_t e = 0; e < n; ++e) {
      const uint8_t* entry = &entries[12 * size_t{e}];
      if (get(entry, 2) == TIFFTAG_PAGENUMBER && get(entry + 2, 2) == TIFF_SHORT &&
          get(entry + 4, 4) == 2)
        out.WriteAt(ifd + 2 + 12 * uint64_t{e} + 10, total, 2);
    }
    ifd = get(&entries[12 * size_t{n}], 4);
  }
}

}  // namespace

struct TiffWriter::State {
  Sink sink;
  Messages messages;
  TiffPtr tif;
  uint32_t pages = 0;  // written so far
};

TiffWriter::TiffWriter(Output& out) : state_(new State{Sink{&out, 0, false, {}}, {}, nullptr}) {
  state_->tif = Open("w", &state_->sink, false, state_->messages);
  if (!state_->tif) {
    delete state_;
    throw ImageError("TIFF: cannot start the file");
  }
}

TiffWriter::~TiffWriter() { delete state_; }

std::vector<uint8_t> EncodeTiffPage(const Raster& page) {
  std::vector<uint8_t> file;
  VectorOutput out(file);
  Sink sink{&out, 0, false, {}};
  Messages messages;
  TiffPtr tif = Open("w", &sink, false, messages);
  if (!tif) Fail(messages, "cannot start the coder");
  RasterRows rows(page);
  WritePage(tif.get(), rows, page.kind == PixelKind::Bilevel, messages, &sink);
  TIFFClose(tif.release());
  if (sink.failed || !messages.first_error.empty()) Fail(messages, "cannot code the page");
  return file;
}

void TiffWriter::Add(const EncodedPage& page) {
  TIFF* out = state_->tif.get();
  Messages& messages = state_->messages;
  if (!out) throw ImageError("TIFF: the file is already finished");
  // The coded page is a TIFF file of its own: its strips are copied as they are, under the
  // tags that coded them.
  Source source{page.bytes};
  Messages in_messages;
  TiffPtr in = Open("r", &source, true, in_messages);
  if (!in) Fail(in_messages, "not a coded page");
  uint32_t rows = 0;
  TIFFGetFieldDefaulted(in.get(), TIFFTAG_ROWSPERSTRIP, &rows);
  SetPage(out, page.header, false);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows);
  // Pages count from 0; the total is known only at Finish (CountPages).
  TIFFSetField(out, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(state_->pages++), uint16_t{0});
  const uint32_t strips = TIFFNumberOfStrips(in.get());
  std::vector<uint8_t> strip;
  for (uint32_t i = 0; i < strips; ++i) {
    const uint64_t size = TIFFGetStrileByteCount(in.get(), i);
    strip.resize(static_cast<size_t>(size));
    if (TIFFReadRawStrip(in.get(), i, strip.data(), static_cast<tmsize_t>(size)) !=
            static_cast<tmsize_t>(size) ||
        TIFFWriteRawStrip(out, i, strip.data(), static_cast<tmsize_t>(size)) !=
            static_cast<tmsize_t>(size))
      Fail(messages, "cannot write the page", &state_->sink);
  }
  if (!TIFFWriteDirectory(out)) Fail(messages, "cannot write the page", &state_->sink);
}
void TiffWriter::Add(RowSource& rows) {
  TIFF* out = state_->tif.get();
  if (!out) throw ImageError("TIFF: the file is already finished");
  // As a page coded by EncodeTiffPage and copied: Bilevel in one strip, the others in
  // libtiff's default strips.
  const bool bilevel = rows.Shape().kind == PixelKind::Bilevel;
  TIFFSetField(out, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(state_->pages++), uint16_t{0});
  WritePage(out, rows, bilevel, state_->messages, &state_->sink);
}

void TiffWriter::Finish() {
  TIFF* tif = state_->tif.release();
  if (!tif) return;
  TIFFClose(tif);
  if (state_->sink.failed || !state_->messages.first_error.empty())
    Fail(state_->messages, "cannot write the file", &state_->sink);
  CountPages(*state_->sink.out, state_->pages);
}

std::vector<uint8_t> EncodeGroup4(const Raster& image) {
  // libtiff's coder is reached through a one-page, one-strip file in memory; its strip is
  // the code.
  std::vector<uint8_t> file = EncodeTiffPage(image);
  Source source{file};
  Messages messages;
  TiffPtr tif = Open("r", &source, true, messages);
  if (!tif || TIFFNumberOfStrips(tif.get()) != 1) Fail(messages, "cannot code the page");
  const uint64_t size = TIFFGetStrileByteCount(tif.get(), 0);
  std::vector<uint8_t> code(static_cast<size_t>(size));
  if (TIFFReadRawStrip(tif.get(), 0, code.data(), static_cast<tmsize_t>(size)) !=
      static_cast<tmsize_t>(size))
    Fail(messages, "cannot code the page");
  return code;
}

}  // namespace tavpcx::imageio::detail
