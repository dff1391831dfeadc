// The C interface: one plane line decoded or encoded at a time, and the
// line-length rule. The C++ interface is built on these.
#include <tav/pcxcodec.h>

#include <cstring>
#include <limits>

namespace {

// The count sits in the low six bits of a run byte, so one pair holds no more.
constexpr size_t kMaxRun = 63;

// True for 0xC0 to 0xFF. A plain value in that range cannot stand alone and has to be coded as a
// run of one.
bool IsRun(uint8_t b) { return (b & 0xC0) == 0xC0; }

}  // namespace

// A run may cross the end of a line; what is left of it waits in run for the next call. The caller
// passes the same run for successive lines, with left at 0 before the first.
extern "C" TAV_API int32_t TAV_CALL TavPcxDecodeLine(const uint8_t* coded, size_t codedSize,
                                                     size_t* consumed, TavPcxRun* run,
                                                     uint8_t* line, int32_t bytesPerLine) {
  if (consumed != nullptr) *consumed = 0;
  if (consumed == nullptr || run == nullptr || line == nullptr || bytesPerLine < 1 ||
      (coded == nullptr && codedSize != 0)) {
    return TAV_CODEC_E_ARGUMENT;
  }
  const auto size = static_cast<size_t>(bytesPerLine);
  // A leftover run longer than the line fills it whole, and no input is consumed.
  size_t pos = run->left < size ? run->left : size;
  std::memset(line, run->value, pos);
  run->left -= static_cast<uint32_t>(pos);
  size_t in = 0;
  while (pos < size) {
    // A run byte needs its value behind it.
    if (in >= codedSize || (IsRun(coded[in]) && in + 1 >= codedSize)) {
      *consumed = in;
      // consumed stops before the incomplete pair, while the bytes decoded so far are already in
      // line.
      return TAV_CODEC_E_TRUNCATED;
    }
    const uint8_t b = coded[in];
    if (!IsRun(b)) {
      line[pos++] = b;
      ++in;
      continue;
    }
    // May be 0, for the byte 0xC0: the pair is then consumed and writes nothing.
    const size_t count = b & 0x3F;
    const uint8_t value = coded[in + 1];
    in += 2;
    // With a count of 10 and 4 bytes of room, 4 are written and 6 stay in run->left.
    const size_t here = count < size - pos ? count : size - pos;
    std::memset(line + pos, value, here);
    pos += here;
    run->left = static_cast<uint32_t>(count - here);
    run->value = value;
  }
  *consumed = in;
  return TAV_CODEC_OK;
}

extern "C" TAV_API int32_t TAV_CALL TavPcxEncodeLine(const uint8_t* line, int32_t bytesPerLine,
                                                     uint8_t* coded, size_t capacity,
                                                     size_t* produced) {
  if (produced != nullptr) *produced = 0;
  if (produced == nullptr || line == nullptr || coded == nullptr || bytesPerLine < 1) {
    return TAV_CODEC_E_ARGUMENT;
  }
  const auto size = static_cast<size_t>(bytesPerLine);
  // The loop writes up to two bytes for each line byte without a check of its own, so the room is
  // tested once here, even for a line that would code shorter.
  if (capacity < TAV_PCX_CODED_LINE_MAX(bytesPerLine)) return TAV_CODEC_E_NO_ROOM;
  size_t out = 0;
  for (size_t i = 0; i < size;) {
    const uint8_t v = line[i];
    size_t run = 1;
    while (i + run < size && run < kMaxRun && line[i + run] == v) ++run;
    // Five bytes 0x07 become C5 07, a single 0x07 stays as it is, and a single 0xC1 becomes C1 C1.
    // Runs stop at the end of the line, so each coded line decodes on its own.
    if (run == 1 && !IsRun(v)) {
      coded[out++] = v;
    } else {
      coded[out++] = static_cast<uint8_t>(0xC0 | run);
      coded[out++] = v;
    }
    i += run;
  }
  *produced = out;
  return TAV_CODEC_OK;
}

extern "C" TAV_API int32_t TAV_CALL TavPcxMinBytesPerLine(int32_t width, int32_t bits) {
  if (width < 0 || bits < 1) return -1;
  // Rounds up to whole bytes: 10 pixels of 1 bit give 17 / 8 = 2. The product needs 64 bits, as
  // two int32_t factors can exceed 32.
  const int64_t bytes = (static_cast<int64_t>(width) * bits + 7) / 8;
  if (bytes > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(bytes);
}

extern "C" TAV_API int32_t TAV_CALL TavPcxEvenBytesPerLine(int32_t width, int32_t bits) {
  const int32_t bytes = TavPcxMinBytesPerLine(width, bits);
  if (bytes < 0) return -1;
  // Turns 3 into 4 and leaves 4 alone. INT32_MAX is odd and would round up out of range, hence the
  // wide type and the test below.
  const int64_t even = (static_cast<int64_t>(bytes) + 1) & ~int64_t{1};
  if (even > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(even);
}
