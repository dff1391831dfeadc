// The format enumeration: counts, names and the tag pairs of a choice, read
// from a driver's table. The table is the driver's, so every count and text
// in it is bounded before use.
#include <cstring>
#include <string>

#include "format_text.h"
#include "tav/tavtiffn.h"

namespace tavpcx::host::tiff {
namespace {

// Caps a count from the driver's table at the slots given, so that an index below the result stays
// within them: a count of 40 with 16 slots gives 16.
uint32_t Used(uint32_t count, uint32_t slots) { return count < slots ? count : slots; }

// Writes status only on failure, so callers set it to 0 first. The upper limit is what
// HostFormatCount can hand out through its uint16_t. A null table passes with a count of 0,
// because Find then refuses every index before it touches the table.
bool FormatCountValid(int32_t formatCount, const FormatEntry* table, int32_t& status) {
  if (formatCount < 0 || formatCount > 0xFFFF) {
    status = TAV_TAG_E_RANGE;
    return false;
  }
  if (formatCount > 0 && table == nullptr) {
    status = TAV_TAG_E_NULL;
    return false;
  }
  return true;
}

// The entries a choice names, or null where an index is outside the table.
struct Choice {
  // Filled from the top down: a non-null compression means that the other two are set as well, and
  // AnswerTagPairs relies on this. The pointers lead into the driver's table and own nothing.
  const FormatEntry* format = nullptr;
  const SubFormatEntry* subFormat = nullptr;
  const CompressionEntry* compression = nullptr;
};

// Stops at the first index out of range and reports no error; each caller checks the level it
// needs. With format 0, subFormat 2 and compression -1 in a table that has them, format and
// subFormat are set and compression stays null.
Choice Find(const FormatEntry* table, int32_t formatCount, TavHostValue format,
            TavHostValue subFormat, TavHostValue compression) {
  Choice choice;
  if (format < 0 || format >= formatCount) return choice;
  choice.format = &table[format];
  if (subFormat < 0 || subFormat >= static_cast<TavHostValue>(Used(choice.format->subFormatCount,
                                                                   TAV_FORMAT_MAX_SUBFORMATS))) {
    return choice;
  }
  choice.subFormat = &choice.format->subFormats[subFormat];
  if (compression < 0 ||
      compression >= static_cast<TavHostValue>(
                         Used(choice.subFormat->compressionCount, TAV_FORMAT_MAX_COMPRESSIONS))) {
    return choice;
  }
  choice.compression = &choice.subFormat->compressions[compression];
  return choice;
}

// The description (part 0) or pattern (part 1) of a filter text, never read
// beyond its stated size.
std::string FilterPart(const FormatEntry& entry, int part) {
  const char* filter = entry.filter;
  if (filter == nullptr) return {};
  // A filterSize of 0 means that no size is stated; then the NULs alone end the two parts, and the
  // text must hold both.
  const bool bounded = entry.filterSize != 0;
  size_t at = 0;
  const auto end = [&](size_t from) {
    size_t stop = from;
    while ((!bounded || stop < entry.filterSize) && filter[stop] != '\0') ++stop;
    return stop;
  };
  size_t stop = end(at);
  // The pattern starts after the description's NUL. For "PCX", a NUL and "*.PCX" with a size of 9,
  // the first stop is 3, so the pattern runs from 4 to 9. With a size of 3 the description fills
  // it all and the pattern is empty.
  if (part == 1) {
    if (bounded && stop >= entry.filterSize) return {};  // no pattern within the size
    at = stop + 1;
    stop = end(at);
  }
  return std::string(filter + at, stop - at);
}

// A null name in the table becomes an empty one, which the caller then receives as length 0
// instead of an error.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// Needs a choice with all three levels set and a non-null output, both checked by
// GetFormatNameProcExW. A non-zero status from the callback is returned as it is, and output then
// keeps its old content.
int32_t AnswerTagPairs(const Choice& choice, TavHostValue format, TavHostValue subFormat,
                       TavHostValue compression, TavFormatTagFn callback,
                       TavFormatTagAnswer* output) {
  if (callback == nullptr) return TAV_TAG_E_NULL;
  TavFormatSelection selection{};
  selection.size = sizeof selection;
  // Find has already held format below formatCount, at most 0xFFFF, so the narrower type loses
  // nothing.
  selection.format = static_cast<int32_t>(format);
  selection.subFormat = static_cast<int32_t>(subFormat);
  selection.compression = static_cast<int32_t>(compression);
  selection.documentKind = choice.format->documentKind;
  selection.subFormatCode = choice.subFormat->code;
  selection.compressionCode = choice.compression->code;
  // The callback writes into an answer of ours, so that the host's record is
  // written only with an answer that makes sense.
  TavFormatTagAnswer answer{};
  const int32_t status = callback(&selection, 0, &answer);
  if (status != 0) return status;
  if (answer.count < 0 || answer.count > TAV_FORMAT_MAX_TAG_PAIRS) return TAV_TAG_E_RANGE;
  *output = answer;
  return 0;
}

}  // namespace
}  // namespace tavpcx::host::tiff

