// Packing a DCX document's pages down over the space of deleted ones.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include "document/pcx_doc.h"
#include "platform/owned.h"

namespace tavpcx::document {

// The buffer that moves go through, a chunk at a time, made at the first
// move of a compaction and released when the compaction ends. A host's own
// table (or a stream library) sees the moves in chunks of 1024 bytes; a plain
// file of the built-in table, where no one sees the calls, in chunks of
// kLargeSize, so that moving a large document costs a few system calls per
// megabyte instead of four per kilobyte.
class MoveBuffer {
 public:
  explicit MoveBuffer(int32_t size = kSize) : size_(size) {}
  uint8_t* Get();
  void Release();
  int32_t size() const { return size_; }

  static constexpr int32_t kSize = 1024;
  static constexpr int32_t kLargeSize = 1 << 20;

 private:
  int32_t size_;
  platform::LocalOwned<uint8_t[]> bytes_;
};

// The chunk of the document's moves: kLargeSize for a plain file of the
// built-in table, else kSize.
int32_t MoveChunk(const PcxDoc* doc);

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
