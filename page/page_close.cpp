// Page close: a written page gets its final header, its entry in the page
// list and, in a PCX document, its trailing palette.
#include <algorithm>

#include "document/pcx_header.h"
#include "document/stream_bookkeeping.h"
#include "page/header_write.h"
#include "page/page_open.h"
#include "page/page_ops.h"
#include "page/page_slots.h"
#include "page/page_tags.h"
#include "platform/platform.h"

namespace tavpcx::page {

// The header layout and the stream bookkeeping are the document's.
using namespace document;

namespace {

// The largest palette a PCX reader uses: 256 entries behind the marker.
constexpr int32_t kMaxRampBits = 8;

// One write of the palette; a short or failed one ends it with its code.
int32_t PaletteWrite(PcxDoc* doc, const void* bytes, int32_t count) {
  const int32_t result = WriteBytes(doc, bytes, count);
  if (result == 0) return 0;
  return result < 0 ? result : TAV_E_WRITE_FAILED;
}

// Cuts the stream right behind the page's data; false, with the code
// recorded, when it cannot be cut there.
bool CutBehindData(PcxDoc* doc, PcxPage* page) {
  int32_t status = PlaceStream(doc, page->dataEnd) ? 0 : TAV_E_SEEK_FAILED;
  if (status == 0) status = CutStream(doc);
  if (status != 0) document::Fail(doc, status);
  return status == 0;
}

// Sets the header fields that come from the page's tags again, the window as
// the final (inclusive) one; the line length follows the new window.
void RefreshPageHeader(PcxPage* page) {
  uint8_t* h = page->header;
  int32_t bits = 0, samples = 0, width = 0, length = 0, v = 0;
  const bool haveBits = page->bitsTag != nullptr && TagGetLong(page->bitsTag, &bits) == 0;
  const bool haveSamples = ReadTagLong(page->tags, TAV_TAG_SAMPLES_PER_PIXEL, &samples);
  const bool haveWidth = page->widthTag != nullptr && TagGetLong(page->widthTag, &width) == 0;
  const bool haveLength = page->lengthTag != nullptr && TagGetLong(page->lengthTag, &length) == 0;
  if (haveBits) SetBitsPerPixel(h, bits);
  if (ReadTagLong(page->tags, TAV_TAG_X_POSITION, &v)) SetXMin(h, v);
  if (ReadTagLong(page->tags, TAV_TAG_Y_POSITION, &v)) SetYMin(h, v);
  // Edges in 32-bit wrap-around, as the tag values are taken.
  if (haveWidth) SetXMax(h, int32_t(uint32_t(GetXMin(h)) + uint32_t(width) - 1u));
  if (haveLength) SetYMax(h, int32_t(uint32_t(GetYMin(h)) + uint32_t(length) - 1u));
  SetBytesPerLine(h, LineLength(GetXMax(h) - GetXMin(h), haveBits ? bits : GetBitsPerPixel(h)));
  uint32_t dpi = 0;
  if (ReadTagNumerator(page->tags, TAV_TAG_X_RESOLUTION, &dpi)) SetHDpi(h, int32_t(dpi));
  if (ReadTagNumerator(page->tags, TAV_TAG_Y_RESOLUTION, &dpi)) SetVDpi(h, int32_t(dpi));
  if (haveSamples) SetPlanes(h, samples);
}

// Appends the marker and the palette at the stream's current position: a
// gray ramp for white-is-zero (falling) or black-is-zero (rising), else the ColorMap's
// entries. 0, or the code of the failing write or read, which is also
// recorded as the document's last error.
int32_t WriteTrailingPalette(PcxDoc* doc, PcxPage* page, int32_t photometric, int32_t bits) {
  int32_t status = PaletteWrite(doc, &kTrailingPaletteMarker, 1);
  if (photometric == TAV_PHOTOMETRIC_WHITE_IS_ZERO ||
      photometric == TAV_PHOTOMETRIC_BLACK_IS_ZERO) {
    // 2^bits entries; a depth the palette cannot hold (more than 8 bits, or a
    // value that is no depth at all) gets the full 256-entry ramp.
    const int32_t rampBits = bits >= 1 && bits <= kMaxRampBits ? bits : kMaxRampBits;
    const int32_t n = int32_t(1) << rampBits;
    for (int32_t i = 0; status == 0 && i < n; ++i) {
      const int32_t g = 255 * i / (n - 1);
      const auto value = uint8_t(photometric == TAV_PHOTOMETRIC_BLACK_IS_ZERO ? g : 255 - g);
      const uint8_t entry[3] = {value, value, value};
      status = PaletteWrite(doc, entry, 3);
    }
  } else if (status == 0) {
    int32_t count = 0;
    status =
        page->colorMapTag == nullptr ? TAV_E_TAG_MISSING : TagGetCount(page->colorMapTag, &count);
    const int32_t n = count / 3;
    for (int32_t i = 0; status == 0 && i < n; ++i) {
      uint16_t r = 0, g = 0, b = 0;
      status = TagGetValues(page->colorMapTag, i, TAV_FT_SHORT, 1, &r);
      if (status == 0) status = TagGetValues(page->colorMapTag, n + i, TAV_FT_SHORT, 1, &g);
      if (status == 0) status = TagGetValues(page->colorMapTag, 2 * n + i, TAV_FT_SHORT, 1, &b);
      const uint8_t entry[3] = {uint8_t(r >> 8), uint8_t(g >> 8), uint8_t(b >> 8)};
      if (status == 0) status = PaletteWrite(doc, entry, 3);
    }
  }
  if (status != 0) document::Fail(doc, status);
  return status;
}

}  // namespace

int32_t ClosePage(PcxPage* page) {
  if ((page->flags & TAV_PAGE_MODE_MASK) == TAV_PAGE_READ) return page::ReleasePage(page);
  PcxDoc* doc = page->doc;
  // A page whose data did not all reach the stream is not committed: no
  // palette, no final header, and the document gets back what it had.
  if (page->writeFailure != 0) {
    const int32_t failure = page->writeFailure;
    page::GiveUpFailedPage(doc, page);
    page::ReleasePage(page);
    return document::Fail(doc, failure);
  }
  // A page whose header never reached the stream leaves nothing behind: no
  // header over someone's palette, no orphan header, no entry of 0 that would
  // end the directory early, and a replaced page stays as it was.
  if (page->dataStart == 0) {
    page::DropUnwrittenPage(doc, page);
    return page::ReleasePage(page);
  }
  // A written page is always finished, even when its tags now describe the
  // provisional header: its palette and final line length are still due.
  page::RefreshPageHeader(page);
  const int32_t entry = page::ResolvePageEntry(doc, page);
  if (entry < 1) {
    // The host deleted the page while writing it: nothing is to be listed,
    // and its bytes go at compaction.
    return page::ReleasePage(page);
  }
  const int32_t off = page->dataStart - document::kPcxHeaderSize;
  int32_t status = document::SetEntry(doc, entry, off);
  if (status != 0) {
    page::ReleasePage(page);
    return document::Fail(doc, status);
  }
  const uint8_t* h = page->header;
  const bool pcx = page::DocumentKind(doc) == TAV_KIND_PCX;
  // A PCX image is rewritten in place: what the stream holds behind the new
  // data is the tail of the old image, which readers would take for data or
  // search for the palette. The stream ends where the new data end.
  const bool cut = pcx && page::CutBehindData(doc, page);
  if (pcx && document::GetPlanes(h) == 1 && document::GetBitsPerPixel(h) >= 4) {
    if (!cut && document::SeekTracked(doc, 0, platform::kOriginEnd) < 0) {
      // No palette where the stream's end is unknown; the header still goes.
      document::Fail(doc, TAV_E_SEEK_FAILED);
    } else {
      int32_t photometric = -1, bits = 0;
      Tag tag = TagListFind(page->tags, TAV_TAG_PHOTOMETRIC);
      if (tag != nullptr) TagGetLong(tag, &photometric);
      tag = TagListFind(page->tags, TAV_TAG_BITS_PER_SAMPLE);
      if (tag != nullptr) TagGetLong(tag, &bits);
      page::WriteTrailingPalette(doc, page, photometric, bits);
    }
  }
  status = page::WritePageHeader(doc, page);
  if (status < 0) {
    page::ReleasePage(page);
    return document::Fail(doc, status);
  }
  document::CoverClosedPage(doc, off);
  page::ReleasePage(page);
  return 0;
}

}  // namespace tavpcx::page
