// The orientations of a stored page, turned a band of rows at a time.
#include "tiff_orient.h"

#include <algorithm>
#include <cstring>

#include "codecs.h"

namespace tavpcx::imageio::detail {
namespace {

int BytesPerPixel(PixelKind kind) { return kind == PixelKind::Rgb24 ? 3 : 1; }

bool Bit(const uint8_t* row, uint32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
void SetBit(uint8_t* row, uint32_t x) { row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }

// Pixel from of a stored row to pixel to of a shown row.
void CopyPixel(PixelKind kind, const uint8_t* from_row, uint32_t from, uint8_t* to_row,
               uint32_t to) {
  if (kind == PixelKind::Bilevel) {
    if (Bit(from_row, from)) SetBit(to_row, to);  // the shown rows start clear
    return;
  }
  const int n = BytesPerPixel(kind);
  std::memcpy(to_row + size_t{to} * n, from_row + size_t{from} * n, static_cast<size_t>(n));
}

}  // namespace

TurnedRows::TurnedRows(uint16_t orientation, uint32_t width, uint32_t height, PixelKind kind)
    : orientation_(orientation >= 1 && orientation <= 8 ? orientation : 1),
      width_(width),
      height_(height),
      kind_(kind),
      shown_stride_(static_cast<size_t>(RowBytes(ShownWidth(), kind))),
      stored_stride_(static_cast<size_t>(RowBytes(width, kind))) {
  // Mirrors turn each row in place; the others hold a band.
  if (orientation_ > 2) {
    band_rows_ =
        static_cast<uint32_t>(std::clamp<uint64_t>(kBandBytes / shown_stride_, 1, ShownHeight()));
  }
}

uint64_t TurnedRows::WorkingBytes() const {
  return uint64_t{band_rows_} * shown_stride_ + stored_stride_;
}

void TurnedRows::Row(uint32_t row, uint8_t* out, const StoredRow& stored) {
  if (orientation_ <= 2) {
    stored(row, out);
    if (orientation_ == 2) Mirror(out, width_);
    return;
  }
  if (band_first_ == UINT32_MAX || row < band_first_ || row >= band_first_ + band_rows_)
    FillBand(row - row % band_rows_, stored);
  std::memcpy(out, band_.data() + (row - band_first_) * shown_stride_, shown_stride_);
  if (row + 1 == ShownHeight()) {
    band_.clear();
    band_.shrink_to_fit();
    stored_row_.clear();
    stored_row_.shrink_to_fit();
  }
}

void TurnedRows::FillBand(uint32_t first, const StoredRow& stored) {
  const uint32_t rows = std::min(band_rows_, ShownHeight() - first);
  band_first_ = first;
  band_.assign(size_t{band_rows_} * shown_stride_, 0);
  if (Swaps()) return FillColumns(first, rows, stored);
  // Upside down (3 also mirrored): shown row y is stored row height - 1 - y, so the band's
  // stored rows are read in their own order, each into its place.
  for (uint32_t y = height_ - first - rows; y < height_ - first; ++y) {
    uint8_t* shown = band_.data() + (height_ - 1 - y - first) * shown_stride_;
    stored(y, shown);
    if (orientation_ == 3) Mirror(shown, width_);
  }
}

// Shown row r is stored column r (5, 6) or width - 1 - r (7, 8); shown column c is stored
// row c (5, 8) or height - 1 - c (6, 7). Every stored row gives a pixel to each shown row.
void TurnedRows::FillColumns(uint32_t first, uint32_t rows, const StoredRow& stored) {
  const bool from_right = orientation_ == 7 || orientation_ == 8;
  const bool from_bottom = orientation_ == 6 || orientation_ == 7;
  for (uint32_t y = 0; y < height_; ++y) {
    stored_row_.assign(stored_stride_, 0);
    stored(y, stored_row_.data());
    const uint32_t column = from_bottom ? height_ - 1 - y : y;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t x = from_right ? width_ - 1 - (first + r) : first + r;
      CopyPixel(kind_, stored_row_.data(), x, band_.data() + r * shown_stride_, column);
    }
  }
}

void TurnedRows::Mirror(uint8_t* row, uint32_t width) {
  if (kind_ != PixelKind::Bilevel) {
    const int n = BytesPerPixel(kind_);
    for (uint32_t a = 0, b = width - 1; a < b; ++a, --b)
      std::swap_ranges(row + size_t{a} * n, row + size_t{a} * n + n, row + size_t{b} * n);
    return;
  }
  stored_row_.assign(row, row + shown_stride_);
  std::memset(row, 0, shown_stride_);
  for (uint32_t x = 0; x < width; ++x)
    if (Bit(stored_row_.data(), width - 1 - x)) SetBit(row, x);
}

}  // namespace tavpcx::imageio::detail