using namespace tavpcx::host::tiff;

extern "C" {

// The first -1 decides what is counted: format -1 counts the formats, subFormat -1 the subformats
// of one format, and otherwise the compressions of one subformat. The number is both returned and
// stored in count, which may be null; count is zeroed first, so an error leaves 0 there.
TAV_API int32_t TAV_CALL HostFormatCount(TavHostValue format, TavHostValue subFormat,
                                         uint16_t* count, int32_t formatCount,
                                         const FormatEntry* table) {
  if (count) *count = 0;
  int32_t status = 0;
  if (!FormatCountValid(formatCount, table, status)) return status;
  uint32_t number = 0;
  if (format == -1) {
    number = static_cast<uint32_t>(formatCount);
  } else {
    // No compression is asked for, so -1 makes Find stop at the subformat.
    const Choice choice = Find(table, formatCount, format, subFormat, -1);
    if (choice.format == nullptr) return TAV_TAG_E_RANGE;
    if (subFormat == -1) {
      number = Used(choice.format->subFormatCount, TAV_FORMAT_MAX_SUBFORMATS);
    } else if (choice.subFormat != nullptr) {
      number = Used(choice.subFormat->compressionCount, TAV_FORMAT_MAX_COMPRESSIONS);
    } else {
      return TAV_TAG_E_RANGE;
    }
  }
  if (count) *count = static_cast<uint16_t>(number);
  return static_cast<int32_t>(number);
}

// The item decides which levels must exist and what output points to: a TavFormatTagAnswer for
// TAV_FMT_TAG_PAIRS, a TavFormatText for the names and the pattern. A format's name can thus be
// fetched with subFormat and compression at -1. The callback matters for tag pairs only, and wide
// only for texts.
TAV_API int32_t TAV_CALL GetFormatNameProcExW(TavHostValue item, TavHostValue format,
                                              TavHostValue subFormat, TavHostValue compression,
                                              TavHostValue output, int32_t formatCount,
                                              const FormatEntry* table, TavFormatTagFn callback,
                                              int32_t wide) {
  int32_t status = 0;
  if (!FormatCountValid(formatCount, table, status)) return status;
  if (output == 0) return TAV_TAG_E_NULL;
  const Choice choice = Find(table, formatCount, format, subFormat, compression);
  std::string name;
  switch (item) {
    case TAV_FMT_FORMAT_NAME:
    case TAV_FMT_FORMAT_PATTERN:
      if (choice.format == nullptr) return TAV_TAG_E_RANGE;
      name = FilterPart(*choice.format, item == TAV_FMT_FORMAT_NAME ? 0 : 1);
      break;
    case TAV_FMT_SUBFORMAT_NAME:
      if (choice.subFormat == nullptr) return TAV_TAG_E_RANGE;
      name = Text(choice.subFormat->name);
      break;
    case TAV_FMT_COMPRESSION_NAME:
      if (choice.compression == nullptr) return TAV_TAG_E_RANGE;
      name = Text(choice.compression->name);
      break;
    case TAV_FMT_TAG_PAIRS:
      if (choice.compression == nullptr) return TAV_TAG_E_RANGE;
      return AnswerTagPairs(choice, format, subFormat, compression, callback,
                            reinterpret_cast<TavFormatTagAnswer*>(output));
    // An unknown item is refused before output is read as either type.
    default: return TAV_TAG_E_RANGE;
  }
  auto* text = reinterpret_cast<TavFormatText*>(output);
  return wide ? CopyWide(name, *text) : CopyNarrow(name, *text);
}

TAV_API int32_t TAV_CALL HostFormatName(TavHostValue item, TavHostValue format,
                                        TavHostValue subFormat, TavHostValue compression,
                                        TavHostValue output, int32_t formatCount,
                                        const FormatEntry* table, TavFormatTagFn callback) {
  // The final 0 selects narrow text; tag pairs are answered the same either way.
  return GetFormatNameProcExW(item, format, subFormat, compression, output, formatCount, table,
                              callback, 0);
}

}  // extern "C"
