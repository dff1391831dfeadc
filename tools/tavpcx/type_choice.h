// What a new page becomes: its type for the document that takes it, its
// resolution, and a note on standard error for every conversion that loses
// information.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tav/tavdoc.hpp>

#include "convert.h"
#include "imageio/image_io.h"

namespace tavpcx::tool {

struct Resolution {
  int32_t x = 0, y = 0;  // dots per inch; 0 for none
  bool Known() const { return x > 0 && y > 0; }
};

// "200", "204,196" or "204x196", each from 1 to 32767; nullopt otherwise.
std::optional<Resolution> ParseResolution(const std::string& text);
// The same for --dpi ("" is unknown), and --threshold: UsageError in the
// user's words for anything else.
Resolution ResolutionOption(const std::string& text);
int32_t ThresholdOption(const std::string& text);

// The resolution the driver guesses for a page of this size when its header
// gives none it takes for a fax: a width within 32 pixels of 1700 (the 1728 of
// a fax) is 200 dpi, with 100 dpi lengthwise for the lengths of standard-mode
// pages (991 to 1209 and 1261 to 1539 lines); 2040 is 240 dpi, 2550 300, 3400
// 400 and 5100 600. Unknown (0, 0) for any other width.
Resolution FaxResolution(int32_t width, int32_t height);
// The widths above, for --help.
extern const char* const kFaxWidthsHelp;

struct PageChoice {
  PageType type = PageType::Auto;
  Resolution dpi;           // known: replaces the inputs' own
  int32_t threshold = 128;  // binary from gray or colour: white from this level up
  bool quiet = false;       // no notes
};

// What a page type does, for --help and formats.
extern const char* const kPageTypesHelp;

// The losses that reading a file makes and its raster no longer shows,
// found in the file's header: transparency flattened onto white, samples of
// more than 8 bits scaled to 8. Notes them.
void NoteReadingLosses(std::span<const uint8_t> file, const PageChoice& choice);

// The conversion of a new page for a document of the kind, its notes said
// once on standard error (not with quiet). Auto keeps what the document can
// hold without loss: bilevel stays binary; a PCX file takes gray as gray and
// up to 256 colours as palette, a DCX page (which has no room for the
// 256-entry palette of 8-bit pages) takes anything but bilevel as rgb.
Conversion ConversionFor(const PageChoice& choice, doc::DocKind target);

// True when a stored page of another document goes into the target as its
// stored bytes: nothing asked for a change and the target can hold it.
bool KeepsStored(const doc::StoredPage& page, const PageChoice& choice, doc::DocKind target);
}  // namespace tavpcx::tool
