// Reading pages: the stored data of the document's own pages through the
// driver, whole or in pieces, and of the new pages an edit keeps in memory or
// in its temporary file.
#include <tav/tavpcxn.h>
#include <tav/tavtiffn.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tav/tavdoc.hpp>

#include "document_impl.h"

namespace tavpcx::doc {
using namespace internal;

std::shared_ptr<const NewPage> Document::Impl::Keep(const StoredPage& page, int32_t pageNo) {
  auto kept = std::make_shared<NewPage>();
  kept->info = page.info;
  kept->info.storedBytes = int64_t(page.data.size());
  kept->from = page.from;
  uint64_t held = 0;
  for (const Entry& e : plan) {
    if (e.page && e.page->spilledAt < 0) held += e.page->data.size();
  }
  if (held + page.data.size() <= HeldPageBytes()) {
    kept->data = page.data;
    return kept;
  }
  if (!spill) spill = std::make_unique<spill::SpillFile>();
  kept->spilledAt = spill->Put(page.data, name, pageNo);
  return kept;
}

StoredPage Document::Impl::Load(const NewPage& page, int32_t pageNo) const {
  StoredPage sp;
  sp.info = page.info;
  sp.from = page.from;
  if (page.spilledAt < 0) {
    sp.data = page.data;
  } else {
    spill->Get(page.spilledAt, size_t(page.info.storedBytes), sp.data, name, pageNo);
  }
  return sp;
}

int64_t Document::Impl::PageStart(int32_t page) const {
  uint32_t offset = 0;
  Tag tag = TagListFind(driver.DocTags(doc), TAV_TAG_PAGE_OFFSETS);
  if (tag == nullptr || TagGetValues(tag, page, TAV_FT_LONG, 1, &offset) != 0) return -1;
  return int64_t(offset);
}

[[noreturn]] void Document::Impl::FailPage(int32_t code, int32_t page) const {
  const int64_t size = StreamSize();
  const int64_t start = PageStart(page);
  if (size >= 0 && start >= 0 && start + kPcxHeaderBytes > size) {
    throw Error(ErrorKind::Damaged, code, name, page,
                "truncated at byte " + std::to_string(size) +
                    (start >= size ? " (the page would begin at byte " + std::to_string(start) + ")"
                                   : ", within the page's header"));
  }
  Fail(code, page);
}

PcxPage* Document::Impl::OpenRead(int32_t page) const {
  NeedOpen();
  if (page < 1 || page > pages) Fail(0, std::max(page, 0), "no such page");
  PcxPage* p = nullptr;
  if (const int32_t s = driver.PageOpen(doc, &p, page, TAV_PAGE_READ | TAV_PAGE_KEEP_RESOLUTION);
      s != 0) {
    FailPage(s, page);
  }
  lastOpenWrote = false;
  return p;
}

PageInfo Document::Impl::InfoOf(PcxPage* p) const { return InfoOfTags(driver.PageTags(p)); }

int64_t Document::Impl::ReadData(PcxPage* p, int32_t page, std::vector<uint8_t>* out) const {
  std::vector<uint8_t> scratch;
  // The page's stored size, from where it and the next page begin: the data
  // come in one read into a buffer sized once. Only a hint: the reads go on
  // to the end of the data whatever it says.
  size_t chunk = kReadChunk;
  if (const int64_t start = out != nullptr ? PageStart(page) : -1; start > 0) {
    const int64_t size = StreamSize();
    int64_t end = page < pages ? PageStart(page + 1) : size;
    if (end <= start || end > size) end = size;  // never more than the file holds
    const int64_t stored = end - start - kPcxHeaderBytes;
    if (size >= 0 && stored >= int64_t(kReadChunk) && stored < (int64_t(1) << 30)) {
      chunk = size_t(stored) + 1;
      out->reserve(chunk + kReadChunk);  // the read that finds the end moves nothing
    }
  }
  int64_t total = 0;
  for (;;) {
    uint8_t* at;
    if (out != nullptr) {
      out->resize(size_t(total) + chunk);
      at = out->data() + total;
    } else {
      scratch.resize(chunk);
      at = scratch.data();
    }
    const int32_t n = driver.PageRead(p, at, int32_t(chunk));
    chunk = kReadChunk;
    if (n < 0) {
      const int32_t code = LastError();
      if (code == TAV_E_END_OF_DATA) break;
      if (out != nullptr) out->resize(size_t(total));
      FailPage(code, page);
    }
    total += n;
    if (n == 0) break;
  }
  if (out != nullptr) out->resize(size_t(total));
  return total;
}

int64_t Document::Impl::ReadDataPieces(PcxPage* p, int32_t page, const PieceSink& piece,
                                       int64_t& decoded) const {
  // Pieces of the page's stored size (from where it and the next page begin)
  // up to kPiece, so that a small page comes in one; without that hint they
  // grow from kReadChunk.
  size_t capacity = kReadChunk;
  bool grow = true;
  if (const int64_t start = PageStart(page); start > 0) {
    const int64_t size = StreamSize();
    int64_t end = page < pages ? PageStart(page + 1) : size;
    if (end <= start || end > size) end = size;
    if (const int64_t stored = end - start - kPcxHeaderBytes; size >= 0 && stored > 0) {
      capacity = size_t(std::clamp<int64_t>(stored, kReadChunk, int64_t(kPiece)));
      grow = false;
    }
  }
  const int64_t wanted = FillWanted(InfoOf(p));
  std::vector<uint8_t> buffer(capacity);
  size_t filled = 0;
  int64_t total = 0;
  FillCount count;
  bool countedAll = true;
  const auto hand = [&] {
    // Once the page is known to be full the rest needs no counting.
    countedAll = wanted >= 0 && count.SoFar() < wanted;
    if (countedAll) count.Add(buffer.data(), filled);
    piece(std::span<const uint8_t>(buffer.data(), filled));
    filled = 0;
  };
  for (;;) {
    const int32_t n = driver.PageRead(p, buffer.data() + filled, int32_t(capacity - filled));
    if (n < 0) {
      if (LastError() == TAV_E_END_OF_DATA) break;
      FailPage(LastError(), page);
    }
    if (n == 0) break;
    filled += size_t(n);
    total += n;
    if (filled == capacity) {
      hand();
      if (grow && capacity < kPiece) {
        // Nothing in it to keep: the old buffer goes before the new one comes.
        capacity = std::min(2 * capacity, kPiece);
        buffer = std::vector<uint8_t>();
        buffer.resize(capacity);
      }
    }
  }
  if (filled > 0) hand();
  decoded = countedAll ? count.AtEnd() : count.SoFar();
  return total;
}

void Document::Impl::SendNew(const NewPage& page, int32_t pageNo, const PieceSink& piece) const {
  const size_t size = size_t(page.info.storedBytes);
  if (page.spilledAt < 0) {
    for (size_t at = 0; at < size; at += kPiece) {
      piece(std::span<const uint8_t>(page.data).subspan(at, std::min(size - at, kPiece)));
    }
    return;
  }
  std::vector<uint8_t> buffer(std::min(size, kPiece));
  for (size_t at = 0; at < size; at += kPiece) {
    const size_t n = std::min(size - at, kPiece);
    spill->ReadAt(page.spilledAt + int64_t(at), buffer.data(), n, name, pageNo);
    piece(std::span<const uint8_t>(buffer.data(), n));
  }
}

}  // namespace tavpcx::doc
