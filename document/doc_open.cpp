// Document open and close: PCX streams (one page) and DCX streams (a directory
// of page offsets), and creating a missing document of either kind.
#include "document/doc_open.h"

#include <algorithm>
#include <cstdint>

#include "document/compaction.h"
#include "document/page_offsets.h"
#include "document/pcx_header.h"
#include "document/stream_bookkeeping.h"
#include "io/doc_stream.h"
#include "platform/platform.h"

namespace tavpcx::document {
namespace {

// The DCX directory is read up to its first zero entry, and never beyond its
// slots: a full directory has no closing zero, and the next word is a page's.
constexpr int32_t kReadCapacity = 1024;
// A first page before offset 12 would overlap the magic and the closing zero.
constexpr uint32_t kFirstPageMinimum = 12;
// So a created document needs two slots: with one, its page would start at 8
// and no reader could list it.
constexpr int32_t kCreateMinimum = 2;

// A directory ends where the first page begins. Documents created with a
// smaller capacity have fewer than 1024 slots: the scan stops before the
// first page's bytes, and the capacity is what fits before them, so that a
// rewritten directory never covers a page.
int32_t ReadDirectory(PcxDoc* doc) {
  uint8_t word[4];
  if (ReadExact(doc, word, 4) != 0 || LoadLe32(word) < kFirstPageMinimum) return TAV_E_BAD_HEADER;
  uint32_t firstPage = UINT32_MAX;  // lowest offset listed so far
  int32_t i = 1;
  for (;; ++i) {
    const uint32_t value = LoadLe32(word);
    firstPage = std::min(firstPage, value);
    const auto entry = int32_t(value);
    int32_t status = SetEntry(doc, i, entry);
    if (status != 0) return status;
    if (i == kReadCapacity) break;
    // Slot i + 1 occupies bytes 4(i+1) .. 4(i+2).
    if (4 * (uint64_t(i) + 2) > firstPage) break;
    status = ReadExact(doc, word, 4);
    if (status != 0) return status;
    if (LoadLe32(word) == 0) break;
  }
  const uint32_t room = firstPage / 4 - 1;  // slots before the first page
  doc->maxPages = std::max(i, int32_t(std::min<uint32_t>(room, kReadCapacity)));
  TagSetLong(TagListFind(doc->tags, TAV_TAG_PAGE_CAPACITY), doc->maxPages);
  TagSetLong(doc->modeTag, TAV_KIND_DCX);
  return 0;
}

int32_t ReadPcxHeader(PcxDoc* doc) {
  if (SeekTracked(doc, 0, platform::kOriginBegin) != 0) return TAV_E_SEEK_FAILED;
  if (ReadExact(doc, doc->header, kPcxHeaderSize) != 0) return TAV_E_BAD_HEADER;
  int32_t status = ValidatePcxHeader(doc->header);
  if (status != 0) return status;
  status = SetEntry(doc, 1, 0);
  if (status != 0) return status;
  doc->maxPages = 1;
  TagSetLong(doc->modeTag, TAV_KIND_PCX);
  return 0;
}

int32_t ReadExisting(PcxDoc* doc) {
  uint8_t magic[4];
  int32_t status = ReadExact(doc, magic, 4);
  if (status != 0) return status;
  status = LoadLe32(magic) == kDcxMagic ? ReadDirectory(doc) : ReadPcxHeader(doc);
  if (status != 0) return status;
  const int32_t length = MeasureStream(doc);
  if (length < 0) return TAV_E_SEEK_FAILED;
  // A failed return to 0 only leaves the position unknown: the next read seeks.
  if (length != 0) SeekTracked(doc, 0, platform::kOriginBegin);
  return 0;
}

int32_t Create(PcxDoc* doc, int32_t kind, int32_t openError) {
  if (kind != TAV_KIND_PCX && kind != TAV_KIND_DCX) return TAV_E_BAD_HEADER;
  int32_t capacity = 1;
  if (kind == TAV_KIND_DCX) {
    // Checked before anything is created: a capacity whose directory does not
    // fit the format's 16-bit size would make a document no reader can list.
    capacity = 0;
    TagGetLong(TagListFind(doc->tags, TAV_TAG_PAGE_CAPACITY), &capacity);
    if (capacity < kCreateMinimum || DirectorySize(capacity) == 0) {
      // Only a document that would be made is refused for its capacity; when
      // the flags forbid creating, the open's own failure is the answer.
      int32_t flags = 0;
      const bool creates = TagGetLong(TagListFind(doc->tags, TAV_TAG_STREAM_FLAGS), &flags) == 0 &&
                           (flags & TAV_SF_CREATE) != 0;
      return creates ? TAV_E_NO_ROOM : openError;
    }
  }
  const int32_t stream = io::CreateDocStream(doc->io, doc->tags, kind, openError);
  if (stream < 0) return stream;
  doc->stream = stream;
  doc->maxPages = capacity;
  StartEmptyStream(doc);
  if (kind == TAV_KIND_DCX) {
    const int32_t status = WriteDcxDirectory(doc, DirectoryWrite::kCreate);
    if (status != 0) {
      CloseDocument(doc);
      io::RemoveDocStream(doc->io, doc->tags, 0);
      return status;
    }
  }
  doc->created = 1;
  return 0;
}

}  // namespace

int32_t OpenDocument(PcxDoc* doc) {
  int32_t refuse = 0;
  if (TagGetLong(TagListFind(doc->tags, TAV_TAG_REFUSE_OPEN), &refuse) == 0 && refuse != 0) {
    return TAV_E_BAD_HEADER;
  }
  // An instance carries one document in its life: once it has had one (its
  // header buffer is released at close), or while one is open, it opens no other.
  if (doc->header == nullptr || doc->stream >= 0) return Fail(doc, TAV_E_CANNOT_OPEN);
  int32_t kind = 0;
  TagGetLong(TagListFind(doc->tags, TAV_TAG_DOC_KIND), &kind);
  doc->created = 0;
  ForgetDeleted(doc);
  const int32_t stream = io::OpenDocStream(doc->io, doc->tags);
  if (stream < 0) {
    const int32_t status = Create(doc, kind, stream);
    return status == 0 ? 0 : Fail(doc, status);
  }
  doc->stream = stream;
  const int32_t status = ReadExisting(doc);
  if (status != 0) {
    CloseDocument(doc);
    // A directory cut short must not leave half a page list behind.
    ClearEntries(doc);
    return Fail(doc, status);
  }
  return 0;
}

void CloseDocument(PcxDoc* doc) {
  // Counted once the open pages are closed: a page left open is finished or
  // given up there, and a created document whose pages were all given up
  // goes, as an empty one does.
  const bool noPages = PageCount(doc) == 0;
  if (doc->stream >= 0) {
    int32_t kind = 0;
    TagGetLong(doc->modeTag, &kind);
    // After a write-mode open, or once a page write has rewritten the
    // directory in the stream (which then lists no deleted page, while their
    // bytes would still read as part of the pages before them).
    const bool wrote = (doc->pageMode & TAV_PAGE_MODE_MASK) != 0 || DirectoryRewritten(doc);
    if (kind == TAV_KIND_DCX && wrote) {
      // The close itself reports nothing, but a host can still ask what went
      // wrong with the document's last update.
      const int32_t status = FinishDcxDocument(doc);
      if (status != 0) doc->lastError = status;
    }
    io::CloseDocStream(doc->io, doc->stream);
    doc->stream = -1;
  }
  if (noPages && doc->created == 1) {
    io::RemoveDocStream(doc->io, doc->tags, 0);
    // Once only: a later close (TavPcxFree) must not remove a stream that
    // someone else has made under the same name in the meantime.
    doc->created = 0;
  }
  if (doc->header != nullptr) {
    platform::LocalFree(doc->header);
    doc->header = nullptr;
  }
  ForgetDeleted(doc);
}

int32_t PageCount(const PcxDoc* doc) {
  int32_t count = 0;
  TagGetCount(doc->pageOffsetsTag, &count);
  return count - 1;
}

}  // namespace tavpcx::document
