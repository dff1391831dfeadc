// Fuzz target: the host's PCX run-length codec on arbitrary data. The first
// bytes choose a layout (and a depth); the rest is decoded as coded lines,
// with both forms of the decoder. Whatever decodes is encoded again and must
// decode to the same lines; the rest taken as plain lines must survive
// encoding and decoding, and pixels must survive packing and unpacking.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <tav/pcxcodec.hpp>
#include <vector>

namespace codec = tavpcx::host::codec;

namespace {

constexpr size_t kMaxInput = 64 * 1024;

[[noreturn]] void Finding(int line, const char* what) {
  std::fprintf(stderr, "rle_target.cpp:%d: check failed: %s\n", line, what);
  std::fflush(stderr);
  std::abort();
}
#define RLE_CHECK(condition) ((condition) ? (void)0 : Finding(__LINE__, #condition))

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word() { return Byte() | Byte() << 8; }
};

// The resumable form, fed the data in pieces and writing into small outputs
// (sizes taken from the data), agrees with the whole one: the same check, and
// the same lines where the data decode.
void CheckStream(std::span<const uint8_t> coded, const codec::PcxLayout& layout,
                 const codec::CodecResult& whole, const std::vector<uint8_t>& lines) {
  const size_t piece = 1 + (coded.empty() ? 0 : coded[0] % 17);
  const size_t chunk = 1 + (coded.size() > 1 ? coded[1] % 29 : 0);
  const codec::CodecResult checked = codec::CheckPcxRle(coded, layout);
  codec::PcxRleStream check(layout);
  for (size_t at = 0; at < coded.size() && !check.Complete(); at += piece) {
    if (!check.Check(coded.subspan(at, std::min(piece, coded.size() - at))).ok()) break;
  }
  const codec::CodecResult c = check.Finish();
  RLE_CHECK(c.error == checked.error && c.message == checked.message);
  RLE_CHECK(c.ok() == whole.ok());

  codec::PcxRleStream walk(layout);
  std::vector<uint8_t> out, buffer(chunk);
  size_t at = 0;
  while (!walk.Complete()) {
    const codec::CodecResult r =
        walk.Decode(coded.subspan(at, std::min(piece, coded.size() - at)), buffer);
    // (A failure tells where in the joined data, as the whole form does.)
    RLE_CHECK(!r.ok() || (r.consumed <= piece && r.produced <= chunk));
    if (!r.ok()) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + long(r.produced));
    at += r.consumed;
    if (r.consumed == 0 && r.produced == 0) break;
  }
  const codec::CodecResult d = walk.Finish();
  RLE_CHECK(d.ok() == whole.ok());
  if (whole.ok()) RLE_CHECK(out == lines);
}

void CheckDecode(std::span<const uint8_t> coded, const codec::PcxLayout& layout) {
  codec::CodecError layoutError = codec::CodecError::kNone;
  const size_t size = codec::DecodedSize(layout, &layoutError);
  std::vector<uint8_t> grown;
  const codec::CodecResult a = codec::DecodePcxRle(coded, layout, grown);
  RLE_CHECK(a.consumed <= coded.size());
  if (layoutError != codec::CodecError::kNone) {
    RLE_CHECK(a.error == codec::CodecError::kBadLayout);
    return;
  }
  RLE_CHECK(a.produced <= size);
  RLE_CHECK(grown.size() == (a.ok() ? size : a.produced));
  RLE_CHECK(a.ok() == a.message.empty());
  if (!a.ok()) {
    RLE_CHECK(a.error == codec::CodecError::kTruncated ||
              a.error == codec::CodecError::kOverlongRun);
    RLE_CHECK(a.inputOffset <= coded.size());
  }
  if (size <= (1u << 20)) {
    std::vector<uint8_t> fixed(size, 0xEE);
    const codec::CodecResult b = codec::DecodePcxRle(coded, layout, std::span<uint8_t>(fixed));
    RLE_CHECK(b.error == a.error && b.consumed == a.consumed && b.produced == a.produced);
    RLE_CHECK(std::equal(grown.begin(), grown.begin() + long(a.produced), fixed.begin()));
    // A buffer of any other size is refused.
    std::vector<uint8_t> wrong(size + 1);
    RLE_CHECK(codec::DecodePcxRle(coded, layout, std::span<uint8_t>(wrong)).error ==
              codec::CodecError::kSizeMismatch);
  }
  if (size <= (1u << 20)) CheckStream(coded, layout, a, grown);
  if (!a.ok()) return;
  // What decoded, encoded again, decodes to the same lines.
  std::vector<uint8_t> recoded;
  RLE_CHECK(codec::EncodePcxRle(grown, layout, recoded).ok());
  std::vector<uint8_t> again;
  const codec::CodecResult c = codec::DecodePcxRle(recoded, layout, again);
  RLE_CHECK(c.ok() && c.consumed == recoded.size() && again == grown);
}

