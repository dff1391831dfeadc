#include <cstring>

#include "codec_internal.h"

namespace tavpcx::host::codec {
namespace {

using detail::DescribePosition;
using detail::FailAt;

// One pass over the coded bytes. Without an output buffer it only checks and
// counts, so that the vector form can allocate exactly what the data produce.
CodecResult Decode(std::span<const uint8_t> coded, const PcxLayout& layout, size_t total,
                   uint8_t* out) {
  const size_t n = coded.size();
  size_t in = 0;
  size_t pos = 0;
  while (pos < total) {
    if (in >= n) {
      CodecResult r =
          FailAt(CodecError::kTruncated, layout, pos, in,
                 "coded data end after " + std::to_string(n) + " bytes at " +
                     DescribePosition(layout, pos) + ": " + std::to_string(total - pos) + " of " +
                     std::to_string(total) + " image bytes missing");
      r.consumed = in;
      r.produced = pos;
      return r;
    }
    const uint8_t b = coded[in];
    if ((b & 0xC0) != 0xC0) {
      if (out) out[pos] = b;
      ++pos;
      ++in;
      continue;
    }
    const size_t count = b & 0x3F;
    if (in + 1 >= n) {
      CodecResult r = FailAt(CodecError::kTruncated, layout, pos, in,
                             "run byte at offset " + std::to_string(in) +
                                 " is the last coded byte, its value is missing, at " +
                                 DescribePosition(layout, pos));
      r.consumed = in;
      r.produced = pos;
      return r;
    }
    if (count > total - pos) {
      CodecResult r =
          FailAt(CodecError::kOverlongRun, layout, pos, in,
                 "run of " + std::to_string(count) + " bytes at offset " + std::to_string(in) +
                     ", " + DescribePosition(layout, pos) + ", reaches " +
                     std::to_string(count - (total - pos)) + " bytes past the end of the image");
      r.consumed = in;
      r.produced = pos;
      return r;
    }
    if (out) std::memset(out + pos, coded[in + 1], count);
    pos += count;
    in += 2;
  }
  CodecResult r;
  r.consumed = in;
  r.produced = pos;
  return r;
}

}  // namespace

CodecResult DecodePcxRle(std::span<const uint8_t> coded, const PcxLayout& layout,
                         std::span<uint8_t> out) {
  CodecError error;
  const size_t total = DecodedSize(layout, &error);
  if (error != CodecError::kNone)
    return detail::Fail(error, "invalid layout: " + detail::DescribeLayout(layout));
  if (out.size() != total)
    return detail::Fail(CodecError::kSizeMismatch, "output holds " + std::to_string(out.size()) +
                                                       " bytes, the image " +
                                                       std::to_string(total));
  return Decode(coded, layout, total, out.data());
}

CodecResult CheckPcxRle(std::span<const uint8_t> coded, const PcxLayout& layout) {
  CodecError error;
  const size_t total = DecodedSize(layout, &error);
  if (error != CodecError::kNone)
    return detail::Fail(error, "invalid layout: " + detail::DescribeLayout(layout));
  return Decode(coded, layout, total, nullptr);
}

CodecResult DecodePcxRle(std::span<const uint8_t> coded, const PcxLayout& layout,
                         std::vector<uint8_t>& out) {
  CodecError error;
  const size_t total = DecodedSize(layout, &error);
  if (error != CodecError::kNone) {
    out.clear();
    return detail::Fail(error, "invalid layout: " + detail::DescribeLayout(layout));
  }
  const CodecResult check = Decode(coded, layout, total, nullptr);
  out.resize(check.produced);
  return Decode(coded, layout, total, out.data());
}

}  // namespace tavpcx::host::codec
