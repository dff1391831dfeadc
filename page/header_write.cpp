#include "page/header_write.h"

#include <algorithm>

#include "document/pcx_header.h"
#include "document/stream_bookkeeping.h"
#include "page/page_open.h"
#include "page/page_slots.h"
#include "page/page_tags.h"
#include "platform/platform.h"

namespace tavpcx::page {

// The header layout and the stream bookkeeping are the document's.
using namespace document;

namespace {

// The window edges of a PCX header are signed 16-bit; -32768 is kept out so
// that every edge also has a negation.
constexpr int64_t kEdgeMin = -32767;
constexpr int64_t kEdgeMax = 32767;

bool InEdgeRange(int64_t v) { return v >= kEdgeMin && v <= kEdgeMax; }

// The high byte of a 16-bit colour component.
uint8_t HighByte(uint16_t v) { return uint8_t(v >> 8); }

// palette16 of the header: black and white for a one-bit page, else the
// high bytes of the first 16 ColorMap entries.
void SetHeaderPalette(PcxPage* page) {
  uint8_t* h = page->header;
  if (GetBitsPerPixel(h) == 1 && GetPlanes(h) == 1) {
    // Readers take a one-bit image as black on white from these two entries.
    SetPalette16Entry(h, 0, PaletteEntry{0, 0, 0});
    SetPalette16Entry(h, 1, PaletteEntry{255, 255, 255});
    return;
  }
  int32_t count = 0;
  if (page->colorMapTag == nullptr || TagGetCount(page->colorMapTag, &count) != 0) return;
  const int32_t n = uint16_t(count) / 3;
  for (int32_t i = 0; i < n && i < kPalette16Entries; ++i) {
    uint16_t r = 0, g = 0, b = 0;
    TagGetValues(page->colorMapTag, i, TAV_FT_SHORT, 1, &r);
    TagGetValues(page->colorMapTag, n + i, TAV_FT_SHORT, 1, &g);
    TagGetValues(page->colorMapTag, 2 * n + i, TAV_FT_SHORT, 1, &b);
    SetPalette16Entry(h, i, PaletteEntry{HighByte(r), HighByte(g), HighByte(b)});
  }
}

}  // namespace

int32_t LineLength(int32_t span, int32_t bits) {
  // 32-bit wrap-around as the format's writers compute it, without the
  // undefined behaviour of signed overflow; the shift is arithmetic.
  const auto bitsPlus = int32_t(uint32_t(span) * uint32_t(bits) + 8u);
  return ((bitsPlus >> 3) + 1) & ~int32_t(1);
}

int32_t HeaderFromTags(PcxPage* page) {
  uint8_t* h = page->header;
  TagList tags = page->tags;
  int32_t v = 0;
  if (ReadTagLong(tags, TAV_TAG_BITS_PER_SAMPLE, &v)) SetBitsPerPixel(h, v);
  if (ReadTagLong(tags, TAV_TAG_SAMPLES_PER_PIXEL, &v)) SetPlanes(h, v);
  if (ReadTagLong(tags, TAV_TAG_X_POSITION, &v)) {
    if (!InEdgeRange(v)) return TAV_E_X_RANGE;
    SetXMin(h, v);
  }
  if (ReadTagLong(tags, TAV_TAG_Y_POSITION, &v)) {
    if (!InEdgeRange(v)) return TAV_E_Y_RANGE;
    SetYMin(h, v);
  }
  if (ReadTagLong(tags, TAV_TAG_IMAGE_WIDTH, &v)) {
    const int64_t right = int64_t(GetXMin(h)) + v;
    if (!InEdgeRange(right)) return TAV_E_X_RANGE;
    SetXMax(h, int32_t(right));
  }
  // Without a readable width the line length follows the window the header
  // already holds.
  SetBytesPerLine(h, LineLength(GetXMax(h) - GetXMin(h), GetBitsPerPixel(h)));
  if (ReadTagLong(tags, TAV_TAG_IMAGE_LENGTH, &v)) {
    const int64_t bottom = int64_t(GetYMin(h)) + v;
    if (!InEdgeRange(bottom)) return TAV_E_Y_RANGE;
    SetYMax(h, int32_t(bottom));
  }
  uint32_t dpi = 0;
  if (ReadTagNumerator(tags, TAV_TAG_X_RESOLUTION, &dpi)) SetHDpi(h, int32_t(dpi));
  if (ReadTagNumerator(tags, TAV_TAG_Y_RESOLUTION, &dpi)) SetVDpi(h, int32_t(dpi));
  if (ReadTagLong(tags, TAV_TAG_PCX_VERSION, &v)) SetVersion(h, v);
  return 0;
}

int32_t WritePageHeader(PcxDoc* doc, PcxPage* page) {
  // The page's own state says whether its header is in the stream yet, so a
  // page never gets a second header appended.
  const bool first = page->dataStart == 0;
  const int32_t saved = SeekTracked(doc, 0, platform::kOriginCurrent);
  const bool dcx = DocumentKind(doc) == TAV_KIND_DCX;
  int32_t entry = -1;
  int32_t directory = 0;
  if (dcx) {
    entry = ResolvePageEntry(doc, page);
    // An entry that is no longer there must not be written over another
    // page's entry.
    if (entry < 1) return TAV_E_NO_ROOM;
    // From now on the close compacts, whatever the latest page open was. The
    // rewrite at close lists the page only behind its final header, so that
    // a process killed between the two writes never leaves a listed page
    // with its provisional header.
    if (first) directory = document::WriteDcxDirectory(doc, document::DirectoryWrite::kPage);
  }
  // Where the header goes; a header is never written where the stream could
  // not be placed, since that could be another page's bytes.
  int32_t at = 0;
  if (dcx && first) {
    at = SeekTracked(doc, 0, platform::kOriginEnd);
    if (at < 0) return TAV_E_SEEK_FAILED;
  } else {
    if (dcx) at = document::TagValueAt(doc->pageOffsetsTag, entry, -1);
    if (at < 0 || !document::PlaceStream(doc, at)) return TAV_E_SEEK_FAILED;
  }
  SetHeaderPalette(page);
  if (first) page->headerAt = at;
  const int32_t written = document::WriteBytes(doc, doc->header, document::kPcxHeaderSize);
  if (written < 0) {
    // Some of the header's bytes may be in the stream: the page is given up.
    if (first) page->writeFailure = written;
    return written;
  }
  // Recorded once the header is there: a failed first header leaves the
  // entry as it was for the close to take back.
  if (first) document::SetEntry(doc, dcx ? entry : 1, at);
  if (dcx && !first) directory = document::WriteDcxDirectory(doc, document::DirectoryWrite::kPage);
  // After a rewrite the stream goes back to the end of what the page wrote;
  // after a first header it stays right behind it, where the data follow.
  if (!first) {
    const int32_t cur = SeekTracked(doc, 0, platform::kOriginCurrent);
    if (cur < saved) SeekTracked(doc, saved, platform::kOriginBegin);
  }
  // The rewrite at close is what lists the page in the stream's directory:
  // its failure is the close's failure. Before the first header the entry is
  // still 0, and the close writes the directory again.
  if (!first && directory != 0) return directory;
  return written;
}

}  // namespace tavpcx::page
