#include "page/page_open.h"

#include <algorithm>
#include <cstdlib>

#include "document/page_index.h"
#include "document/page_offsets.h"
#include "document/pcx_header.h"
#include "document/stream_bookkeeping.h"
#include "page/live_pages.h"
#include "page/page_ops.h"
#include "page/page_slots.h"
#include "platform/owned.h"
#include "platform/platform.h"

namespace tavpcx::page {

// The header layout and the stream bookkeeping are the document's.
using namespace document;

namespace {

// Colour-map entries a header implies: 1 << bits for one plane, none for three.
uint16_t ColorCountOf(const uint8_t* h) {
  const int32_t bits = GetBitsPerPixel(h);
  if (GetPlanes(h) != 1 || bits > 15) return 0;
  return uint16_t(1u << bits);
}

int32_t PhotometricOf(const uint8_t* h) {
  const int32_t bits = GetBitsPerPixel(h);
  const int32_t planes = GetPlanes(h);
  if (planes == 3) return TAV_PHOTOMETRIC_RGB;
  if (bits >= 4) return TAV_PHOTOMETRIC_PALETTE;
  // One- and two-bit images: a white first palette entry means 0 is white.
  const PaletteEntry first = GetPalette16Entry(h, 0);
  return first == PaletteEntry{255, 255, 255} ? TAV_PHOTOMETRIC_WHITE_IS_ZERO
                                              : TAV_PHOTOMETRIC_BLACK_IS_ZERO;
}

// Makes a tag, adds it to the page's list; the list owns it from then on.
int32_t AddTag(PcxPage* page, int32_t id, int32_t type, Tag* made) {
  Tag tag = TagCreate(id, type, 0);
  if (tag == nullptr) return TAV_E_NO_MEMORY;
  const int32_t status = TagListAdd(page->tags, tag);
  if (status != 0) {
    TagFree(tag);
    return status;
  }
  *made = tag;
  return 0;
}

int32_t AddValue(PcxPage* page, int32_t id, int32_t type, int32_t value, Tag* made = nullptr) {
  Tag tag = nullptr;
  const int32_t status = AddTag(page, id, type, &tag);
  if (status != 0) return status;
  TagSetLong(tag, value);
  if (made != nullptr) *made = tag;
  return 0;
}

int32_t AddRational(PcxPage* page, int32_t id, int32_t numerator) {
  Tag tag = nullptr;
  const int32_t status = AddTag(page, id, TAV_FT_RATIONAL, &tag);
  if (status != 0) return status;
  const uint32_t pair[2] = {uint32_t(numerator), 1};
  TagSetValues(tag, 0, TAV_FT_RATIONAL, 1, pair);
  return 0;
}

int32_t OwnOffset(PcxDoc* doc, int32_t pageNo, int32_t fallback) {
  const int32_t own = TagValueAt(doc->pageOffsetsTag, pageNo, 0);
  return own != 0 ? own : fallback;
}

// The stream's length, leaving the stream where it was.
int32_t StreamLength(PcxDoc* doc, int32_t cur) {
  const int32_t length = SeekTracked(doc, 0, platform::kOriginEnd);
  if (length != cur) SeekTracked(doc, cur, platform::kOriginBegin);
  return length;
}

// Raw end of a DCX page that starts at own: the next page boundary, or the
// stream's end for the last page. A boundary beyond the document's data (a
// damaged directory entry) does not stretch the page past the stream's end.
int32_t DcxPageEnd(PcxDoc* doc, int32_t own, int32_t cur) {
  const int32_t next = document::NextBoundary(doc, own);
  if (next == 0) return StreamLength(doc, cur);
  return doc->dataEnd > 0 ? std::min(next, doc->dataEnd) : next;
}

int32_t OpenForReading(PcxDoc* doc, PcxPage* page, int32_t pageNo, int32_t kind) {
  int32_t offset = 0;
  int32_t status = TagGetValues(doc->pageOffsetsTag, pageNo, TAV_FT_LONG, 1, &offset);
  if (status != 0) return status;
  if (kind != TAV_KIND_DCX) {
    page->dataStart = document::kPcxHeaderSize;
    page->dataEnd = doc->dataEnd;
    return 0;
  }
  // Offsets come from the file: one that leaves no room for a header within
  // the stream's 32-bit range is refused before any arithmetic on it, and so
  // is one inside the directory itself (the magic and the listed entries),
  // whose bytes are no page header; a zero slot lands there too.
  if (offset < 0) return TAV_E_SEEK_FAILED;
  if (offset > INT32_MAX - document::kPcxHeaderSize) return TAV_E_BAD_HEADER;
  if (int64_t(offset) < int64_t(TagCount(doc->pageOffsetsTag)) * 4) return TAV_E_BAD_HEADER;
  if (SeekTracked(doc, offset, platform::kOriginBegin) != offset) return TAV_E_SEEK_FAILED;
  // A header that cannot be read whole is no header.
  if (ReadExact(doc, doc->header, document::kPcxHeaderSize) != 0) return TAV_E_BAD_HEADER;
  page->dataStart = SeekTracked(doc, 0, platform::kOriginCurrent);
  if (page->dataStart < 0) return TAV_E_SEEK_FAILED;
  return ValidatePcxHeader(doc->header);
}

int32_t OpenForWriting(PcxDoc* doc, PcxPage* page, int32_t mode, int32_t* pageNo, int32_t entries,
                       int32_t kind) {
  // A replace moves the old page aside; it is put back when the new page
  // never receives data. Room is counted as after that deletion, and checked
  // before anything changes.
  const bool replaces = mode == TAV_PAGE_REPLACE && *pageNo < entries;
  page->replacedOffset = replaces ? TagValueAt(doc->pageOffsetsTag, *pageNo, -1) : -1;
  page->headerAt = -1;
  page->addsPage = kind != TAV_KIND_DCX && entries < 2 ? 1 : 0;
  const int32_t clamped = std::min(*pageNo, entries);
  if (clamped > doc->maxPages) return TAV_E_NO_ROOM;
  if (kind == TAV_KIND_DCX && entries - 1 - (replaces ? 1 : 0) >= doc->maxPages) {
    return TAV_E_NO_ROOM;
  }
  if (replaces) {
    const int32_t status = document::DeletePages(doc, *pageNo, *pageNo);
    if (status != 0) return status;
  }
  *pageNo = clamped;
  if (kind == TAV_KIND_DCX) {
    // The slot receives the page's offset when its header is first written.
    if (!document::InsertEntry(doc, *pageNo, 0)) {
      if (replaces) RestoreReplacedPage(doc, page, *pageNo);
      return TAV_E_NO_MEMORY;
    }
  }
  InitPageHeader(doc->header);
  return 0;
}

}  // namespace

int32_t DocumentKind(const PcxDoc* doc) {
  int32_t kind = 0;
  if (TagGetLong(doc->modeTag, &kind) != 0) return 0;
  return kind;
}

namespace {

// The page's tags from the document's header buffer.
int32_t BuildPageTags(PcxPage* page) {
  const uint8_t* h = page->header;
  const int32_t bits = GetBitsPerPixel(h);
  const int32_t planes = GetPlanes(h);
  const bool packed = bits * planes <= 8;
  page->colorCount = ColorCountOf(h);
  int32_t status = AddValue(page, TAV_TAG_BITS_PER_SAMPLE, TAV_FT_LONG,
                            packed ? bits * planes : bits, &page->bitsTag);
  if (status == 0) {
    status = AddValue(page, TAV_TAG_SAMPLES_PER_PIXEL, TAV_FT_LONG, packed ? 1 : planes);
  }
  if (status == 0) status = AddValue(page, TAV_TAG_X_POSITION, TAV_FT_LONG, GetXMin(h));
  if (status == 0) status = AddValue(page, TAV_TAG_Y_POSITION, TAV_FT_LONG, GetYMin(h));
  if (status == 0) {
    status = AddValue(page, TAV_TAG_IMAGE_WIDTH, TAV_FT_LONG, GetXMax(h) - GetXMin(h) + 1,
                      &page->widthTag);
  }
  if (status == 0) {
    status = AddValue(page, TAV_TAG_IMAGE_LENGTH, TAV_FT_LONG, GetYMax(h) - GetYMin(h) + 1,
                      &page->lengthTag);
  }
  if (status == 0) {
    status = AddValue(page, TAV_TAG_BYTES_PER_LINE, TAV_FT_LONG, GetBytesPerLine(h),
                      &page->bytesPerLineTag);
  }
  if (status == 0) {
    status = AddValue(page, TAV_TAG_COMPRESSION, TAV_FT_LONG, TAV_COMPRESSION_PCX_RLE);
  }
  if (status == 0) status = AddRational(page, TAV_TAG_X_RESOLUTION, GetHDpi(h));
  if (status == 0) status = AddRational(page, TAV_TAG_Y_RESOLUTION, GetVDpi(h));
  if (status == 0) status = AddValue(page, TAV_TAG_PCX_VERSION, TAV_FT_SHORT, GetVersion(h));
  if (status == 0) status = AddValue(page, TAV_TAG_PHOTOMETRIC, TAV_FT_SHORT, PhotometricOf(h));
  if (status == 0) {
    status =
        AddValue(page, TAV_TAG_PLANAR_CONFIG, TAV_FT_SHORT, planes == 1 ? 1 : TAV_PLANAR_PCX_LINES);
  }
  if (status == 0 && page->colorCount != 0) {
    status = AddTag(page, TAV_TAG_COLOR_MAP, TAV_FT_SHORT, &page->colorMapTag);
    if (status == 0) status = AddTag(page, TAV_TAG_PALETTE_AUX, TAV_FT_LONG, &page->paletteAuxTag);
  }
  return status;
}

// Sizes the colour map and, when reading, fills it from the palette.
int32_t LoadColorMap(PcxDoc* doc, PcxPage* page, int32_t flags) {
  if ((flags & TAV_PAGE_MODE_MASK) != 0) return TagSetCount(page->colorMapTag, 768);
  const uint8_t* h = page->header;
  platform::LocalOwned<uint8_t[]> palette;
  const uint8_t* source = h + kOffPalette16;
  int32_t count = kPalette16Size;
  int32_t status = 0;
  if (GetBitsPerPixel(h) == 8) {
    palette.reset(static_cast<uint8_t*>(platform::LocalAlloc(0, kTrailingPaletteDataSize)));
    if (!palette) return TAV_E_NO_MEMORY;
    int32_t end = doc->dataEnd;
    int32_t own = 0;
    if (DocumentKind(doc) == TAV_KIND_DCX) {
      const int32_t cur = doc->filePos;
      own = OwnOffset(doc, page->pageNo, cur);
      end = DcxPageEnd(doc, own, cur);
    }
    // The palette is the last 768 bytes of the page's own data. A page too
    // short to hold them has none (its colours would come from its own header
    // or from the page or directory before it): it reads as 256 grays.
    const int64_t at = int64_t(end) - kTrailingPaletteDataSize;
    if (at < int64_t(own) + document::kPcxHeaderSize) {
      for (int32_t i = 0; i < kTrailingPaletteEntries; ++i) {
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i);
      }
    } else if (!PlaceStream(doc, int32_t(at))) {
      status = TAV_E_SEEK_FAILED;
    } else {
      status = ReadExact(doc, palette.get(), kTrailingPaletteDataSize);
    }
    source = palette.get();
    count = kTrailingPaletteDataSize;
  }
  if (status == 0) status = TagSetCount(page->colorMapTag, count);
  if (status == 0) {
    // All reds, then all greens, then all blues; 8-bit components widened to
    // 16 bits so that 255 becomes 65535.
    const int32_t n = count / 3;
    uint16_t values[kTrailingPaletteDataSize];
    for (int32_t i = 0; i < n; ++i) {
      values[i] = uint16_t(source[3 * i] * 257);
      values[n + i] = uint16_t(source[3 * i + 1] * 257);
      values[2 * n + i] = uint16_t(source[3 * i + 2] * 257);
    }
    status = TagSetValues(page->colorMapTag, 0, TAV_FT_SHORT, count, values);
  }
  return status;
}

// Sets the page's data end.
void FindPageExtent(PcxDoc* doc, PcxPage* page, int32_t pageNo, int32_t kind) {
  const int32_t cur = SeekTracked(doc, 0, platform::kOriginCurrent);
  if (kind == TAV_KIND_DCX) {
    page->dataEnd = DcxPageEnd(doc, OwnOffset(doc, pageNo, cur), cur);
    return;
  }
  // A PCX file may end in a 256-colour palette behind the marker byte; the
  // data stop at the marker. A stream too short to hold one has none.
  const int32_t marker = SeekTracked(doc, -kTrailingPaletteSize, platform::kOriginEnd);
  uint8_t byte = 0;
  bool found = false;
  if (marker >= 0) found = ReadExact(doc, &byte, 1) == 0 && byte == kTrailingPaletteMarker;
  page->dataEnd = found ? marker : SeekTracked(doc, 0, platform::kOriginEnd);
  if (doc->filePos != cur) SeekTracked(doc, cur, platform::kOriginBegin);
}

// Replaces a resolution that is no fax resolution by one inferred from the width.
void InferResolution(PcxPage* page) {
  Tag xTag = TagListFind(page->tags, TAV_TAG_X_RESOLUTION);
  Tag yTag = TagListFind(page->tags, TAV_TAG_Y_RESOLUTION);
  uint32_t x[2] = {0, 0}, y[2] = {0, 0};
  TagGetValues(xTag, 0, TAV_FT_RATIONAL, 1, x);
  TagGetValues(yTag, 0, TAV_FT_RATIONAL, 1, y);
  struct Pair {
    uint32_t x, y;
  };
  // Resolutions of fax pages, kept as they are.
  constexpr Pair kFax[] = {{200, 200}, {204, 196}, {204, 198}, {100, 100}};
  for (const auto& f : kFax) {
    if (x[0] == f.x && x[1] == 1 && y[0] == f.y && y[1] == 1) return;
  }
  struct Row {
    int32_t width, dpi;
  };
  // Widths of A4/letter fax lines at the usual scanner resolutions.
  constexpr Row kWidths[] = {{1700, 200}, {2040, 240}, {2550, 300}, {3400, 400}, {5100, 600}};
  const uint8_t* h = page->header;
  const int32_t w = int16_t(GetXMax(h) - GetXMin(h) + 1);
  uint32_t xDpi = 300;
  for (const auto& r : kWidths) {
    if (std::abs(w - r.width) <= 32) {
      xDpi = uint32_t(r.dpi);
      break;
    }
  }
  uint32_t yDpi = xDpi;
  const int32_t l = int16_t(GetYMax(h) - GetYMin(h) + 1);
  // Standard-resolution fax pages have half as many lines.
  if (xDpi == 200 && (std::abs(l - 1100) < 110 || std::abs(l - 1400) < 140)) yDpi = 100;
  const uint32_t nx[2] = {xDpi, 1}, ny[2] = {yDpi, 1};
  TagSetValues(xTag, 0, TAV_FT_RATIONAL, 1, nx);
  TagSetValues(yTag, 0, TAV_FT_RATIONAL, 1, ny);
}

}  // namespace

