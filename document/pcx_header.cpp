/*
 * Works directly on the caller's 128-byte buffer to access the 16-colour palette within bounds,
 * test whether a header is acceptable and lay down a new page's defaults, which pass that same
 * test.
 */
#include "document/pcx_header.h"

#include <tav/tavbase.h>

#include <cstring>

namespace tavpcx::document {

PaletteEntry GetPalette16Entry(const uint8_t* h, int i) {
  if (i < 0 || i >= kPalette16Entries) return PaletteEntry{0, 0, 0};
  // Three bytes per entry from offset 16: entry 15 takes bytes 61 to 63, the last before the
  // reserved byte at 64.
  const uint8_t* p = h + kOffPalette16 + 3 * i;
  return PaletteEntry{p[0], p[1], p[2]};
}

void SetPalette16Entry(uint8_t* h, int i, PaletteEntry e) {
  if (i < 0 || i >= kPalette16Entries) return;
  uint8_t* p = h + kOffPalette16 + 3 * i;
  p[0] = e.red;
  p[1] = e.green;
  p[2] = e.blue;
}

int32_t ValidatePcxHeader(const uint8_t* header) {
  if (GetEncoding(header) != 1) return TAV_E_BAD_HEADER;
  const int32_t bits = GetBitsPerPixel(header);
  const int32_t planes = GetPlanes(header);
  if (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) return 0;
  if (planes == 3 && bits == 8) return 0;
  return TAV_E_BAD_HEADER;
}

void InitPageHeader(uint8_t* header) {
  std::memset(header, 0, kPcxHeaderSize);
  SetManufacturer(header, kDefaultManufacturer);
  SetVersion(header, kDefaultVersion);
  SetEncoding(header, 1);
  SetBitsPerPixel(header, 1);
  SetXMin(header, 0);
  SetYMin(header, 0);
  SetXMax(header, 0);
  // With inclusive bounds, yMax - yMin + 1 = -1 - 0 + 1 = 0 lines.
  SetYMax(header, -1);
  SetHDpi(header, kDefaultDpi);
  SetVDpi(header, kDefaultDpi);
  for (int i = 0; i < kPalette16Entries; ++i) {
    // Step 17 takes entry 15 to exactly 255.
    const auto level = static_cast<uint8_t>(17 * i);
    SetPalette16Entry(header, i, PaletteEntry{level, level, level});
  }
  SetPlanes(header, 1);
  SetBytesPerLine(header, kDefaultBytesPerLine);
  SetPaletteInfo(header, kDefaultPaletteInfo);
}

}  // namespace tavpcx::document
