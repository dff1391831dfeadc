// The formats this driver writes, as the tag library's enumeration reads
// them, and the callback that says which tags a choice implies.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <tav/tavpcxn.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavpcx::driver {

// The file-type filters: description and pattern, each NUL-terminated; the
// literal's own NUL ends a filter with an empty string, and the format
// table's filterSize counts it.
inline constexpr char kPcxFilter[] = "Paintbrush (*.PCX)\0*.pcx\0";
inline constexpr char kDcxFilter[] = "FAX (*.DCX)\0*.dcx\0";
static_assert(sizeof kPcxFilter == 26 && sizeof kDcxFilter == 19);

// Both filters in a row, ended by the second one's final NUL.
template <size_t N, size_t M>
constexpr std::array<char, N + M - 1> JoinFilters(const char (&first)[N], const char (&second)[M]) {
  std::array<char, N + M - 1> joined{};
  for (size_t i = 0; i + 1 < N; ++i) joined[i] = first[i];
  for (size_t i = 0; i < M; ++i) joined[N - 1 + i] = second[i];
  return joined;
}

// The driver's name, the filter list that hosts show (localised when they
// ask for it): the PCX filter, then the DCX one.
inline constexpr auto kDriverNameText = JoinFilters(kPcxFilter, kDcxFilter);
inline constexpr const char* kDriverName = kDriverNameText.data();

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
