#include "document/stream_bookkeeping.h"

#include <algorithm>

#include "document/byte_order.h"
#include "io/io_table.h"
#include "platform/owned.h"
#include "platform/platform.h"

namespace tavpcx::document {
namespace {

// Advances the tracked position; past the int32 range the position is unknown.
void Advance(PcxDoc* doc, int32_t count) {
  if (doc->filePos < 0) return;
  const int64_t pos = int64_t(doc->filePos) + count;
  doc->filePos = pos > INT32_MAX ? -1 : int32_t(pos);
}

}  // namespace

int32_t SeekTracked(PcxDoc* doc, int32_t offset, int32_t origin) {
  doc->filePos = io::IoSeek(doc->io, doc->stream, offset, origin);
  return doc->filePos;
}

bool PlaceStream(PcxDoc* doc, int32_t offset) {
  if (doc->filePos != offset) SeekTracked(doc, offset, platform::kOriginBegin);
  return doc->filePos == offset;
}

int32_t ReadExact(PcxDoc* doc, void* buffer, int32_t count) {
  const int32_t got = io::IoRead(doc->io, doc->stream, buffer, count);
  if (got < 0) {
    doc->filePos = -1;
    return got;
  }
  Advance(doc, count);
  return got == count ? 0 : TAV_E_SHORT_READ;
}

int32_t WriteBytes(PcxDoc* doc, const void* buffer, int32_t count) {
  const int32_t result = io::IoWrite(doc->io, doc->stream, buffer, count);
  if (result >= 0) {
    Advance(doc, count);
  } else {
    doc->filePos = -1;
  }
  if (doc->filePos > doc->dataEnd) doc->dataEnd = doc->filePos;
  return result;
}

int32_t CutStream(PcxDoc* doc) {
  const int32_t result = io::IoWrite(doc->io, doc->stream, nullptr, 0);
  if (result < 0) {
    doc->filePos = -1;
    return result;
  }
  doc->dataEnd = doc->filePos;
  return 0;
}

void ForgetPosition(PcxDoc* doc) { doc->filePos = -1; }

void StartEmptyStream(PcxDoc* doc) { doc->dataEnd = 0; }

int32_t MeasureStream(PcxDoc* doc) {
  const int32_t length = SeekTracked(doc, 0, platform::kOriginEnd);
  if (length >= 0) doc->dataEnd = length;
  return length;
}

void CoverClosedPage(PcxDoc* doc, int32_t at) {
  doc->dataEnd = std::max({doc->dataEnd, doc->filePos, at});
}

bool DirectoryRewritten(const PcxDoc* doc) { return doc->directoryRewritten != 0; }

uint32_t DirectorySize(int32_t maxPages) {
  if (maxPages < 1 || (int64_t(maxPages) + 1) * 4 > 0xFFFF) return 0;
  return uint32_t(maxPages + 1) * 4;
}

int32_t WriteDcxDirectory(PcxDoc* doc, DirectoryWrite why) {
  if (why == DirectoryWrite::kPage) doc->directoryRewritten = 1;
  if (why == DirectoryWrite::kClose) doc->directoryRewritten = 0;
  // The size is a 16-bit quantity of the format. Capacities that do not fit
  // are refused where documents are created; here as well, before any I/O,
  // since a size cut to 16 bits would write a directory shorter than the one
  // the pages were laid out after.
  const uint32_t size = DirectorySize(doc->maxPages);
  if (size == 0) return TAV_E_NO_ROOM;
  if (doc->filePos != 0 && SeekTracked(doc, 0, platform::kOriginBegin) != 0) {
    return TAV_E_SEEK_FAILED;
  }
  const platform::LocalOwned<uint8_t[]> owned(
      static_cast<uint8_t*>(platform::LocalAlloc(platform::kMemZeroInit, size)));
  uint8_t* block = owned.get();
  if (block == nullptr) return TAV_E_NO_MEMORY;
  StoreLe32(block, kDcxMagic);
  const uint32_t slots = size / 4;  // magic + maxPages entries
  const uint32_t count = uint32_t(std::max(TagCount(doc->pageOffsetsTag), 0));
  // An entry of 0 is a slot whose page has no header in the stream yet (a
  // page being inserted): it is left out, since in the stream a 0 ends the
  // list and would hide every page behind the slot until the page's close.
  uint32_t slot = 1;
  ForEachValue(doc->pageOffsetsTag, 1, int32_t(std::min(count, slots)),
               [&](int32_t, int32_t entry) {
                 if (entry != 0) StoreLe32(block + 4 * slot++, uint32_t(entry));
                 return slot < slots;
               });
  return WriteBytes(doc, block, int32_t(size));
}

}  // namespace tavpcx::document
