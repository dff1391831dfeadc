/*
 * Turns the user's --dpi and --threshold texts into checked values, settles how a new page is
 * converted for its target document, and reports lost information on standard error. Notes come by
 * two paths that meet in Say: NoteReadingLosses finds alpha and deep samples in the raw bytes of
 * an input, while the callback that ConversionFor puts into its result reports what the conversion
 * itself loses. The process-wide flags in said keep each note to one appearance however many pages
 * or threads meet it. The header readers only look for losses: on short or unknown data they stop
 * and report what they have found so far.
 */
#include "type_choice.h"

#include <fmt/core.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "page_list.h"

namespace tavpcx::tool {
namespace {

// Each note is said once in a run, whichever thread meets it first.
enum Note { kAutoRgb, kAlpha, kDeep, kThreshold, kToGray, kNoteCount };
std::atomic<bool> said[kNoteCount];

// The quiet test comes first, so a quiet call does not use up the note. The exchange then sets the
// flag and reads its old value in one step, so of two threads arriving together just one prints.
void Say(Note note, const PageChoice& choice) {
  if (choice.quiet || said[note].exchange(true)) return;
  std::string text;
  switch (note) {
    case kAutoRgb:
      text =
          "a DCX page cannot hold 8-bit gray or palette pixels: such pages are stored as rgb, "
          "without loss (--type binary makes them binary)";
      break;
    case kAlpha: text = "transparency flattened onto white"; break;
    case kDeep: text = "16-bit samples scaled to 8 bits"; break;
    case kThreshold:
      text = fmt::format(
          "gray and colour made binary by a threshold: levels from {} up are white "
          "(--threshold N sets it)",
          choice.threshold);
      break;
    case kToGray: text = "colour converted to gray"; break;
    case kNoteCount: return;
  }
  // Flushed first so that, where both streams go to the same place, the note lands after the
  // output already written.
  std::fflush(stdout);
  fmt::print(stderr, "tavpcx: note: {}\n", text);
}

// Reads digits from at and leaves at on the first character that is not one, which lets
// ParseResolution go on from there. No digits, or a value of 0, fails.
bool ParseDpi(const std::string& text, size_t& at, int32_t& value) {
  const size_t start = at;
  int64_t v = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    v = v * 10 + (text[at++] - '0');
    // Tested after each digit, so v stays far from overflow however long the text is.
    if (v > 32767) return false;
  }
  value = int32_t(v);
  return at > start && v >= 1;
}

// ---- The headers of the files read ------------------------------------------

uint32_t Be32(std::span<const uint8_t> b, size_t at) {
  // The caller makes sure that four bytes exist from at on.
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct Losses {
  bool alpha = false, deep = false;
};

// The fixed offsets count from the file's start: 8 bytes of signature, 8 of chunk length and type,
// 8 of width and height, so bit depth is at 24 and colour type at 25. Colour types 4 and 6 carry
// an alpha channel.
Losses PngLosses(std::span<const uint8_t> b) {
  Losses l;
  if (b.size() < 33) return l;
  l.deep = b[24] == 16;
  l.alpha = b[25] == 4 || b[25] == 6;
  // A tRNS chunk comes before the first IDAT.
  for (size_t at = 8; at + 8 <= b.size();) {
    const uint32_t length = Be32(b, at);
    const std::string type(b.begin() + long(at) + 4, b.begin() + long(at) + 8);
    if (type == "tRNS") l.alpha = true;
    // Comparing with what is left, rather than adding to at, avoids overflow; the loop condition
    // keeps the subtraction from going below zero.
    if (type == "IDAT" || type == "IEND" || length > b.size() - at - 8) break;
    // Length, type and CRC take 12 bytes besides the data: the 13-byte header chunk at 8 leads to
    // 33.
    at += 12 + size_t(length);
  }
  return l;
}

// Only the gray and colour kinds, P2, P3, P5 and P6, have a maxval; bitmaps return without a loss.
Losses PnmLosses(std::span<const uint8_t> b) {
  Losses l;
  if (b.size() < 2 || b[0] != 'P' || (b[1] != '2' && b[1] != '3' && b[1] != '5' && b[1] != '6')) {
    return l;
  }
  // Width, height, maxval, with whitespace and comments between them.
  size_t at = 2;
  uint64_t fields[3] = {};
  for (uint64_t& field : fields) {
    for (;;) {
      while (at < b.size() && std::isspace(b[at])) ++at;
      if (at < b.size() && b[at] == '#') {
        while (at < b.size() && b[at] != '\n') ++at;
        continue;
      }
      break;
    }
    // The bound keeps a long run of digits from overflowing the field.
    while (at < b.size() && std::isdigit(b[at]) && field < 100000000) {
      field = field * 10 + (b[at++] - '0');
    }
  }
  l.deep = fields[2] > 255;
  return l;
}

Losses TiffLosses(std::span<const uint8_t> b) {
  Losses l;
  if (b.size() < 8) return l;
  const bool big = b[0] == 'M';
  // Reads in the file's byte order and gives 0 past the end, so a truncated file yields tags that
  // match nothing and a next offset of 0, which ends the walk.
  auto get = [&](size_t at, int size) -> uint32_t {
    if (at + size_t(size) > b.size()) return 0;
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) {
      v |= uint32_t(b[at + size_t(i)]) << (8 * (big ? size - 1 - i : i));
    }
    return v;
  };
  if (get(2, 2) != 42) return l;  // BigTIFF is not looked into
  uint32_t ifd = get(4, 4);
  for (int pages = 0; ifd != 0 && ifd < b.size() && pages < 10000; ++pages) {
    const uint32_t entries = get(ifd, 2);
    for (uint32_t e = 0; e < entries; ++e) {
      const size_t entry = ifd + 2 + 12 * size_t(e);
      const uint32_t tag = get(entry, 2), count = get(entry + 4, 4);
      if (tag == 338 && count > 0) l.alpha = true;  // ExtraSamples
      if (tag == 258 && count > 0) {                // BitsPerSample, the first value
        // Up to two 16-bit values fit in the entry's own four bytes; with three, as for RGB, those
        // bytes hold the offset of the values instead.
        const size_t at = count <= 2 ? entry + 8 : get(entry + 8, 4);
        l.deep = l.deep || get(at, 2) > 8;
      }
    }
    const uint32_t next = get(ifd + 2 + 12 * size_t(entries), 4);
    // Offsets must grow from one directory to the next, so a chain that points back to itself
    // cannot loop.
    if (next <= ifd) break;
    ifd = next;
  }
  return l;
}

}  // namespace

