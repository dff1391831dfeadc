#include "codec_internal.h"

namespace tavpcx::host::codec {
namespace {

constexpr size_t kMaxRun = 63;

// One plane line; runs never reach beyond it.
void EncodeLine(const uint8_t* line, size_t size, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < size) {
    const uint8_t v = line[i];
    size_t run = 1;
    while (i + run < size && run < kMaxRun && line[i + run] == v) ++run;
    if (run == 1 && v < 0xC0) {
      out.push_back(v);
    } else {
      out.push_back(static_cast<uint8_t>(0xC0 | run));
      out.push_back(v);
    }
    i += run;
  }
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
  const size_t before = out.size();
  const size_t bpl = static_cast<size_t>(layout.bytesPerLine);
  for (size_t at = 0; at < total; at += bpl) EncodeLine(lines.data() + at, bpl, out);
  CodecResult r;
  r.consumed = total;
  r.produced = out.size() - before;
  return r;
}

}  // namespace tavpcx::host::codec
