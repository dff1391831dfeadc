// Packing a DCX document's pages down over the space of deleted ones.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include "document/pcx_doc.h"
#include "platform/owned.h"

namespace tavpcx::document {

// The 1024-byte buffer that moves go through, made at the first move of a
// compaction and released when the compaction ends.
class MoveBuffer {
 public:
  MoveBuffer() = default;
  uint8_t* Get();
  void Release();

  static constexpr int32_t kSize = 1024;

 private:
  platform::LocalOwned<uint8_t[]> bytes_;
};

// How far a move got: the bytes that reached the destination, and the
// length of the chunk whose write then failed (some of its bytes may have
// reached the destination; the chunk is still in the buffer).
struct MoveProgress {
  int32_t copied = 0;
  int32_t failedChunk = 0;
};

// Copies length bytes from src to dst (dst <= src) front to back; progress,
// when given, says how far a failed move got.
int32_t MoveBlock(PcxDoc* doc, MoveBuffer& buffer, int32_t dst, int32_t src, int32_t length,
                  MoveProgress* progress = nullptr);

// Moves the live pages down over the deleted ones, cuts the stream after the
// last page and rewrites the directory (also after a failed move, with the
// offsets moved so far). Without deletions it only drops the empty entries.
// 0, else the first failure: of a move or the cut, or of the directory's write.
int32_t CompactDocument(PcxDoc* doc);

// The close's last update of a DCX document that was written to: the
// compaction, and the directory written once, by the compaction when it ran,
// else here. 0, or the first failure.
int32_t FinishDcxDocument(PcxDoc* doc);

}  // namespace tavpcx::document
