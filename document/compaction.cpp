#include "document/compaction.h"

#include <algorithm>

#include "document/page_offsets.h"
#include "document/stream_bookkeeping.h"
#include "io/stream_batch.h"
#include "platform/owned.h"
#include "platform/platform.h"

namespace tavpcx::document {

uint8_t* MoveBuffer::Get() {
  if (!bytes_) bytes_.reset(static_cast<uint8_t*>(platform::LocalAlloc(0, size_t(size_))));
  return bytes_.get();
}

int32_t MoveChunk(const PcxDoc* doc) {
  return io::IsBuiltInPlainFile(doc->io, doc->stream) ? MoveBuffer::kLargeSize : MoveBuffer::kSize;
}

void MoveBuffer::Release() { bytes_.reset(); }

int32_t MoveBlock(PcxDoc* doc, MoveBuffer& buffer, int32_t dst, int32_t src, int32_t length,
                  MoveProgress* progress) {
  MoveProgress ignored;
  MoveProgress& done = progress != nullptr ? *progress : ignored;
  done = MoveProgress{};
  if (length == 0) {
    buffer.Release();
    return 0;
  }
  if (dst == src) return 0;
  uint8_t* bytes = buffer.Get();
  if (bytes == nullptr) return TAV_E_NO_MEMORY;
  int32_t chunk = buffer.size();
  while (length > 0) {
    if (!PlaceStream(doc, src)) return TAV_E_SEEK_FAILED;
    chunk = std::min(chunk, length);
    int32_t status = ReadExact(doc, bytes, chunk);
    if (status != 0) return status;
    src += chunk;
    if (!PlaceStream(doc, dst)) return TAV_E_SEEK_FAILED;
    status = WriteBytes(doc, bytes, chunk);
    if (status != 0) {
      done.failedChunk = chunk;
      return status;
    }
    done.copied += chunk;
    dst += chunk;
    length -= chunk;
  }
  return 0;
}

namespace {

// One page boundary: a live page (its index in the page-offset tag) or a
// deleted one (its index in the deleted-offset tag, negated).
struct Boundary {
  int32_t offset;
  int32_t index;
};

// A page moved over its own old bytes is whole in neither place when its
// move fails part-way: its first bytes are at dst, and copying them there
// wrote over the start of its old place, where its entry still points. The
// copied bytes that cover the old place go back, last chunk first (each one
// read before anything is written over it), so that the page is whole again
// where it was. When that fails too, the page is lost.
void PutBack(PcxDoc* doc, MoveBuffer& buffer, int32_t dst, int32_t src, const MoveProgress& done) {
  // End of what may have been written over: a write that failed may have
  // stored some of its chunk, as a full disk does.
  const int64_t reached = int64_t(dst) + done.copied + done.failedChunk;
  if (reached <= src) return;  // only bytes of deleted pages were written over
  uint8_t* bytes = buffer.Get();
  if (bytes == nullptr) return;
  // The failed chunk's own old place, when the write reached into it, from
  // the buffer that still holds the chunk; it lies above every copy that the
  // loop below reads.
  if (reached > int64_t(src) + done.copied) {
    if (!PlaceStream(doc, src + done.copied) || WriteBytes(doc, bytes, done.failedChunk) != 0) {
      return;
    }
  }
  const int32_t damaged = std::min<int32_t>(done.copied, int32_t(reached - src));
  if (damaged <= 0) return;  // (a write of no bytes would cut the stream)
  const int32_t chunk = buffer.size();
  for (int32_t at = (damaged - 1) / chunk * chunk; at >= 0; at -= chunk) {
    const int32_t n = std::min(chunk, damaged - at);
    if (!PlaceStream(doc, dst + at) || ReadExact(doc, bytes, n) != 0) return;
    if (!PlaceStream(doc, src + at) || WriteBytes(doc, bytes, n) != 0) return;
  }
}

// Moves the live pages down over the deleted ones and cuts the stream after
// the last page; the deletions are then forgotten. *directoryDue is false
// only when the pages could not even be listed, so that nothing moved.
int32_t PackPages(PcxDoc* doc, bool* directoryDue) {
  *directoryDue = false;
  const int32_t live = std::max(TagCount(doc->pageOffsetsTag) - 1, 0);
  const int32_t gone = std::max(TagCount(doc->deletedOffsetsTag) - 1, 0);

  // Room for every entry; zero entries and unreadable ones are left out.
  const size_t capacity = size_t(live) + size_t(gone) + 1;
  platform::LocalOwned<Boundary[]> owned(
      static_cast<Boundary*>(platform::LocalAlloc(0, capacity * sizeof(Boundary))));
  Boundary* table = owned.get();
  if (table == nullptr) return TAV_E_NO_MEMORY;
  size_t count = 0;
  int32_t status = 0;
  {
    ForEachValue(doc->pageOffsetsTag, 1, live + 1, [&](int32_t i, int32_t v) {
      if (v > 0) table[count++] = {v, i};
      return true;
    });
    ForEachValue(doc->deletedOffsetsTag, 1, gone + 1, [&](int32_t j, int32_t v) {
      if (v > 0) table[count++] = {v, -j};
      return true;
    });
    // By offset; at an equal offset live pages first, so that they keep the bytes.
    std::sort(table, table + count, [](const Boundary& a, const Boundary& b) {
      if (a.offset != b.offset) return a.offset < b.offset;
      return a.index > b.index;
    });

    // Pages never move into the directory, whatever a hostile directory says.
    const int32_t directoryEnd = int32_t(DirectorySize(doc->maxPages));
    int32_t dst = count == 0 ? 0 : std::max(table[0].offset, directoryEnd);
    MoveBuffer buffer(MoveChunk(doc));
    for (size_t g = 0; g < count;) {
      // A group of entries sharing one offset, extending to the next offset.
      size_t end = g;
      bool hasLive = false;
      while (end < count && table[end].offset == table[g].offset) {
        hasLive |= table[end].index > 0;
        ++end;
      }
      const int32_t offset = table[g].offset;
      const int32_t next = end < count ? table[end].offset : doc->dataEnd;
      const int32_t length = std::max(std::min(next, doc->dataEnd) - offset, 0);
      if (hasLive && offset >= directoryEnd && length > 0) {
        MoveProgress done;
        status = MoveBlock(doc, buffer, dst, offset, length, &done);
        if (status != 0) {
          PutBack(doc, buffer, dst, offset, done);
          break;
        }
        for (size_t k = g; k < end; ++k) {
          if (table[k].index > 0) SetEntry(doc, table[k].index, dst);
        }
        dst += length;
      }
      g = end;
    }
    buffer.Release();
    if (status == 0 && count != 0) {
      if (!PlaceStream(doc, dst)) {
        status = TAV_E_SEEK_FAILED;
      } else {
        status = CutStream(doc);
      }
    }
  }
  owned.reset();  // given back before the directory's write makes its own block
  ForgetDeleted(doc);
  *directoryDue = true;
  return status;
}

}  // namespace

int32_t CompactDocument(PcxDoc* doc) {
  // Before the directory goes out at close, with or without deletions.
  DropEmptyEntries(doc);
  if (doc->deletedOffsetsTag == nullptr) return 0;
  bool packed = false;
  const int32_t status = PackPages(doc, &packed);
  if (!packed) return status;
  // Written also after a failed move, with the offsets moved so far.
  int32_t directory = WriteDcxDirectory(doc, DirectoryWrite::kClose);
  // Once pages have moved, the directory the stream still holds points into
  // them: a write that failed is tried once more, as a passing fault of the
  // stream would otherwise lose pages.
  if (directory != 0) directory = WriteDcxDirectory(doc, DirectoryWrite::kClose);
  return status != 0 ? status : directory;
}

int32_t FinishDcxDocument(PcxDoc* doc) {
  const bool deletions = doc->deletedOffsetsTag != nullptr;
  const int32_t status = CompactDocument(doc);
  // A compaction that ran has written the directory; it is written once.
  if (deletions) return status;
  return WriteDcxDirectory(doc, DirectoryWrite::kClose);
}

}  // namespace tavpcx::document