const char* const kFaxWidthsHelp =
    "a width within 32 pixels of 1700 (a fax's 1728) is 200 dpi, 100 dpi down for the "
    "lengths of standard-mode pages; of 2040, 240 dpi; 2550, 300; 3400, 400; 5100, 600";

const char* const kPageTypesHelp =
    "binary: 1 bit, black and white; gray and colour are made binary by a threshold "
    "(--threshold)\n"
    "gray: 8-bit gray levels; colour is converted to its luminance\n"
    "palette: 8 bits, up to 256 colours (PCX files only)\n"
    "rgb: 24-bit colour, every image without loss\n"
    "auto: binary for bilevel images; in a PCX file gray for gray, palette for up to 256 "
    "colours, else rgb; in a DCX document rgb for anything but bilevel";

// For "204x196" the first number stops at index 3, the separator is skipped, and the second must
// end exactly at the text's end. A single number serves both directions.
std::optional<Resolution> ParseResolution(const std::string& text) {
  Resolution r;
  size_t at = 0;
  if (!ParseDpi(text, at, r.x)) return std::nullopt;
  r.y = r.x;
  if (at < text.size()) {
    if (text[at] != ',' && text[at] != 'x' && text[at] != 'X') return std::nullopt;
    ++at;
    if (!ParseDpi(text, at, r.y) || at != text.size()) return std::nullopt;
  }
  return r;
}

Resolution ResolutionOption(const std::string& text) {
  if (text.empty()) return {};
  const std::optional<Resolution> r = ParseResolution(text);
  if (!r) {
    throw UsageError(
        "--dpi takes a number, or X,Y for different resolutions across and down "
        "(200, 204,196 or 204x196; 1 to 32767), not '" +
        text + "'");
  }
  return *r;
}

int32_t ThresholdOption(const std::string& text) {
  // At most three characters, all digits, so std::stoi cannot throw; anything else becomes 0 and
  // fails the range check below.
  bool ok = !text.empty() && text.size() <= 3;
  for (char c : text) ok = ok && std::isdigit(static_cast<unsigned char>(c));
  const int v = ok ? std::stoi(text) : 0;
  if (v < 1 || v > 255) {
    throw UsageError("--threshold takes a gray level from 1 to 255, not '" + text + "'");
  }
  return v;
}

Resolution FaxResolution(int32_t width, int32_t height) {
  static const int32_t kRows[][2] = {
      {1700, 200}, {2040, 240}, {2550, 300}, {3400, 400}, {5100, 600}};
  for (const auto& [w, dpi] : kRows) {
    // A width of 1728 is 28 from 1700 and matches; 1733 is 33 away and matches no row.
    if (std::abs(width - w) > 32) continue;
    const bool standard =
        dpi == 200 && (std::abs(height - 1100) < 110 || std::abs(height - 1400) < 140);
    return {dpi, standard ? 100 : dpi};
  }
  return {};
}

void NoteReadingLosses(std::span<const uint8_t> file, const PageChoice& choice) {
  imageio::FileFormat format;
  if (!imageio::DetectFormat(file, format)) return;
  Losses l;
  switch (format) {
    case imageio::FileFormat::Png: l = PngLosses(file); break;
    case imageio::FileFormat::Pnm: l = PnmLosses(file); break;
    case imageio::FileFormat::Tiff: l = TiffLosses(file); break;
    case imageio::FileFormat::Pdf: break;
  }
  if (l.alpha) Say(kAlpha, choice);
  if (l.deep) Say(kDeep, choice);
}

Conversion ConversionFor(const PageChoice& choice, doc::DocKind target) {
  Conversion c;
  c.type = choice.type;
  c.xdpi = choice.dpi.x;
  c.ydpi = choice.dpi.y;
  c.threshold = choice.threshold;
  c.forDcx = target == doc::DocKind::Dcx;
  // Holds its own copy of choice, so the callback stays valid after the caller's object is gone.
  c.note = [choice](Loss loss) {
    switch (loss) {
      case Loss::Threshold: Say(kThreshold, choice); break;
      case Loss::ToGray: Say(kToGray, choice); break;
      case Loss::AutoRgb: Say(kAutoRgb, choice); break;
    }
  };
  return c;
}

bool KeepsStored(const doc::StoredPage& page, const PageChoice& choice, doc::DocKind target) {
  // A resolution counts as asked for only when both directions are above 0.
  if (choice.type != PageType::Auto || choice.dpi.Known()) return false;
  // The 256 colours of an 8-bit page of a PCX file follow its data, where a
  // DCX page has none.
  return !(target == doc::DocKind::Dcx && page.from != doc::DocKind::Dcx &&
           page.info.bitsPerSample == 8 && page.info.samplesPerPixel == 1);
}

}  // namespace tavpcx::tool
