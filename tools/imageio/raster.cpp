// The stateless pieces both the tool's core and the TIFF and PDF module need: raster checks,
// sizes and the in-memory output. Each is built into both, so the module links nothing of ours.
#include <algorithm>
#include <cstring>

#include "codecs.h"

namespace tavpcx::imageio {

// Checks a picture's size, palette and resolution, and moves its rows between a Raster, a band
// buffer and an output in memory. RowBytes underlies the size checks, and its 0 stands for a row
// that cannot be held. ForEachBand pulls rows in order from a RowSource, and RasterRows is such a
// source over a picture already in memory.
PixelLimitError::PixelLimitError(uint64_t w, uint64_t h, uint64_t l)
    : ImageError("picture of " + std::to_string(w) + " x " + std::to_string(h) +
                 " pixels is larger than the limit of " + std::to_string(l) + " pixels"),
      width(w),
      height(h),
      limit(l) {}

void CheckPixelLimit(uint64_t width, uint64_t height) {
  // A limit of 0 turns the check off.
  const uint64_t limit = MaxPixels();
  // Both sizes are below 2^32, so their product fits.
  if (limit != 0 && width * height > limit) throw PixelLimitError(width, height, limit);
}

namespace detail {

uint64_t RowBytes(uint32_t width, PixelKind kind) {
  uint64_t bytes = 0;
  switch (kind) {
    // Rounded up to whole bytes: a width of 10 takes 2.
    case PixelKind::Bilevel: bytes = (uint64_t{width} + 7) / 8; break;
    case PixelKind::Gray8:
    case PixelKind::Palette8: bytes = width; break;
    case PixelKind::Rgb24: bytes = uint64_t{width} * 3; break;
  }
  return bytes > SIZE_MAX ? 0 : bytes;
}

void CheckRaster(const Raster& image) {
  // Goes first, so that the stride used below is known not to be 0.
  CheckShape(image);
  if (image.pixels.size() < image.Stride() * image.height)
    throw ImageError("image has fewer pixels than its size");
}

void CheckShape(const Raster& image) {
  if (image.width == 0 || image.height == 0) throw ImageError("image has no pixels");
  const uint64_t stride = RowBytes(image.width, image.kind);
  if (stride == 0 || stride * image.height > SIZE_MAX) throw ImageError("image too large");
  if (image.kind == PixelKind::Palette8 &&
      (image.palette.size() % 3 != 0 || image.palette.size() > 768 || image.palette.empty()))
    throw ImageError("palette must hold 1 to 256 R,G,B entries");
  // Written as a negated test so that NaN, which fails every comparison, is refused too. A
  // resolution of 0 passes.
  if (!(image.xdpi >= 0 && image.ydpi >= 0 && image.xdpi < 1e7 && image.ydpi < 1e7))
    throw ImageError("resolution out of range");
}

void AllocatePixels(Raster& image) {
  const uint64_t bytes = RowBytes(image.width, image.kind) * image.height;
  if (bytes == 0 || bytes > kMaxRasterBytes || bytes > SIZE_MAX)
    throw ImageError("image too large (" + std::to_string(image.width) + " x " +
                     std::to_string(image.height) + ")");
  image.pixels.assign(static_cast<size_t>(bytes), 0);
}

void ForEachBand(RowSource& rows, const std::function<void(uint8_t*, uint32_t)>& each) {
  const Raster& shape = rows.Shape();
  const size_t stride = shape.Stride();
  // At least one row, even when a row is larger than the band size, and no more than the picture
  // has. The stride must not be 0, so callers run CheckShape first.
  const auto band = static_cast<uint32_t>(
      std::clamp<uint64_t>(kWriteBandBytes / stride, 1, std::max<uint32_t>(shape.height, 1)));
  std::vector<uint8_t> buffer(stride * band);
  for (uint32_t done = 0; done < shape.height;) {
    const uint32_t want = std::min(band, shape.height - done);
    // A source must fill each request completely; a short read is an error, not an early end.
    if (rows.Read(buffer.data(), want) != want)
      throw ImageError("the picture ended before its last row");
    // The callback may change the rows, since the buffer is filled anew for the next band.
    each(buffer.data(), want);
    done += want;
  }
}

Raster ShapeOf(const Raster& image) {
  // Everything except the pixels, so the copy stays small.
  Raster shape;
  shape.width = image.width;
  shape.height = image.height;
  shape.kind = image.kind;
  shape.palette = image.palette;
  shape.xdpi = image.xdpi;
  shape.ydpi = image.ydpi;
  return shape;
}

RasterRows::RasterRows(const Raster& image) : image_(image), shape_(ShapeOf(image)) {
  CheckRaster(image);
}

uint32_t RasterRows::Read(uint8_t* out, uint32_t rows) {
  // Gives 0 once the last row has been handed out.
  const uint32_t n = std::min(rows, image_.height - next_);
  const size_t stride = image_.Stride();
  if (n != 0) std::memcpy(out, image_.pixels.data() + stride * next_, stride * n);
  next_ += n;
  return n;
}

void VectorOutput::WriteAt(uint64_t offset, const void* data, size_t size) {
  const size_t at = base_ + static_cast<size_t>(offset);
  // Grows only when the write passes the end: 4 bytes at offset 10 need base_ + 14. Bytes outside
  // the written range are kept.
  if (at + size > out_.size()) out_.resize(at + size);
  if (size) std::memcpy(out_.data() + at, data, size);
}

size_t VectorOutput::ReadAt(uint64_t offset, void* data, size_t size) {
  if (offset >= Size()) return 0;
  // A read that crosses the end is cut short, and the caller learns the real count from the
  // result.
  size_t n = std::min<uint64_t>(size, Size() - offset);
  std::memcpy(data, out_.data() + base_ + offset, n);
  return n;
}

}  // namespace detail

size_t Raster::Stride() const { return static_cast<size_t>(detail::RowBytes(width, kind)); }

}  // namespace tavpcx::imageio
