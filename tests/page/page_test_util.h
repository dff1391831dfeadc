// Shared pieces of the page tests: an instance whose stream is a RecordingIo
// file, pages that close themselves, readers of page tags, and page bytes
// that tell every position apart.
#pragma once

#include <gtest/gtest.h>
#include <tav/tavpcxn.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/pcx_doc.h"
#include "page/pcx_page.h"
#include "platform/platform.h"
#include "support/alloc_failure.h"
#include "support/io_double.h"
#include "support/pcx_builder.h"
#include "support/tag_values.h"

namespace tavpcx::test {

using Bytes = std::vector<uint8_t>;

struct PageCloser {
  void operator()(PcxPage* page) const { TavPcxPageClose(page); }
};
using PagePtr = std::unique_ptr<PcxPage, PageCloser>;

// An instance made by TavPcxNew on a RecordingIo stream named "doc".
class PageDoc {
 public:
  PageDoc() {
    EXPECT_EQ(TavPcxNew(&doc_), 0);
    if (doc_ == nullptr) return;
    EXPECT_EQ(TavPcxSetIOFns(doc_, io_.Table()), 0);
    const std::string name = "doc";
    Tag tag = TagListFind(doc_->tags, TAV_TAG_FILE_NAME);
    EXPECT_EQ(TagSetValues(tag, 0, TAV_FT_ASCII, int32_t(name.size() + 1), name.c_str()), 0);
  }
  ~PageDoc() {
    if (doc_ != nullptr) TavPcxFree(doc_);
  }
  PageDoc(const PageDoc&) = delete;
  PageDoc& operator=(const PageDoc&) = delete;

  PcxDoc* doc() const { return doc_; }
  RecordingIo& io() { return io_; }
  Bytes File() const { return io_.File(u"doc"); }

  // Opens the document on these bytes; the calls of the open are forgotten.
  int32_t Open(Bytes bytes) {
    io_.SetFile(u"doc", std::move(bytes));
    const int32_t status = TavPcxDocOpen(doc_);
    io_.ClearCalls();
    return status;
  }

  // Opens page pageNo with flags; a failed open leaves the pointer empty.
  PagePtr Page(int32_t pageNo, int32_t flags = TAV_PAGE_READ, int32_t* status = nullptr) {
    PcxPage* page = nullptr;
    const int32_t result = TavPcxPageOpen(doc_, &page, pageNo, flags);
    if (status != nullptr) *status = result;
    if (result != 0) return PagePtr();
    return PagePtr(page);
  }

  int OpenPages() const {
    int n = 0;
    for (const PageLink* p = doc_->pages.next; p != &doc_->pages; p = p->next) ++n;
    return n;
  }

 private:
  RecordingIo io_;  // outlives the instance, which closes its stream through it
  PcxDoc* doc_ = nullptr;
};

inline bool Has(TagList list, int32_t id) { return TagListFind(list, id) != nullptr; }

// Every value of the document's page-offsets tag (value i: page i's offset).
inline std::vector<int32_t> PageOffsets(PcxDoc* doc) {
  return LongValues(TagListFind(TavPcxDocTags(doc), TAV_TAG_PAGE_OFFSETS));
}

inline int32_t Long(TagList list, int32_t id) {
  int32_t v = -12345;
  EXPECT_EQ(TagGetLong(TagListFind(list, id), &v), 0) << "tag " << id;
  return v;
}

inline int32_t TypeOf(TagList list, int32_t id) {
  int32_t type = -1;
  EXPECT_EQ(TagGetType(TagListFind(list, id), &type), 0) << "tag " << id;
  return type;
}

inline int32_t CountOf(TagList list, int32_t id) {
  int32_t n = -1;
  EXPECT_EQ(TagGetCount(TagListFind(list, id), &n), 0) << "tag " << id;
  return n;
}

// Numerator and denominator of a RATIONAL tag.
inline std::pair<uint32_t, uint32_t> Rational(TagList list, int32_t id) {
  uint32_t v[2] = {0, 0};
  EXPECT_EQ(TagGetValues(TagListFind(list, id), 0, TAV_FT_RATIONAL, 1, v), 0) << "tag " << id;
  return {v[0], v[1]};
}

// Every value of a SHORT tag.
inline std::vector<uint16_t> Shorts(TagList list, int32_t id) {
  Tag tag = TagListFind(list, id);
  int32_t n = 0;
  if (tag == nullptr || TagGetCount(tag, &n) != 0 || n <= 0) return {};
  std::vector<uint16_t> v(static_cast<size_t>(n));
  EXPECT_EQ(TagGetValues(tag, 0, TAV_FT_SHORT, n, v.data()), 0);
  return v;
}

// The ColorMap a palette of entries becomes: all reds, then all greens, then
// all blues, each 8-bit component widened to 16 bits.
inline std::vector<uint16_t> ColorMapOf(const std::vector<Rgb>& entries) {
  const size_t n = entries.size();
  std::vector<uint16_t> v(3 * n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = uint16_t(entries[i].red * 257);
    v[n + i] = uint16_t(entries[i].green * 257);
    v[2 * n + i] = uint16_t(entries[i].blue * 257);
  }
  return v;
}

// 256 entries no two alike in any component order.
inline std::vector<Rgb> DistinctPalette256() {
  std::vector<Rgb> out(256);
  for (int i = 0; i < 256; ++i) out[size_t(i)] = Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
  return out;
}

// count bytes that tell their own positions apart (never 0x0C, so that no
// byte is taken for a palette marker unless a test puts one there).
inline Bytes Numbered(size_t count, uint8_t salt = 0) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) {
    auto b = uint8_t(salt + i * 13 + i / 251);
    if (b == 0x0C) b = 0x0D;
    out[i] = b;
  }
  return out;
}

inline Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
  if (from > to || to > bytes.size()) {
    ADD_FAILURE() << "slice " << from << ".." << to << " of " << bytes.size() << " bytes";
    return {};
  }
  return Bytes(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to));
}

// Everything a page delivers, in pieces of piece bytes, until the read
// fails; the failure's code goes to *end.
inline Bytes ReadAll(PcxPage* page, int32_t piece, int32_t* end = nullptr) {
  Bytes out;
  Bytes buffer(size_t(piece) + 16, 0xEE);
  for (;;) {
    const int32_t got = TavPcxPageRead(page, buffer.data(), piece);
    if (got < 0) {
      EXPECT_EQ(got, -1);
      if (end != nullptr) *end = TavPcxError(page->doc);
      return out;
    }
    EXPECT_LE(got, piece);
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    if (got == 0) {
      ADD_FAILURE() << "a read of " << piece << " bytes delivered none";
      return out;
    }
  }
}

}  // namespace tavpcx::test