void CheckRoundTrip(std::span<const uint8_t> lines, const codec::PcxLayout& layout) {
  codec::CodecError layoutError = codec::CodecError::kNone;
  const size_t size = codec::DecodedSize(layout, &layoutError);
  if (layoutError != codec::CodecError::kNone || size == 0 || size > lines.size()) return;
  const auto image = lines.first(size);
  std::vector<uint8_t> coded;
  const codec::CodecResult e = codec::EncodePcxRle(image, layout, coded);
  RLE_CHECK(e.ok());
  // A run of at most 63, a pair for each: never more than twice the input.
  RLE_CHECK(coded.size() <= 2 * size);
  std::vector<uint8_t> decoded;
  const codec::CodecResult d = codec::DecodePcxRle(coded, layout, decoded);
  RLE_CHECK(d.ok() && d.consumed == coded.size());
  RLE_CHECK(std::equal(decoded.begin(), decoded.end(), image.begin()) && decoded.size() == size);
}

void CheckPacking(std::span<const uint8_t> rest, int32_t width, int32_t height, int32_t bits,
                  int32_t planes, uint8_t pad) {
  if (width < 1 || height < 0) return;
  const size_t samples = size_t(width) * size_t(height) * (planes == 3 ? 3 : 1);
  if (samples > rest.size()) return;
  std::vector<uint8_t> pixels(rest.begin(), rest.begin() + long(samples));
  if (planes == 1 && bits < 8) {
    for (auto& p : pixels) p &= uint8_t((1u << bits) - 1);
  }
  const int32_t bytesPerLine = codec::EvenBytesPerLine(width, bits);
  RLE_CHECK(bytesPerLine >= codec::MinBytesPerLine(width, bits));
  std::vector<uint8_t> lines;
  const codec::CodecResult packed =
      codec::PackPcxLines(pixels, width, height, bits, planes, bytesPerLine, lines, pad);
  if (!packed.ok()) {
    RLE_CHECK(packed.error == codec::CodecError::kBadDepth);
    return;
  }
  RLE_CHECK(lines.size() == size_t(bytesPerLine) * size_t(planes) * size_t(height));
  std::vector<uint8_t> back;
  RLE_CHECK(codec::UnpackPcxLines(lines, width, height, bits, planes, bytesPerLine, back).ok());
  RLE_CHECK(back == pixels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  Reader in{data, size};
  const uint32_t shape = in.Byte();
  codec::PcxLayout layout;
  // Mostly sensible layouts, sometimes anything at all.
  if (shape & 0x80) {
    layout.bytesPerLine = int32_t(in.Word() | in.Word() << 16);
    layout.planes = int32_t(in.Word() | in.Word() << 16);
    layout.lines = int32_t(in.Word() | in.Word() << 16);
  } else {
    layout.bytesPerLine = 1 + int32_t(in.Word() % 1024);
    layout.planes = 1 + int32_t(shape % 4);
    layout.lines = int32_t(in.Byte());
  }
  const auto rest =
      std::span<const uint8_t>(data + std::min(in.at, size), size - std::min(in.at, size));
  CheckDecode(rest, layout);
  CheckRoundTrip(rest, layout);

  static constexpr int32_t kDepths[][2] = {{1, 1}, {2, 1}, {4, 1}, {8, 1}, {8, 3}, {3, 1}, {8, 2}};
  const auto& depth = kDepths[(shape >> 2) % 7];
  const int32_t width = 1 + int32_t(layout.bytesPerLine > 0 ? layout.bytesPerLine % 97 : 1);
  const int32_t height = layout.lines > 0 ? layout.lines % 23 : 0;
  CheckPacking(rest, width, height, depth[0], depth[1], uint8_t(shape));
  return 0;
}
