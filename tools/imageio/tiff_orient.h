// Pages stored in another orientation than rows top to bottom and columns left to right, shown
// the way the file says they are meant to be seen, a band of shown rows at a time: the
// stored rows are asked for in whatever order the band needs, and the band is all that is
// held. Mirrors keep only a row; flips hold a band of rows; the orientations that turn rows
// into columns hold a band of columns, for which every stored row is read again: a page of
// more bytes than one band takes a pass over its stored rows for each band.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image_io.h"

namespace tavpcx::imageio::detail {

class TurnedRows {
 public:
  // What one band holds at most: a page of 2^28 RGB pixels takes 24 passes.
  static constexpr uint64_t kBandBytes = uint64_t{32} << 20;
  // A stored row (stored width, padding bits clear) into out.
  using StoredRow = std::function<void(uint32_t row, uint8_t* out)>;

  // orientation: the TIFF tag's value; outside 1 to 8 the page is taken as stored.
  TurnedRows(uint16_t orientation, uint32_t width, uint32_t height, PixelKind kind);
  // The stored rows are top to bottom, left to right: nothing to do.
  bool AsStored() const { return orientation_ == 1; }
  // Rows become columns: the shown page is height x width.
  bool Swaps() const { return orientation_ >= 5; }
  uint32_t ShownWidth() const { return Swaps() ? height_ : width_; }
  uint32_t ShownHeight() const { return Swaps() ? width_ : height_; }
  uint64_t WorkingBytes() const;
  // Fills out with shown row `row` (its stride, padding bits clear); rows come in order.
  void Row(uint32_t row, uint8_t* out, const StoredRow& stored);

 private:
  void FillBand(uint32_t first, const StoredRow& stored);
  void FillColumns(uint32_t first, uint32_t rows, const StoredRow& stored);
  void Mirror(uint8_t* row, uint32_t width);

  uint16_t orientation_;
  uint32_t width_, height_;  // as stored
  PixelKind kind_;
  size_t shown_stride_, stored_stride_;
  uint32_t band_rows_ = 0;  // shown rows a band holds
  uint32_t band_first_ = UINT32_MAX;
  std::vector<uint8_t> band_;
  std::vector<uint8_t> stored_row_;  // a stored row, or a row being mirrored
};

}  // namespace tavpcx::imageio::detail
