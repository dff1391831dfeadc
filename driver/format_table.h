// The formats this driver writes, as the tag library's enumeration reads
// them, and the callback that says which tags a choice implies.
#pragma once

#include <tav/tavpcxn.h>

#include <cstdint>

namespace tavpcx::driver {

inline constexpr int32_t kFormatCount = 2;

// PCX first, then DCX.
extern const FormatEntry FormatTable[kFormatCount];

// The answer's template: Compression, three private tags, SamplesPerPixel,
// BitsPerSample, PhotometricInterpretation, PlanarConfiguration.
inline constexpr int32_t kFormatTagPairCount = 8;
extern const TavFormatTagPair FormatTagPairs[kFormatTagPairCount];

// Sub-format codes of the PCX format.
enum : uint32_t {
  kSubFormatBinary = 0,
  kSubFormatGray8 = 0x07000000,
  kSubFormatPalette8 = 0x07200000,
  kSubFormatColor24 = 0x07300000,
};

// Fills the answer for the chosen kind, sub-format and compression; 0, or
// TAV_E_NO_ROOM for a missing record.
int32_t TAV_CALL FormatTagCallback(const TavFormatSelection* selection, intptr_t unused,
                                   TavFormatTagAnswer* answer);

}  // namespace tavpcx::driver
