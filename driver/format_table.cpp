/*
 * Builds the constant tables that tell a host which PCX and DCX variants can be written, and
 * answers which tags a chosen variant implies. The constexpr helpers fill whole records at compile
 * time, so nothing has to run at load. The callback copies the pair template into the caller's
 * record and then overwrites entries by index, so the order of the template and the indices 0, 4,
 * 5 and 6 must change together.
 */
#include "driver/format_table.h"

#include <initializer_list>

namespace tavpcx::driver {
namespace {

constexpr CompressionEntry kRle[TAV_FORMAT_MAX_COMPRESSIONS] = {{"RLE", TAV_COMPRESSION_PCX_RLE}};

constexpr SubFormatEntry SubFormat(uint32_t isDefault, const char* name, uint32_t code) {
  SubFormatEntry entry{};
  entry.isDefault = isDefault;
  entry.name = name;
  entry.code = code;
  entry.compressionCount = 1;
  for (int i = 0; i < TAV_FORMAT_MAX_COMPRESSIONS; ++i) entry.compressions[i] = kRle[i];
  return entry;
}

// Sub-formats keep the order of the list and are counted from the list itself. The table is
// constinit, so a list longer than entry.subFormats stops the build instead of writing past the
// array.
constexpr FormatEntry Format(uint32_t filterSize, const char* filter, uint32_t kind, uint32_t flags,
                             std::initializer_list<SubFormatEntry> subFormats) {
  FormatEntry entry{};
  entry.version = 1;
  entry.id = -1;
  entry.filterSize = filterSize;
  entry.filter = filter;
  entry.documentKind = kind;
  entry.capabilities = 1;
  entry.flags = flags;
  entry.subFormatCount = static_cast<uint32_t>(subFormats.size());
  int i = 0;
  for (const SubFormatEntry& sub : subFormats) entry.subFormats[i++] = sub;
  return entry;
}

}  // namespace

constinit const FormatEntry FormatTable[kFormatCount] = {
    Format(sizeof kPcxFilter, kPcxFilter, TAV_KIND_PCX, 0,
           {SubFormat(1, "Binary", kSubFormatBinary), SubFormat(0, "8 bit Gray", kSubFormatGray8),
            SubFormat(0, "8 bit Palette", kSubFormatPalette8),
            SubFormat(0, "24 bit Color", kSubFormatColor24)}),
    Format(sizeof kDcxFilter, kDcxFilter, TAV_KIND_DCX, 0x41,
           {SubFormat(1, "Binary", kSubFormatBinary)}),
};

constinit const TavFormatTagPair FormatTagPairs[kFormatTagPairCount] = {
    {TAV_TAG_COMPRESSION, 1},
    {1687, 1},
    {1688, 1},
    {1685, 1},
    {TAV_TAG_SAMPLES_PER_PIXEL, 1},
    {TAV_TAG_BITS_PER_SAMPLE, 1},
    {TAV_TAG_PHOTOMETRIC, 1},
    {TAV_TAG_PLANAR_CONFIG, TAV_PLANAR_PCX_LINES},
};

int32_t TAV_CALL FormatTagCallback(const TavFormatSelection* selection, intptr_t /*unused*/,
                                   TavFormatTagAnswer* answer) {
  if (selection == nullptr || answer == nullptr) return TAV_E_NO_ROOM;
  // Planar configuration is part of the answer only for 24-bit colour.
  answer->count = kFormatTagPairCount - 1;
  // All eight pairs are copied even when count stays at seven; the last one, planar configuration,
  // is then present but not counted.
  for (int i = 0; i < kFormatTagPairCount; ++i) answer->pairs[i] = FormatTagPairs[i];
  answer->pairs[0].value = static_cast<int32_t>(selection->compressionCode);
  // DCX offers just the binary sub-format, so the template's 1 sample of 1 bit already holds.
  if (selection->documentKind != TAV_KIND_PCX) return 0;
  int32_t samples = 1, bits = 1, photometric = TAV_PHOTOMETRIC_BLACK_IS_ZERO;
  switch (selection->subFormatCode) {
    case kSubFormatGray8: samples = 1, bits = 8, photometric = TAV_PHOTOMETRIC_BLACK_IS_ZERO; break;
    case kSubFormatPalette8: samples = 1, bits = 8, photometric = TAV_PHOTOMETRIC_PALETTE; break;
    case kSubFormatColor24:
      samples = 3, bits = 8, photometric = TAV_PHOTOMETRIC_RGB;
      answer->count = kFormatTagPairCount;
      break;
    default: break;
  }
  answer->pairs[4].value = samples;
  answer->pairs[5].value = bits;
  answer->pairs[6].value = photometric;
  return 0;
}

}  // namespace tavpcx::driver
