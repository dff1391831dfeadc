// An open page of a document.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include "document/pcx_doc.h"

struct PcxPage : PageLink {
  PcxDoc* doc;             // the owning document
  int32_t dataEnd;         // stream offset one past the page's last data byte
  int32_t flags;           // the open flags, unchanged
  int32_t pageNo;          // index of the page's entry in the page-offsets tag
  int32_t readPos;         // stream offset of the next byte TavPcxPageRead delivers
  int32_t dataStart;       // stream offset of the first data byte (header + 128)
  uint16_t colorCount;     // colour-map entries the header implies
  uint8_t* header;         // the document's header buffer
  TagList tags;            // the page's own tag list
  Tag bitsTag;             // TAV_TAG_BITS_PER_SAMPLE
  Tag widthTag;            // TAV_TAG_IMAGE_WIDTH
  Tag lengthTag;           // TAV_TAG_IMAGE_LENGTH
  Tag paletteAuxTag;       // TAV_TAG_PALETTE_AUX, only with a colour map
  Tag colorMapTag;         // TAV_TAG_COLOR_MAP, only with a colour map
  Tag bytesPerLineTag;     // TAV_TAG_BYTES_PER_LINE
  int32_t replacedOffset;  // writing: offset of the page a replace moved aside, -1 when none
  int32_t headerAt;        // writing: where the page's first header went (or was to go), -1 before
  int32_t writeFailure;    // writing: the code of the first write that failed, 0 while none did
  int32_t addsPage;        // writing: 1 when the page is new to a PCX document that had none
  PcxPage* liveNext;       // the process's list of live pages (page/live_pages)
};
