// The host codec from the installed package: two scan lines coded and decoded.
#include <cstdio>
#include <tav/pcxcodec.hpp>
#include <vector>

int main() {
  namespace codec = tavpcx::host::codec;
  const std::vector<uint8_t> lines = {0xFF, 0xFF, 0x12, 0xC0};
  const codec::PcxLayout layout{2, 1, 2};
  std::vector<uint8_t> coded, decoded;
  if (!codec::EncodePcxRle(lines, layout, coded) || !codec::DecodePcxRle(coded, layout, decoded)) {
    return 1;
  }
  const std::vector<uint8_t> expected = {0xC2, 0xFF, 0x12, 0xC1, 0xC0};
  if (coded != expected || decoded != lines) return 1;
  std::printf("%zu bytes coded\n", coded.size());
  return 0;
}
