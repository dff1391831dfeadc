/*
 * Checks a layout while computing its decoded size, and turns offsets in the decoded image into
 * line, plane and byte for error reports. The image holds line after line, each with its planes
 * one behind the other. The position functions divide by the line size unchecked, so their layout
 * must have passed DecodedSize.
 */
#include <cstdint>
#include <limits>

#include "codec_internal.h"

namespace tavpcx::host::codec {

size_t DecodedSize(const PcxLayout& layout, CodecError* error) {
  if (error) *error = CodecError::kNone;
  auto bad = [error]() -> size_t {
    if (error) *error = CodecError::kBadLayout;
    return 0;
  };
  // No lines is a valid layout of size 0, so only the error tells it from a bad one.
  if (layout.bytesPerLine < 1 || layout.planes < 1 || layout.lines < 0) return bad();
  // Both factors are below 2^31, so the product of the first two fits 64 bits.
  const uint64_t lineSize =
      static_cast<uint64_t>(layout.bytesPerLine) * static_cast<uint64_t>(layout.planes);
  const uint64_t lines = static_cast<uint64_t>(layout.lines);
  const uint64_t limit = std::numeric_limits<size_t>::max();
  if (lineSize > limit) return bad();
  // Dividing the limit avoids a product that could wrap; the test for 0 lines guards the division.
  if (lines != 0 && lineSize > limit / lines) return bad();
  return static_cast<size_t>(lineSize * lines);
}

namespace detail {

std::string DescribeLayout(const PcxLayout& layout) {
  return "bytesPerLine " + std::to_string(layout.bytesPerLine) + ", planes " +
         std::to_string(layout.planes) + ", lines " + std::to_string(layout.lines);
}

std::string DescribePosition(const PcxLayout& layout, size_t imagePos) {
  const size_t bpl = static_cast<size_t>(layout.bytesPerLine);
  const size_t lineSize = bpl * static_cast<size_t>(layout.planes);
  const size_t within = imagePos % lineSize;
  return "line " + std::to_string(imagePos / lineSize) + ", plane " + std::to_string(within / bpl) +
         ", byte " + std::to_string(within % bpl);
}

CodecResult FailAt(CodecError error, const PcxLayout& layout, size_t imagePos, size_t inputOffset,
                   std::string message) {
  const size_t bpl = static_cast<size_t>(layout.bytesPerLine);
  const size_t lineSize = bpl * static_cast<size_t>(layout.planes);
  const size_t within = imagePos % lineSize;
  CodecResult r;
  r.error = error;
  r.line = static_cast<int64_t>(imagePos / lineSize);
  r.plane = static_cast<int32_t>(within / bpl);
  r.lineByte = static_cast<int32_t>(within % bpl);
  r.inputOffset = inputOffset;
  r.message = std::move(message);
  return r;
}

// For failures with no place in the image; the position fields keep their defaults.
CodecResult Fail(CodecError error, std::string message) {
  CodecResult r;
  r.error = error;
  r.message = std::move(message);
  return r;
}

}  // namespace detail
}  // namespace tavpcx::host::codec
