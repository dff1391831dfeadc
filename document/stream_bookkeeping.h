// The document's view of its stream: the tracked position, exact reads,
// tracked writes, and the DCX page directory.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include "document/page_offsets.h"
#include "document/pcx_doc.h"

namespace tavpcx::document {

constexpr uint32_t kDcxMagic = 0x3ADE68B1u;

// One seek, its result stored as the tracked position.
int32_t SeekTracked(PcxDoc* doc, int32_t offset, int32_t origin);
// Places the stream at offset, seeking only when the tracked position
// differs; false when the stream did not get there.
bool PlaceStream(PcxDoc* doc, int32_t offset);
// One read of count bytes: 0, TAV_E_SHORT_READ, or the stream's code.
int32_t ReadExact(PcxDoc* doc, void* buffer, int32_t count);
// One write at the current position: the write entry's result.
int32_t WriteBytes(PcxDoc* doc, const void* buffer, int32_t count);
// Cuts the stream at the tracked position (the table's write of 0 bytes);
// the document's data then end there. 0, or the write entry's code, which
// leaves the position unknown.
int32_t CutStream(PcxDoc* doc);
// The position is unknown from here on: the next placing seeks.
void ForgetPosition(PcxDoc* doc);

// The document's data end (PcxDoc.dataEnd) is kept here alone: writes raise
// it, a cut sets it, and these settle it at the open and at a page's close.
// A stream the document has just created holds no data yet.
void StartEmptyStream(PcxDoc* doc);
// Seeks to the stream's end, where an existing document's data end: the
// length, or the seek's negative result with nothing recorded.
int32_t MeasureStream(PcxDoc* doc);
// A closed page's bytes reach at least to the tracked position and to at,
// where its header went.
void CoverClosedPage(PcxDoc* doc, int32_t at);

// Why the directory is written. A page's write (its first header, or giving
// the page up) leaves a directory in the stream that no longer lists the
// deleted pages, so that from then on the close must compact; the close's
// write, after the compaction, makes the stream's directory the document's
// own again.
enum class DirectoryWrite { kCreate, kPage, kClose };
// Writes magic and page offsets at offset 0 as one block of (maxPages+1)*4
// bytes: the one place the DCX directory reaches the stream.
int32_t WriteDcxDirectory(PcxDoc* doc, DirectoryWrite why);
// True once a page's write has rewritten the directory since the open.
bool DirectoryRewritten(const PcxDoc* doc);

// Byte size of a directory of maxPages slots, or 0 when it does not fit the
// 16-bit size of the format.
uint32_t DirectorySize(int32_t maxPages);

}  // namespace tavpcx::document