int32_t ReleasePage(PcxPage* page) {
  page::UnregisterPage(page);
  if (page->next != page || page->prev != page) {
    page->prev->next = page->next;
    page->next->prev = page->prev;
  }
  if (page->tags != nullptr) TagListFree(page->tags);
  platform::LocalFree(page);
  return 0;
}

int32_t OpenPage(PcxDoc* doc, PcxPage** out, int32_t pageNo, int32_t flags) {
  const int32_t kind = page::DocumentKind(doc);
  if (kind == TAV_KIND_PCX && pageNo > 1) return TAV_E_PAGE_NUMBER;
  // Pages belong to an open document.
  if (doc->header == nullptr || doc->stream < 0) return document::Fail(doc, TAV_E_INVALID_HANDLE);
  const int32_t mode = flags & TAV_PAGE_MODE_MASK;
  // Only reading, inserting and replacing are known; other modes would write
  // a page over another page's directory entry.
  if (mode > TAV_PAGE_REPLACE) return document::Fail(doc, TAV_E_NO_ROOM);
  if (mode != TAV_PAGE_READ && pageNo < 1) {
    // A PCX document has one page whatever its number; a DCX page number
    // below 1 would reach the directory's placeholder entry.
    if (kind == TAV_KIND_DCX) return document::Fail(doc, TAV_E_NO_ROOM);
    pageNo = 1;
  }

  auto* page = static_cast<PcxPage*>(platform::LocalAlloc(platform::kMemZeroInit, sizeof(PcxPage)));
  if (page == nullptr) return document::Fail(doc, TAV_E_NO_MEMORY);
  page->next = page->prev = page;
  page->doc = doc;
  page->header = doc->header;
  page->flags = flags;
  doc->pageMode = flags;
  int32_t status = TagListNew(&page->tags);
  if (status != 0) page->tags = nullptr;
  const int32_t entries = document::TagCount(doc->pageOffsetsTag);
  bool slotOpened = false;
  if (status == 0) {
    status = mode == TAV_PAGE_READ ? page::OpenForReading(doc, page, pageNo, kind)
                                   : page::OpenForWriting(doc, page, mode, &pageNo, entries, kind);
    slotOpened = mode != TAV_PAGE_READ && status == 0;
  }
  page->pageNo = pageNo;
  if (status == 0) status = page::BuildPageTags(page);
  if (status == 0 && page->colorCount != 0) status = page::LoadColorMap(doc, page, flags);
  if (status != 0) {
    // A page that failed to open leaves the page list as it found it.
    if (slotOpened) page::DropUnwrittenPage(doc, page);
    page::ReleasePage(page);
    return document::Fail(doc, status);
  }
  page::FindPageExtent(doc, page, pageNo, kind);
  if ((flags & TAV_PAGE_KEEP_RESOLUTION) == 0) page::InferResolution(page);
  if (mode == TAV_PAGE_READ) {
    for (int32_t i = TagListCount(page->tags) - 1; i >= 0; --i) {
      Tag tag = TagListGetAt(page->tags, i);
      uint32_t word = 0;
      TagGetFlags(tag, &word);
      TagSetFlags(tag, word & ~uint32_t(TAV_TAGF_CLEARED_ON_READ));
    }
  }
  page->readPos = page->dataStart;
  // Newest first.
  page->next = doc->pages.next;
  page->prev = &doc->pages;
  doc->pages.next->prev = page;
  doc->pages.next = page;
  page::RegisterPage(page);
  *out = page;
  return 0;
}

}  // namespace tavpcx::page
