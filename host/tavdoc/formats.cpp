// The formats the driver offers in a host's save dialogs, and where the
// driver was loaded from.
#include <tav/tavpcxn.h>

#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

#include "driver_link.h"

namespace tavpcx::doc {
namespace {
// Asks twice: with no buffer to learn the length, then with one to get the text. A length of 3
// makes a buffer of 4, for the closing zero, which the last resize drops. If either call fails the
// text is empty.
std::string FormatText(const link::Driver& d, int32_t item, int32_t f, int32_t s, int32_t c) {
  TavFormatText text{nullptr, 0, 0};
  if (d.FormatName(item, f, s, c, reinterpret_cast<TavHostValue>(&text)) != 0) return {};
  std::string out(size_t(text.length) + 1, '\0');
  text.text = out.data();
  text.size = int32_t(out.size());
  if (d.FormatName(item, f, s, c, reinterpret_cast<TavHostValue>(&text)) != 0) return {};
  out.resize(size_t(text.length));
  return out;
}
}  // namespace

std::vector<FormatChoice> Formats() {
  const link::Driver& d = link::TheDriver();
  std::vector<FormatChoice> out;
  uint16_t formats = 0;
  // An index of -1 leaves a level open: (-1, -1) counts formats, (f, -1) subformats and (f, s)
  // compressions. Counts start at 0, so one left unset gives an empty list.
  d.FormatCount(-1, -1, &formats);
  for (int32_t f = 0; f < formats; ++f) {
    FormatChoice choice;
    choice.name = FormatText(d, TAV_FMT_FORMAT_NAME, f, 0, 0);
    choice.pattern = FormatText(d, TAV_FMT_FORMAT_PATTERN, f, 0, 0);
    uint16_t subs = 0;
    d.FormatCount(f, -1, &subs);
    for (int32_t s = 0; s < subs; ++s) {
      FormatChoice::SubFormat sub;
      sub.name = FormatText(d, TAV_FMT_SUBFORMAT_NAME, f, s, 0);
      uint16_t comps = 0;
      d.FormatCount(f, s, &comps);
      for (int32_t c = 0; c < comps; ++c) {
        sub.compressions.push_back(FormatText(d, TAV_FMT_COMPRESSION_NAME, f, s, c));
      }
      choice.subFormats.push_back(std::move(sub));
    }
    out.push_back(std::move(choice));
  }
  return out;
}

// Loads the driver if need be, so it can throw.
std::string DriverPath() { return link::TheDriver().path; }

}  // namespace tavpcx::doc
