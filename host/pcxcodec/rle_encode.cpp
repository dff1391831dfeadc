/*
 * Run-length encodes an image's plane lines one by one and appends the result to the caller's
 * vector. Layout and input size are checked first, so a refused call adds nothing.
 */
#include "codec_internal.h"

namespace tavpcx::host::codec {
namespace {

// One plane line, through the C interface; runs never reach beyond it.
void EncodeLine(const uint8_t* line, int32_t size, std::vector<uint8_t>& out) {
  // Makes room for the longest coding a line can have, then cuts the vector back to the bytes
  // produced.
  const size_t at = out.size();
  out.resize(at + TAV_PCX_CODED_LINE_MAX(size));
  size_t produced = 0;
  TavPcxEncodeLine(line, size, out.data() + at, out.size() - at, &produced);
  out.resize(at + produced);
}

}  // namespace

CodecResult EncodePcxRle(std::span<const uint8_t> lines, const PcxLayout& layout,
                         std::vector<uint8_t>& out) {
  CodecError error;
  const size_t total = DecodedSize(layout, &error);
  if (error != CodecError::kNone)
    return detail::Fail(error, "invalid layout: " + detail::DescribeLayout(layout));
  if (lines.size() != total)
    return detail::Fail(CodecError::kSizeMismatch, "input holds " + std::to_string(lines.size()) +
                                                       " bytes, the image " +
                                                       std::to_string(total));
  // The vector may already hold data, so produced counts only what this call appends.
  const size_t before = out.size();
  const size_t bpl = static_cast<size_t>(layout.bytesPerLine);
  for (size_t at = 0; at < total; at += bpl)
    EncodeLine(lines.data() + at, layout.bytesPerLine, out);
  CodecResult r;
  r.consumed = total;
  r.produced = out.size() - before;
  return r;
}

}  // namespace tavpcx::host::codec
