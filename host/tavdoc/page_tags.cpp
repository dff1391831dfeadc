// Documents' and pages' tags: page information read from them and written
// into them, each tag found or added through one helper.
#include <tav/tavpcxn.h>
#include <tav/tavtiffn.h>

#include <string>
#include <vector>

#include "document_impl.h"

namespace tavpcx::doc::internal {
namespace {

// The resolution in whole dots per inch, the fraction dropped: 1499/10 gives 149. An unreadable
// tag or a zero denominator gives 0.
int32_t DpiOf(TagList tags, int32_t id) {
  uint32_t pair[2] = {0, 0};
  if (TagGetValues(TagListFind(tags, id), 0, TAV_FT_RATIONAL, 1, pair) != 0) return 0;
  return pair[1] == 0 ? 0 : int32_t(pair[0] / pair[1]);
}

// The map is stored as all reds, then all greens, then all blues, in 16 bits each. With 768 values
// n is 256, and color 5 comes from values 5, 261 and 517. Fewer than three values, or a failed
// read, give an empty map.
std::vector<Color> ColorMapOf(TagList tags) {
  Tag tag = TagListFind(tags, TAV_TAG_COLOR_MAP);
  int32_t count = 0;
  if (tag == nullptr || TagGetCount(tag, &count) != 0 || count < 3) return {};
  std::vector<uint16_t> values(static_cast<size_t>(count));
  if (TagGetValues(tag, 0, TAV_FT_SHORT, count, values.data()) != 0) return {};
  const size_t n = size_t(count) / 3;
  std::vector<Color> map(n);
  for (size_t i = 0; i < n; ++i) {
    map[i] = {uint8_t(values[i] >> 8), uint8_t(values[n + i] >> 8),
              uint8_t(values[2 * n + i] >> 8)};
  }
  return map;
}

// The list's tag `id`, added (of `type`, without values) when the list lacks
// it. 0, or the code of the failure.
int32_t FindOrAdd(TagList tags, int32_t id, int32_t type, Tag* tag) {
  *tag = TagListFind(tags, id);
  // A tag already in the list is reused, so setting a value twice does not add a second tag.
  if (*tag != nullptr) return 0;
  Tag made = TagCreate(id, type, 0);
  if (made == nullptr) return TAV_E_NO_MEMORY;
  // Until the list accepts the tag it still belongs to this function, which must free it on
  // failure; afterwards the list holds it.
  if (const int32_t s = TagListAdd(tags, made); s != 0) {
    TagFree(made);
    return s;
  }
  *tag = made;
  return 0;
}

int32_t SetDpi(TagList tags, int32_t id, int32_t dpi) {
  Tag tag = nullptr;
  if (const int32_t s = FindOrAdd(tags, id, TAV_FT_RATIONAL, &tag); s != 0) return s;
  // Written as dpi over 1, which DpiOf reads back unchanged.
  const uint32_t pair[2] = {uint32_t(dpi), 1};
  return TagSetValues(tag, 0, TAV_FT_RATIONAL, 1, pair);
}

int32_t SetColorMap(TagList tags, const std::vector<Color>& map) {
  Tag tag = nullptr;
  if (const int32_t s = FindOrAdd(tags, TAV_TAG_COLOR_MAP, TAV_FT_SHORT, &tag); s != 0) return s;
  const size_t n = map.size();
  std::vector<uint16_t> values(3 * n);
  for (size_t i = 0; i < n; ++i) {
    // Times 257 spreads 8 bits over the full 16: 255 becomes 65535 and 0x80 becomes 0x8080. The
    // high byte is the original value, so ColorMapOf gets the same colors back.
    values[i] = uint16_t(map[i].r * 257);
    values[n + i] = uint16_t(map[i].g * 257);
    values[2 * n + i] = uint16_t(map[i].b * 257);
  }
  // The count goes first, since a tag just added has no values and one found may hold a map of
  // another size.
  if (const int32_t s = TagSetCount(tag, int32_t(values.size())); s != 0) return s;
  return TagSetValues(tag, 0, TAV_FT_SHORT, int32_t(values.size()), values.data());
}

}  // namespace

// The fallback stands in whenever the value cannot be read, so callers cannot tell a missing tag
// from one that holds the fallback.
int32_t LongOf(TagList tags, int32_t id, int32_t fallback) {
  int32_t v = 0;
  return TagGetLong(TagListFind(tags, id), &v) == 0 ? v : fallback;
}

int32_t SetLong(TagList tags, int32_t id, int32_t value) {
  Tag tag = nullptr;
  if (const int32_t s = FindOrAdd(tags, id, TAV_FT_LONG, &tag); s != 0) return s;
  return TagSetLong(tag, value);
}

// The count passed is one more than the name's length, to take in the closing zero.
int32_t SetName(TagList tags, const std::string& name) {
  Tag tag = nullptr;
  if (const int32_t s = FindOrAdd(tags, TAV_TAG_FILE_NAME, TAV_FT_ASCII, &tag); s != 0) return s;
  // The name in the system's code page, as the program received it.
  return TagSetValues(tag, 0, TAV_FT_ASCII, int32_t(name.size() + 1), name.c_str());
}

// Missing tags get defaults instead of an error. A height or bytes per line left at 0 makes
// FillWanted return -1, which turns off the check for short data.
PageInfo InfoOfTags(TagList tags) {
  PageInfo info;
  info.width = LongOf(tags, TAV_TAG_IMAGE_WIDTH, 0);
  info.height = LongOf(tags, TAV_TAG_IMAGE_LENGTH, 0);
  info.bitsPerSample = LongOf(tags, TAV_TAG_BITS_PER_SAMPLE, 1);
  info.samplesPerPixel = LongOf(tags, TAV_TAG_SAMPLES_PER_PIXEL, 1);
  info.photometric = LongOf(tags, TAV_TAG_PHOTOMETRIC, TAV_PHOTOMETRIC_BLACK_IS_ZERO);
  info.planarConfig = LongOf(tags, TAV_TAG_PLANAR_CONFIG, 1);
  info.xResolution = DpiOf(tags, TAV_TAG_X_RESOLUTION);
  info.yResolution = DpiOf(tags, TAV_TAG_Y_RESOLUTION);
  info.xPosition = LongOf(tags, TAV_TAG_X_POSITION, 0);
  info.yPosition = LongOf(tags, TAV_TAG_Y_POSITION, 0);
  info.pcxVersion = LongOf(tags, TAV_TAG_PCX_VERSION, 5);
  info.bytesPerLine = LongOf(tags, TAV_TAG_BYTES_PER_LINE, 0);
  info.colorMap = ColorMapOf(tags);
  return info;
}

// Returns 0 or the code of the first failure; tags set before it keep their new values. The planar
// configuration follows from the number of samples, not from i.planarConfig, and bytesPerLine is
// not written.
int32_t SetPageTags(TagList tags, const PageInfo& i) {
  int32_t s = 0;
  const auto set = [&](int32_t id, int32_t v) {
    // Once a tag has failed, the remaining calls do nothing, so the first code survives.
    if (s == 0) s = SetLong(tags, id, v);
  };
  set(TAV_TAG_IMAGE_WIDTH, i.width);
  set(TAV_TAG_IMAGE_LENGTH, i.height);
  set(TAV_TAG_BITS_PER_SAMPLE, i.bitsPerSample);
  set(TAV_TAG_SAMPLES_PER_PIXEL, i.samplesPerPixel);
  set(TAV_TAG_PHOTOMETRIC, i.photometric);
  set(TAV_TAG_PLANAR_CONFIG, i.samplesPerPixel == 3 ? TAV_PLANAR_PCX_LINES : 1);
  set(TAV_TAG_X_POSITION, i.xPosition);
  set(TAV_TAG_Y_POSITION, i.yPosition);
  set(TAV_TAG_PCX_VERSION, i.pcxVersion);
  if (s == 0) s = SetDpi(tags, TAV_TAG_X_RESOLUTION, i.xResolution);
  if (s == 0) s = SetDpi(tags, TAV_TAG_Y_RESOLUTION, i.yResolution);
  // An empty map writes nothing, so a color map already in the list stays.
  if (s == 0 && !i.colorMap.empty()) s = SetColorMap(tags, i.colorMap);
  return s;
}

}  // namespace tavpcx::doc::internal
