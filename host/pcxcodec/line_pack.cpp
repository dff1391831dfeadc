/*
 * Converts between images with one byte per sample and PCX lines, where samples are packed into
 * bits or split into planes. Packing and unpacking both start with CheckShape, which rejects bad
 * shapes and works out the byte counts that the input must match exactly. Each then fills a local
 * vector and moves it into the caller's only at the end, so a failed check leaves the caller's
 * vector as it was.
 */
#include <cstdint>
#include <limits>

#include "codec_internal.h"

namespace tavpcx::host::codec {
namespace {

bool DepthSupported(int32_t bits, int32_t planes) {
  if (planes == 1) return bits == 1 || bits == 2 || bits == 4 || bits == 8;
  return planes == 3 && bits == 8;
}

// Checks shared by packing and unpacking; fills the sizes of both sides.
CodecResult CheckShape(int32_t width, int32_t height, int32_t bits, int32_t planes,
                       int32_t bytesPerLine, size_t& pixelBytes, size_t& lineBytes) {
  if (!DepthSupported(bits, planes))
    return detail::Fail(CodecError::kBadDepth,
                        std::to_string(bits) + " bits x " + std::to_string(planes) +
                            " planes is not 1, 2, 4 or 8 bits x 1 plane or 8 x 3");
  if (width < 0 || height < 0)
    return detail::Fail(CodecError::kBadLayout,
                        "negative size " + std::to_string(width) + " x " + std::to_string(height));
  const int32_t need = MinBytesPerLine(width, bits);
  // The test against 1 holds whatever the minimum comes to, so even an image of width 0 needs a
  // line of at least one byte.
  if (bytesPerLine < 1 || bytesPerLine < need)
    return detail::Fail(CodecError::kBadLayout, "bytesPerLine " + std::to_string(bytesPerLine) +
                                                    " cannot hold " + std::to_string(width) +
                                                    " pixels of " + std::to_string(bits) + " bits");
  CodecError error;
  lineBytes = DecodedSize(PcxLayout{bytesPerLine, planes, height}, &error);
  if (error != CodecError::kNone) return detail::Fail(error, "image too large to address");
  // Neither side is negative here and both are below 2^31, so even three samples per pixel stay
  // below 2^64 and the product cannot wrap. The comparison with size_t below then matters where
  // size_t is narrower than 64 bits.
  const uint64_t samples = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                           static_cast<uint64_t>(planes == 3 ? 3 : 1);
  if (samples > std::numeric_limits<size_t>::max())
    return detail::Fail(CodecError::kBadLayout, "image too large");
  pixelBytes = static_cast<size_t>(samples);
  return CodecResult{};
}

}  // namespace

int32_t MinBytesPerLine(int32_t width, int32_t bits) { return TavPcxMinBytesPerLine(width, bits); }

int32_t EvenBytesPerLine(int32_t width, int32_t bits) {
  return TavPcxEvenBytesPerLine(width, bits);
}

CodecResult PackPcxLines(std::span<const uint8_t> pixels, int32_t width, int32_t height,
                         int32_t bits, int32_t planes, int32_t bytesPerLine,
                         std::vector<uint8_t>& lines, uint8_t pad) {
  size_t pixelBytes = 0;
  size_t lineBytes = 0;
  CodecResult shape = CheckShape(width, height, bits, planes, bytesPerLine, pixelBytes, lineBytes);
  if (!shape) return shape;
  if (pixels.size() != pixelBytes)
    return detail::Fail(CodecError::kSizeMismatch,
                        "pixel array holds " + std::to_string(pixels.size()) +
                            " bytes, the image " + std::to_string(pixelBytes));
  const size_t w = static_cast<size_t>(width);
  const size_t bpl = static_cast<size_t>(bytesPerLine);
  const uint32_t maxValue = (1u << bits) - 1u;
  if (planes == 1) {
    // Values are checked before anything is packed, since a larger one would spill into its
    // neighbours' bits. Dividing by w is fine because the loop body runs only when the width is
    // not 0. With width 10 and 2 bits, a bad pixels[15] is reported as row 1, pixel 5, line byte 5
    // * 2 / 8 = 1.
    for (size_t i = 0; i < pixelBytes; ++i) {
      if (pixels[i] > maxValue) {
        CodecResult r =
            detail::Fail(CodecError::kBadPixel, "pixel " + std::to_string(i % w) + " of row " +
                                                    std::to_string(i / w) + " has the value " +
                                                    std::to_string(pixels[i]) + ", more than " +
                                                    std::to_string(bits) + " bits hold");
        r.line = static_cast<int64_t>(i / w);
        r.plane = 0;
        r.lineByte = static_cast<int32_t>((i % w) * static_cast<size_t>(bits) / 8);
        r.inputOffset = i;
        return r;
      }
    }
  }

  // Starting from pad gives the bytes and leftover bits behind the last pixel of a line their
  // value, as the loops below write only the pixels' own places.
  std::vector<uint8_t> packed(lineBytes, pad);
  const size_t h = static_cast<size_t>(height);
  for (size_t row = 0; row < h; ++row) {
    uint8_t* line = packed.data() + row * bpl * static_cast<size_t>(planes);
    const uint8_t* src = pixels.data() + row * w * (planes == 3 ? 3 : 1);
    if (planes == 3) {
      // Interleaved samples go to three consecutive plane lines: with bytesPerLine 4, src[4], the
      // second sample of pixel 1, lands in line[5].
      for (size_t x = 0; x < w; ++x)
        for (size_t p = 0; p < 3; ++p) line[p * bpl + x] = src[3 * x + p];
      continue;
    }
    const size_t b = static_cast<size_t>(bits);
    for (size_t x = 0; x < w; ++x) {
      const size_t bit = x * b;
      // The leftmost pixel takes the highest bits. The depths allowed here divide 8, so no pixel
      // straddles two bytes. With 2 bits, pixel 5 starts at bit 10: byte 1, shift 8 - 2 - 2 = 4.
      const unsigned shift = static_cast<unsigned>(8 - b - bit % 8);
      uint8_t& byte = line[bit / 8];
      // The pixel's bits are cleared first because pad may have set them: 0xFF with value 1 at
      // shift 4 becomes 0xCF, then 0xDF.
      byte = static_cast<uint8_t>((byte & ~(maxValue << shift)) |
                                  (static_cast<uint32_t>(src[x]) << shift));
    }
  }
  lines = std::move(packed);
  CodecResult r;
  r.consumed = pixelBytes;
  r.produced = lineBytes;
  return r;
}

CodecResult UnpackPcxLines(std::span<const uint8_t> lines, int32_t width, int32_t height,
                           int32_t bits, int32_t planes, int32_t bytesPerLine,
                           std::vector<uint8_t>& pixels) {
  size_t pixelBytes = 0;
  size_t lineBytes = 0;
  CodecResult shape = CheckShape(width, height, bits, planes, bytesPerLine, pixelBytes, lineBytes);
  if (!shape) return shape;
  if (lines.size() != lineBytes)
    return detail::Fail(CodecError::kSizeMismatch, "lines hold " + std::to_string(lines.size()) +
                                                       " bytes, the image " +
                                                       std::to_string(lineBytes));
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  const size_t bpl = static_cast<size_t>(bytesPerLine);
  const uint32_t maxValue = (1u << bits) - 1u;
  std::vector<uint8_t> out(pixelBytes);
  for (size_t row = 0; row < h; ++row) {
    const uint8_t* line = lines.data() + row * bpl * static_cast<size_t>(planes);
    uint8_t* dst = out.data() + row * w * (planes == 3 ? 3 : 1);
    if (planes == 3) {
      for (size_t x = 0; x < w; ++x)
        for (size_t p = 0; p < 3; ++p) dst[3 * x + p] = line[p * bpl + x];
      continue;
    }
    const size_t b = static_cast<size_t>(bits);
    for (size_t x = 0; x < w; ++x) {
      const size_t bit = x * b;
      const unsigned shift = static_cast<unsigned>(8 - b - bit % 8);
      // Reverses the packing shift; the mask drops the pixels to the left: 0xDF >> 4 is 0x0D, and
      // & 3 gives back 1. Padding is not read.
      dst[x] = static_cast<uint8_t>((line[bit / 8] >> shift) & maxValue);
    }
  }
  pixels = std::move(out);
  CodecResult r;
  r.consumed = lineBytes;
  r.produced = pixelBytes;
  return r;
}

}  // namespace tavpcx::host::codec
